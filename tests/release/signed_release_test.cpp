// Signed releases served to the real program: emberfall-headless with a
// test key list, against an HTTPS server of the test's own on 127.0.0.1.
// The genuine release installs, updates and launches; every tampered one is
// refused with its text, and nothing is written or started.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/platform/file_digest.h"
#include "tests/game/folder/recording_program.h"
#include "tests/support/headless_process.h"
#include "tests/support/release_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/webapi/loopback_servers.h"
#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HeadlessProcess;
using test::ReleaseSigner;
using test::TempDir;

// The answers are compared whole with these texts, so a change of wording in the program has to be
// made here too.
constexpr const char* kSignatureRejected = "Подпись манифеста не прошла проверку";
constexpr const char* kOlder = "Манифест старее уже полученного";
constexpr const char* kExpired = "Срок действия манифеста истёк";
// A prefix: the tests append the path or the URL that was refused.
constexpr const char* kNotInManifest = "Нет в подписанном манифесте: ";
constexpr const char* kNoVerifiedManifest = "Нет проверенного манифеста";
// Written without the leading slash because it is also the key in the site map. The signature is
// served under the same path with ".sig" added.
constexpr const char* kManifestPath = "api/launcher/manifest";

// The hex form goes into manifests as sha256.
std::string hex_sha256(std::string_view bytes) {
  platform::Sha256Stream stream;
  stream.add(bytes);
  return stream.hex_digest();
}

// The digest's raw bytes, not their hex text, are what the update key signs for an installer.
std::string raw_sha256(std::string_view bytes) {
  platform::Sha256Stream stream;
  stream.add(bytes);
  return stream.digest();
}

// gmtime_r breaks the time down in UTC, which is what makes the literal Z in the format true. The
// result has 20 characters, so it fits the buffer with its terminator.
std::string rfc3339(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The error member holds the text for people, the release member a short word for the reason.
Json refused_manifest(const char* text, const char* why) { return Json{{"error", text}, {"release", why}}; }

// What the page sends: the manifest's own lists, as it has always sent them.
Json client_check_args(const Json& manifest) {
  // The file entries go over unchanged, digests included. The launcher compares them with the
  // signed release, as the rows with an altered digest or an added block map show.
  return Json{{"files", manifest["client"]["files"]}, {"baseUrl", manifest["client"]["base_url"]}};
}
// The manifest gives one base URL and relative paths, while the download call takes a full URL for
// each file. The base ends in a slash, so ".../client/" and "Data/common.pak" simply join.
Json download_args(const Json& manifest) {
  Json files = Json::array();
  // Taken by value, so adding the URL leaves the manifest as it was.
  for (Json file : manifest["client"]["files"]) {
    file["url"] = manifest["client"]["base_url"].get<std::string>() + file["path"].get<std::string>();
    files.push_back(file);
  }
  return Json{{"files", files}};
}

// Holds everything around the launcher: the HTTPS site, the signing keys, the published files and
// the places where started programs leave a record. A test changes the file members or the site,
// publishes a manifest and talks to a launcher process through its calls. GoogleTest builds a new
// fixture for each test, so nothing carries over between tests.
struct SignedRelease : testing::Test {
  TempDir work;       // certificates, sources of the archives, the programs' records
  TempDir bin;        // a PATH of the test's own, with a recording "wine"
  TempDir downloads;  // where the page downloads the client archive
  // Members are constructed in the order of their declaration: the certificates need the work
  // folder, and the server below needs the certificates.
  test::TestCertificates certificates{work.path()};
  test::HttpServer server{certificates};
  ReleaseSigner key;          // the release key the launcher is built with
  ReleaseSigner foreign_key;  // anyone else's
  ReleaseSigner update_key;   // the installer's own signature, beside the release
  // The file exists once the recording program has run, so its absence is how a test shows that no
  // game was started.
  fs::path game_record = work / "game-record.txt";
  fs::path installer_record = work / "installer-record.txt";

  // The files as published.
  std::string game_exe = std::string("MZ\x90\0\3\0\0\0", 8) + "Emberfall build 5";
  std::string common_pak = test::sample_text(70000, 5);
  std::string addon_zip;
  std::string client_zip;
  std::string installer;      // the new launcher's installer
  std::string old_installer;  // an older one, genuinely signed with the update key in its day

  // The site: paths without their leading "/"; a hook may change it as a
  // request arrives.
  std::mutex site_mutex;
  std::map<std::string, std::string> site;
  // Runs while the request handler holds site_mutex. It may therefore change the site directly,
  // but must not call put_files or publish, which would lock the same non-recursive mutex again.
  std::function<void(const std::string& path)> on_request;
  // Counts every request that reaches the handler, also those answered with 404.
  std::map<std::string, int> request_counts;

  void SetUp() override {
    test::write_recording_program(bin / "wine", game_record, 0);
    test::write_recording_program(work / "setup.sh", installer_record, 0);
    installer = test::read_file(work / "setup.sh");
    // Both installers write to the same record, so a start of either one shows up there.
    test::write_recording_program(work / "old-setup.sh", installer_record, 1);
    old_installer = test::read_file(work / "old-setup.sh");

    fs::create_directories(work / "addon" / "Cinderpass");
    test::write_file(work / "addon" / "Cinderpass" / "Cinderpass.toc", "## Version: 2.1\n");
    // Run from the parent folder so that the entries in the archive begin with Cinderpass/, the
    // folder the add-on must get in the game.
    test::run_in(work / "addon", "zip -q -r ../addon.zip Cinderpass");
    addon_zip = test::read_file(work / "addon.zip");
    fs::create_directories(work / "client" / "Data");
    test::write_file(work / "client" / "Emberfall.exe", game_exe);
    test::write_file(work / "client" / "Data" / "common.pak", common_pak);
    // The client is packed from inside its folder, which puts Emberfall.exe at the top of the
    // archive and so directly in the folder it is unpacked to.
    test::run_in(work / "client", "zip -q -r ../client.zip Emberfall.exe Data");
    client_zip = test::read_file(work / "client.zip");

    // The pattern captures what follows the first slash, which is the form of the keys in the site
    // map.
    server.routes().Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      // Requests are handled on the server's side while the test's own thread may be publishing,
      // so the map is read and changed under the mutex.
      const std::lock_guard lock(site_mutex);
      const std::string path = request.matches[1];
      ++request_counts[path];
      // Called before the lookup, so a change made by the hook already applies to the answer for
      // this very request.
      if (on_request) on_request(path);
      const auto found = site.find(path);
      if (found == site.end()) {
        response.status = 404;
        response.set_content("<html><body>Not Found</body></html>", "text/html");
        return;
      }
      response.set_content(found->second, "application/octet-stream");
    });
    server.start();
    put_files();
  }

  // Puts the fixture's current bytes on the site. After a member such as common_pak changes, this
  // has to be called again or the server keeps sending the old bytes. It also undoes swapped
  // files, but leaves the manifest and its signature alone.
  void put_files() {
    const std::lock_guard lock(site_mutex);
    site["client/Emberfall.exe"] = game_exe;
    site["client/Data/common.pak"] = common_pak;
    site["addons/Cinderpass.zip"] = addon_zip;
    site["archive/Emberfall-client.zip"] = client_zip;
    site["downloads/Emberfall-Setup.exe"] = installer;
  }

  std::string url(const std::string& path) const { return server.origin() + "/" + path; }

  // Release `version` of what the site holds, valid for a day.
  Json release(std::uint64_t version,
               std::chrono::system_clock::time_point expires = std::chrono::system_clock::now() + 24h) const {
    // Sizes and digests are computed from the file members at the time of the call, so the members
    // must have their new bytes before the release is made. The installer carries its own
    // signature by update_key, separate from the one over the manifest. Launcher version 9.0.0 is
    // later than the 1.1.1 that the program reports, so the release offers an update.
    return Json{
        {"motd", "Добро пожаловать"},
        {"release", {{"version", version}, {"expires", rfc3339(expires)}}},
        {"launcher_version", "9.0.0"},
        {"launcher_url", url("downloads/Emberfall-Setup.exe")},
        {"launcher_sha256", hex_sha256(installer)},
        {"launcher_signature", update_key.sign(raw_sha256(installer))},
        {"client",
         {{"base_url", url("client/")},
          {"files",
           {{{"path", "Emberfall.exe"}, {"size", game_exe.size()}, {"sha256", hex_sha256(game_exe)}},
            {{"path", "Data/common.pak"}, {"size", common_pak.size()}, {"sha256", hex_sha256(common_pak)}}}},
          {"archive",
           {{"url", url("archive/Emberfall-client.zip")},
            {"size", client_zip.size()},
            {"sha256", hex_sha256(client_zip)}}}}},
        {"addons",
         {{{"name", "Cinderpass"},
           {"version", "2.1"},
           {"folder", "Cinderpass"},
           {"url", url("addons/Cinderpass.zip")},
           {"sha256", hex_sha256(addon_zip)}}}},
    };
  }

  // The manifest as these bytes, and its signature as this text (nothing: no .sig at all).
  void publish_bytes(const std::string& manifest, std::optional<std::string> signature) {
    // Both entries change under one lock, so no request can see the new manifest beside the old
    // signature.
    const std::lock_guard lock(site_mutex);
    site[kManifestPath] = manifest;
    if (signature) {
      site[std::string(kManifestPath) + ".sig"] = *signature;
    } else {
      // Removing the entry matters when an earlier release left a signature behind. The server
      // then answers 404 for it.
      site.erase(std::string(kManifestPath) + ".sig");
    }
  }
  void publish(const Json& manifest, const ReleaseSigner& by) {
    // The signature covers bytes, not JSON values, so the text is produced once and the same
    // string is signed and served. The line break after the signature is accepted, and another
    // test shows that a signature without it is too.
    const std::string bytes = manifest.dump(1);
    publish_bytes(bytes, by.sign(bytes) + "\n");
  }

  // Starting from empty folders lets a test prove that nothing was written by finding them still
  // empty.
  struct Player {
    TempDir config;  // the data folder and, in config/state, the launcher's state
    TempDir game;
    TempDir temporary;  // where the installer goes
  };

  // The player's launcher with the game folder chosen.
  HeadlessProcess start_host(const Player& player) {
    // The settings have to be on disk before the process starts. Calling this again for the same
    // player starts another launcher over the same data and state, as a restart would.
    fs::create_directories(player.config / "EmberfallLauncher");
    test::write_file(player.config / "EmberfallLauncher" / "settings.json",
                     Json{{"game_path", player.game.path().string()}}.dump());
    // The launcher gets the release key and the update key as separate options, and foreign_key is
    // never passed. PATH begins with the test's own folder, so the recording "wine" is found
    // before an installed one, and TMPDIR leads the installer into a folder that the test can
    // inspect.
    return HeadlessProcess(
        {.config_home = player.config.path(),
         .args = {"--origin", server.origin(), "--ca-file", certificates.ca_file.string(), "--release-public-keys",
                  key.public_key(), "--update-public-key", update_key.public_key()},
         .env = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}, {"TMPDIR", player.temporary.path().string()}}});
  }
  static fs::path state_file(const Player& player) {
    return player.config / "state" / "EmberfallLauncher" / "release.json";
  }
  // Lists folders as well as files, so even an empty folder left behind is noticed. Directory
  // iteration has no fixed order, hence the sort.
  static std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Walks one player through the calls in the page's order: load the manifest, check, download,
// launch, then the same with a later release, the whole archive and the launcher's own update.
// Each step relies on the files and the accepted release left by those before it.
TEST_F(SignedRelease, TheGenuineReleaseInstallsUpdatesAndLaunches) {
  const Player player;
  Json manifest = release(5);
  publish(manifest, key);
  auto host = start_host(player);

  // The page gets the document as published, motd and all.
  EXPECT_EQ(host.call("get_manifest")["answer"], manifest);

  // The game folder is still empty, so both files of the release are reported.
  const Json check = host.call("check_client_updates", client_check_args(manifest))["answer"];
  EXPECT_EQ(check["needs_update"], true) << check;
  EXPECT_EQ(check["total_files"], 2);
  const Json installed = host.call("download_client_files", download_args(manifest), 60s)["answer"];
  EXPECT_EQ(installed["success"], true) << installed;
  EXPECT_EQ(test::read_file(player.game / "Emberfall.exe"), game_exe);
  EXPECT_EQ(test::read_file(player.game / "Data" / "common.pak"), common_pak);
  EXPECT_EQ(host.call("update_addon", {{"url", url("addons/Cinderpass.zip")}, {"folder", "Cinderpass"}})["answer"],
            (Json{{"success", true}}));
  EXPECT_TRUE(fs::exists(player.game / "Interface" / "AddOns" / "Cinderpass" / "Cinderpass.toc"));

  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"success", true}}));
  // The game runs as a process of its own, so its record may appear later than the launcher's
  // answer and has to be waited for.
  const auto game_started = test::wait_for_record(game_record);
  ASSERT_TRUE(game_started);
  EXPECT_EQ(game_started->working_folder, player.game.path().string());

  // The next release changes one file: the check finds it and the update fetches it.
  common_pak = test::sample_text(50000, 6);
  // The order counts: the site gets the new bytes, the release then takes its digest from the same
  // member, and only then is it signed. A release made before the change would carry the old
  // digest, and the download would be refused.
  put_files();
  manifest = release(6);
  publish(manifest, key);
  EXPECT_EQ(host.call("get_manifest")["answer"], manifest);
  const Json update = host.call("check_client_updates", client_check_args(manifest))["answer"];
  ASSERT_EQ(update["total_files"], 1) << update;
  EXPECT_EQ(update["files"][0]["path"], "Data/common.pak");
  // The entries found by the check go straight into the download, so they must already carry their
  // URLs.
  EXPECT_EQ(host.call("download_client_files", {{"files", update["files"]}})["answer"]["success"], true);
  EXPECT_EQ(test::read_file(player.game / "Data" / "common.pak"), common_pak);
  // Accepting release 6 raised the stored version, and a release 5 served from now on would count
  // as older.
  EXPECT_EQ(Json::parse(test::read_file(state_file(player)))["version"], 6);

  // The whole client as the one archive, fetched and unpacked elsewhere.
  const TempDir fresh;
  const Json archive = manifest["client"]["archive"];
  EXPECT_EQ(
      host.call("start_download", {{"url", archive["url"]}, {"destDir", downloads.path().string()}}, 60s)["answer"],
      (Json{{"success", true}, {"paused", false}}));
  EXPECT_EQ(host.call("extract_archive", {{"archivePath", (downloads / "Emberfall-client.zip").string()},
                                          {"destDir", fresh.path().string()}})["answer"],
            (Json{{"success", true}}));
  EXPECT_EQ(test::read_file(fresh / "Emberfall.exe"), game_exe);

  // The signed newer launcher installs: the installer starts and the launcher ends.
  host.start_call("download_launcher_update",
                  {{"url", manifest["launcher_url"]}, {"signature", manifest["launcher_signature"]}});
  // The launcher exits during this call, which is why the test started it without waiting for an
  // answer and watches for the exit code.
  EXPECT_EQ(host.wait_exit(20s), 0);
  const auto installer_started = test::wait_for_record(installer_record);
  ASSERT_TRUE(installer_started);
  // The launcher has already ended, so the test itself must end the installer, by the process id
  // in its record.
  test::end_process(installer_started->pid);
}

// One tampered release: what the server does, what the page then calls, and
// the answer. Every row starts from a player whose launcher accepted no
// release yet, or release 5 where `accepted_first` says so.
struct Tampering {
  const char* name;
  bool accepted_first;
  // May be empty. Then the release accepted first stays as published, and what is wrong lies in
  // the page's arguments.
  std::function<void(SignedRelease&)> tamper;
  std::function<Json(SignedRelease&, HeadlessProcess&)> call;
  Json answer;
};

// Every row gets the same checks after its call, so a refusal with the right text still fails the
// test if it left a file, changed the stored release or started a program.
TEST_F(SignedRelease, EveryTamperedReleaseIsRefusedAndNothingIsWrittenOrStarted) {
  const auto get_manifest = [](SignedRelease&, HeadlessProcess& host) { return host.call("get_manifest")["answer"]; };
  // The page's first call: the release this run goes by.
  const auto load = [](HeadlessProcess& host) {
    // A refused manifest has an error and no client member. Checking for it here keeps a later
    // refusal from being mistaken for the one the row is about.
    const Json answer = host.call("get_manifest")["answer"];
    EXPECT_TRUE(answer.contains("client")) << answer;
  };
  // A signed release changed afterwards.
  const auto altered = [](std::function<void(Json&)> change) {
    // The change is captured by value because the returned function outlives the parameter.
    return [change](SignedRelease& t) {
      Json manifest = t.release(5);
      // Signed before the change and served after it: the signature is genuine, but for other
      // bytes than those the launcher receives.
      const std::string signature = t.key.sign(manifest.dump(1)) + "\n";
      change(manifest);
      t.publish_bytes(manifest.dump(1), signature);
    };
  };
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  const std::string evil = std::string("MZ\x90\0", 4) + "a different program";

  const std::vector<Tampering> rows = {
      {"changed executable digest", false,
       altered([&](Json& m) { m["client"]["files"][0]["sha256"] = hex_sha256(evil); }), get_manifest,
       refused_manifest(kSignatureRejected, "signature")},
      {"added file", false, altered([](Json& m) {
         m["client"]["files"].push_back({{"path", "evil.dll"}, {"size", 1}, {"sha256", std::string(64, 'a')}});
       }),
       get_manifest, refused_manifest(kSignatureRejected, "signature")},
      {"changed add-on URL", false, altered([](Json& m) { m["addons"][0]["url"] = "https://127.0.0.1:1/evil.zip"; }),
       get_manifest, refused_manifest(kSignatureRejected, "signature")},
      {"unsigned", false, [](SignedRelease& t) { t.publish_bytes(t.release(5).dump(1), std::nullopt); }, get_manifest,
       refused_manifest(kSignatureRejected, "signature")},
      {"signed by an unknown key", false, [](SignedRelease& t) { t.publish(t.release(5), t.foreign_key); },
       get_manifest, refused_manifest(kSignatureRejected, "signature")},
      {"truncated signature", false,
       [](SignedRelease& t) {
         // The signature is made by the right key over the right bytes and merely cut to 60
         // characters, so the refusal comes from its being incomplete.
         const std::string bytes = t.release(5).dump(1);
         t.publish_bytes(bytes, t.key.sign(bytes).substr(0, 60));
       },
       get_manifest, refused_manifest(kSignatureRejected, "signature")},
      {"version N-1 after N", true, [](SignedRelease& t) { t.publish(t.release(4), t.key); }, get_manifest,
       refused_manifest(kOlder, "older")},
      {"expired", false,
       [](SignedRelease& t) { t.publish(t.release(5, std::chrono::system_clock::now() - 1h), t.key); }, get_manifest,
       refused_manifest(kExpired, "expired")},
      {"a download with no verified release", false, [](SignedRelease& t) { t.publish(t.release(5), t.foreign_key); },
       [](SignedRelease& t, HeadlessProcess& host) {
         // This manifest is refused and the answer dropped on purpose. With no release accepted
         // earlier either, the download that follows has nothing to be checked against.
         host.call("get_manifest");
         return host.call("download_client_files", download_args(t.release(5)))["answer"];
       },
       Json{{"error", kNoVerifiedManifest}, {"files_done", 0}}},
      // An older installer, genuinely signed with the update key in its
      // day, announced as newer: the manifest edited as before releases were
      // signed, or only its bytes served where the release names the new one.
      {"an older signed installer announced as newer", false, altered([&](Json& m) {
         // Version, digest and installer signature agree with one another, so what refuses this
         // manifest is the signature over the whole of it.
         m["launcher_version"] = "9.9.9";
         m["launcher_sha256"] = hex_sha256(old_installer);
         m["launcher_signature"] = update_key.sign(raw_sha256(old_installer));
       }),
       get_manifest, refused_manifest(kSignatureRejected, "signature")},
      {"an older installer's bytes where the release names the new one", true,
       [](SignedRelease& t) {
         const std::lock_guard lock(t.site_mutex);
         // The manifest still names the new installer's digest. The page then sends a signature
         // that really fits the old bytes, so the refusal has to come from comparing the download
         // with the signed digest.
         t.site["downloads/Emberfall-Setup.exe"] = t.old_installer;
       },
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         return host.call("download_launcher_update",
                          {{"url", t.url("downloads/Emberfall-Setup.exe")},
                           {"signature", t.update_key.sign(raw_sha256(t.old_installer))}})["answer"];
       },
       Json{{"error", "Установщик не совпадает с подписанным манифестом"}}},
      {"a signed release whose launcher is not newer", true,
       [](SignedRelease& t) {
         Json manifest = t.release(5);
         // The same version as the running launcher's. An equal version isn't later, so a
         // correctly signed release with a matching installer still offers nothing.
         manifest["launcher_version"] = "1.1.1";
         t.publish(manifest, t.key);
       },
       [](SignedRelease& t, HeadlessProcess& host) {
         host.call("get_manifest");
         return host.call("download_launcher_update", {{"url", t.url("downloads/Emberfall-Setup.exe")}})["answer"];
       },
       Json{{"error", "Подписанный манифест не предлагает более новый лаунчер"}}},
      // The signature holds; the page's arguments name what it does not list.
      {"page names a file the release does not list",
       true,
       {},
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         Json args = download_args(t.release(5));
         // Added after the listed files, yet the answer says 0 files done and the game folder
         // stays empty: the whole list is checked before the first download.
         args["files"].push_back({{"path", "evil.exe"}, {"url", t.url("client/evil.exe")}, {"size", 3}});
         return host.call("download_client_files", args)["answer"];
       },
       Json{{"error", std::string(kNotInManifest) + "evil.exe"}, {"files_done", 0}}},
      {"page names another URL for a listed file",
       true,
       {},
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         Json args = download_args(t.release(5));
         // The path stays a listed one and just the URL differs, so the answer names the URL. The
         // expected texts of such rows contain the port, which is read from the running server.
         args["files"][0]["url"] = t.url("client/evil.exe");
         return host.call("download_client_files", args)["answer"];
       },
       Json{{"error",
             std::string(kNotInManifest) + "https://127.0.0.1:" + std::to_string(server.port()) + "/client/evil.exe"},
            {"files_done", 0}}},
      {"page names another digest to check against",
       true,
       {},
       [&](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         Json args = client_check_args(t.release(5));
         // The check itself must refuse a digest that isn't the signed one. Otherwise the page
         // could decide which file counts as up to date.
         args["files"][0]["sha256"] = hex_sha256(evil);
         return host.call("check_client_updates", args)["answer"];
       },
       Json{{"error", std::string(kNotInManifest) + "Emberfall.exe"}}},
      {"page names a block map the release does not sign",
       true,
       {},
       [&](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         Json args = client_check_args(t.release(5));
         // The path, size and digest remain as signed. A block map that the release doesn't list
         // for this file is enough for a refusal.
         args["files"][0]["blocks"] = {
             {"url", t.url("client/evil.blockmap")}, {"size", 64}, {"sha256", hex_sha256(evil)}};
         return host.call("check_client_updates", args)["answer"];
       },
       Json{{"error", std::string(kNotInManifest) + "Emberfall.exe"}}},
      {"page names another add-on URL",
       true,
       {},
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         // This URL is in the signed release, but as a client file. A URL counts only for the item
         // it was signed for, and the rows for the archive and the installer check the same.
         return host.call("update_addon", {{"url", t.url("client/Emberfall.exe")}, {"folder", "Cinderpass"}})["answer"];
       },
       Json{{"error", std::string(kNotInManifest) + "https://127.0.0.1:" + std::to_string(server.port()) +
                          "/client/Emberfall.exe"}}},
      {"page names another archive",
       true,
       {},
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         return host.call("start_download", {{"url", t.url("addons/Cinderpass.zip")},
                                             {"destDir", t.downloads.path().string()}})["answer"];
       },
       Json{{"error", std::string(kNotInManifest) + "https://127.0.0.1:" + std::to_string(server.port()) +
                          "/addons/Cinderpass.zip"}}},
      {"page names another installer",
       true,
       {},
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         return host.call("download_launcher_update", {{"url", t.url("client/Emberfall.exe")}})["answer"];
       },
       Json{{"error", std::string(kNotInManifest) + "https://127.0.0.1:" + std::to_string(server.port()) +
                          "/client/Emberfall.exe"}}},
      // The signature holds; the server's bytes are another file's.
      {"a client file's bytes swapped", true,
       [&](SignedRelease& t) {
         const std::lock_guard lock(t.site_mutex);
         // Just the served bytes change. The manifest accepted earlier still has the genuine
         // digest, which the download then fails to match.
         t.site["client/Emberfall.exe"] = evil;
       },
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         Json args = download_args(t.release(5));
         // Had the untouched common.pak stayed in the list, it could have been written correctly
         // and the check for an empty game folder would fail.
         args["files"].erase(1);  // the swapped file only
         return host.call("download_client_files", args, 60s)["answer"];
       },
       Json{{"error", "Ошибка загрузки Emberfall.exe: контрольная сумма не совпадает"}, {"files_done", 0}}},
      {"an add-on archive's bytes swapped", true,
       [](SignedRelease& t) {
         const std::lock_guard lock(t.site_mutex);
         // A well-formed archive with other contents, so it is the digest that gives it away and
         // not a failure to unpack.
         t.site["addons/Cinderpass.zip"] = t.client_zip;
       },
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         return host.call("update_addon",
                          {{"url", t.url("addons/Cinderpass.zip")}, {"folder", "Cinderpass"}})["answer"];
       },
       Json{{"error", "Ошибка загрузки: контрольная сумма не совпадает"}}},
      {"the client archive's bytes swapped", true,
       [](SignedRelease& t) {
         const std::lock_guard lock(t.site_mutex);
         t.site["archive/Emberfall-client.zip"] = t.addon_zip;
       },
       [load](SignedRelease& t, HeadlessProcess& host) {
         load(host);
         return host.call("start_download",
                          {{"url", t.url("archive/Emberfall-client.zip")}, {"destDir", t.downloads.path().string()}},
                          60s)["answer"];
       },
       Json{{"error", "Архив повреждён: контрольная сумма не совпала, файл удалён"}}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Takes back the file swapped by the row before.
    put_files();
    const Player player;
    std::optional<std::string> accepted_state;
    if (row.accepted_first) {
      // The genuine release is accepted by a launcher process that then ends. The one under test
      // starts anew and can know of release 5 only from the state file.
      const Json genuine = release(5);
      publish(genuine, key);
      auto first = start_host(player);
      ASSERT_EQ(first.call("get_manifest")["answer"], genuine);
      first.close_input();
      // Waiting for the exit makes sure that the process is done with its state before the file is
      // read for comparison.
      ASSERT_EQ(first.wait_exit(), 0);
      accepted_state = test::read_file(state_file(player));
    }
    // Comes after the genuine run, which would otherwise meet the tampered site itself.
    if (row.tamper) row.tamper(*this);
    auto host = start_host(player);
    EXPECT_EQ(row.call(*this, host), row.answer);

    // Nothing written: no game file, add-on, archive or installer; the
    // launcher's memory of releases as it was.
    EXPECT_TRUE(files_under(player.game.path()).empty()) << testing::PrintToString(files_under(player.game.path()));
    EXPECT_TRUE(files_under(player.temporary.path()).empty());
    // This folder is shared by all the rows, unlike the player's, so a file left by one row would
    // fail the later ones too.
    EXPECT_TRUE(files_under(downloads.path()).empty());
    if (accepted_state) {
      // Compared byte for byte, so neither the version nor the digest kept for the game may have
      // changed.
      EXPECT_EQ(test::read_file(state_file(player)), *accepted_state);
    } else {
      // Without an accepted release there must be no state file at all, not even an empty one.
      EXPECT_FALSE(fs::exists(state_file(player)));
    }
    // Nothing started, and the launcher still answers.
    EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"error", "Emberfall.exe не найден"}}));
    EXPECT_FALSE(fs::exists(installer_record));
    EXPECT_EQ(host.call("get_launcher_version")["answer"], "1.1.1");
  }
}

// The manifest and its signature are two requests, and a new release may be published between
// them. The launcher then holds files that don't belong together, so it fetches both once more
// before it reports a bad signature.
TEST_F(SignedRelease, AManifestReplacedBetweenItsTwoRequestsGetsOneMoreTry) {
  const Player player;
  publish(release(5), key);
  const Json newer = release(6);
  const std::string newer_bytes = newer.dump(1);
  const std::string newer_signature = key.sign(newer_bytes);
  // The publisher replaces both files just after the manifest went out.
  on_request = [&](const std::string& path) {
    // By the time the signature is asked for, manifest 5 has gone out. The hook swaps in release
    // 6, so the first try pairs manifest 5 with the signature of 6 and fails, and the second gets
    // both files of release 6.
    if (path != std::string(kManifestPath) + ".sig") return;
    site[kManifestPath] = newer_bytes;
    site[path] = newer_signature;
  };
  auto host = start_host(player);
  EXPECT_EQ(host.call("get_manifest")["answer"], newer);
  // One request returned release 5 and the repeated one release 6.
  EXPECT_EQ(request_counts[kManifestPath], 2);

  // A mismatch that stays is refused after the second try.
  on_request = nullptr;
  // Manifest 7 with the signature of 6 never matches, however often it is fetched. The hook is
  // cleared first, as it would put release 6 back.
  publish_bytes(release(7).dump(1), newer_signature);
  request_counts.clear();
  EXPECT_EQ(host.call("get_manifest")["answer"], refused_manifest(kSignatureRejected, "signature"));
  // Again two, so a lasting mismatch doesn't make the launcher go on asking.
  EXPECT_EQ(request_counts[kManifestPath], 2);
}

TEST_F(SignedRelease, TheGameStartsOnlyAsSignedAndStillWhenTheServerIsHijacked) {
  const Player player;
  const Json manifest = release(5);
  publish(manifest, key);
  {
    // The inner scope ends this launcher, so the next one has nothing but what is on disk: the
    // installed game and the state of release 5.
    auto host = start_host(player);
    ASSERT_EQ(host.call("get_manifest")["answer"], manifest);
    ASSERT_EQ(host.call("download_client_files", download_args(manifest), 60s)["answer"]["success"], true);
  }

  // Later the server is hijacked: the manifest fails, but the game verified
  // before still starts, by the digest the accepted release gave it.
  publish(release(9), foreign_key);
  auto host = start_host(player);
  EXPECT_EQ(host.call("get_manifest")["answer"], refused_manifest(kSignatureRejected, "signature"));
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"success", true}}));
  const auto started = test::wait_for_record(game_record);
  ASSERT_TRUE(started);
  // Removed so that a record found later can only come from another start.
  fs::remove(game_record);

  // Another program in its place is refused, with or without a release this run.
  test::write_file(player.game / "Emberfall.exe", std::string("MZ\x90\0", 4) + "not the signed build");
  const Json refused{{"error", "Emberfall.exe не совпадает с подписанным манифестом"}};
  // This run has no verified manifest, and the digest stored with release 5 is enough to refuse
  // the replaced file.
  EXPECT_EQ(host.call("launch_game")["answer"], refused);
  publish(manifest, key);
  ASSERT_EQ(host.call("get_manifest")["answer"], manifest);
  // The same refusal after release 5 has been loaded again: a valid manifest doesn't excuse a file
  // that doesn't match it.
  EXPECT_EQ(host.call("launch_game")["answer"], refused);
  // A wrongly started program would write its record a little later than the answer, so the test
  // allows it some time before looking.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(game_record));
}

// The digest checked at the end of the download isn't relied on later. The file is compared with
// the signed release again when it is to be unpacked.
TEST_F(SignedRelease, AnArchiveNotTheSignedOneIsNotUnpacked) {
  const Player player;
  const Json manifest = release(5);
  publish(manifest, key);
  auto host = start_host(player);
  ASSERT_EQ(host.call("get_manifest")["answer"], manifest);
  ASSERT_EQ(
      host.call("start_download",
                {{"url", manifest["client"]["archive"]["url"]}, {"destDir", downloads.path().string()}}, 60s)["answer"],
      (Json{{"success", true}, {"paused", false}}));
  // Replaced on disk after its download was verified.
  test::write_file(downloads / "Emberfall-client.zip", addon_zip);
  // The replacement is the add-on's archive, which could be unpacked without trouble, so the
  // refusal rests on the digest alone.
  EXPECT_EQ(host.call("extract_archive", {{"archivePath", (downloads / "Emberfall-client.zip").string()},
                                          {"destDir", player.game.path().string()}})["answer"],
            (Json{{"error", "Архив не совпадает с подписанным манифестом"}}));
  EXPECT_TRUE(files_under(player.game.path()).empty());
}

TEST_F(SignedRelease, TheHostRefusesAMalformedKeyListAndWithNoneTakesTheManifestUnsigned) {
  const Player player;
  HeadlessProcess malformed({.config_home = player.config.path(), .args = {"--release-public-keys", "not-a-key"}});
  // A key list that can't be read ends the program with exit code 2. It must not pass for having
  // no keys, since the manifest would then be taken unsigned.
  EXPECT_EQ(malformed.wait_exit(), 2);

  // No keys: the unsigned manifest and the page's own arguments, as before releases were signed.
  const Json unsigned_manifest = release(5);
  publish_bytes(unsigned_manifest.dump(1), std::nullopt);
  HeadlessProcess unkeyed(
      {.config_home = player.config.path(),
       .args = {"--origin", server.origin(), "--ca-file", certificates.ca_file.string(), "--release-public-keys", ""}});
  EXPECT_EQ(unkeyed.call("get_manifest")["answer"], unsigned_manifest);
  // The signature isn't even requested. count() is used because operator[] would add the missing
  // entry.
  EXPECT_EQ(request_counts.count(std::string(kManifestPath) + ".sig"), 0u);
  // A manifest taken without verification isn't remembered as an accepted release.
  EXPECT_FALSE(fs::exists(state_file(player)));
}

}  // namespace
}  // namespace launcher
