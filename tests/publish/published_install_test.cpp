// A published folder served by a plain nginx rooted at it: the launcher
// (the headless host, holding the release key) verifies the manifest,
// installs the client file by file and from the archive, and installs an
// add-on, with nothing but the manifest's URLs.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/app/json.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_network_start.h"

extern char** environ;  // NOLINT: posix_spawn's environment

namespace launcher::test {
namespace {

namespace fs = std::filesystem;

// Between them the paths cover the root, nested folders, and a name with Cyrillic letters and a
// space that a URL has to percent-encode. The same map is used to write the source and to check
// both installs.
const std::map<std::string, std::string> kClient = {
    {"Emberfall.exe", "MZ game"},
    {"Data/common.mpq", std::string(200'000, 'c')},
    {"Data/ruRU/Шрифт 1.dat", "шрифт"},
    {"Interface/FrameXML/Intro.lua", "-- intro\n"},
};

// Runs the publishing tool and waits for it. Returns its exit code, or -1 if it could not be
// started or was ended by a signal; exit codes are 0 to 255, so -1 cannot be mistaken for one.
int run_publish(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {EMBERFALL_PUBLISH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into the strings of `argv`, so `argv` must not change from here until the
  // spawn. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Events of this name, once a later call has collected the lines before it.
Json wait_event(HeadlessProcess& host, std::string_view name) {
  // Each round looks first and then makes a cheap call, because events are picked up only while a
  // call reads the host's output. After 2000 rounds without the event it gives up.
  for (int i = 0; i < 2000; ++i) {
    const auto events = host.events(name);
    if (!events.empty()) return events.back();
    host.call("get_launcher_version");
  }
  // A null Json, which the caller tells from a real event with is_object().
  return nullptr;
}

TEST(PublishedRelease, TheLauncherInstallsItOverAPlainStaticServer) {
  TempDir work;
  TempDir www;
  auto net = start_test_network({.www = www.path()});
  // Without a test network there is nothing to serve from, and the test ends here.
  if (!net) return;
  const std::string origin = net->http_origin();

  for (const auto& [path, content] : kClient) {
    fs::create_directories((work / "client" / path).parent_path());
    write_file(work / "client" / path, content);
  }
  fs::create_directories(work / "Emberfall Maps");
  write_file(work / "Emberfall Maps" / "Emberfall Maps.toc", "## Title: Карты\n## Version: 2.0\n");
  write_file(work / "Emberfall Maps" / "Maps.lua", "-- maps\n");
  // The key pair has to exist before the release: the tool signs with the .pem file and the
  // launcher below is given the .pub one.
  ASSERT_EQ(run_publish({"keygen", (work / "keys").string()}), 0);
  // Everything goes into the folder the server is rooted at, and the three URLs lie under the
  // server's own origin, so the addresses in the manifest lead back to these files.
  ASSERT_EQ(run_publish({"release", "--client", (work / "client").string(), "--base-url", origin + "/files/client/",
                         "--release-version", "1", "--expires", "2099-01-01T00:00:00Z", "--key",
                         (work / "keys" / "release-signing-key.pem").string(), "--out", www.path().string(),
                         "--archive", origin + "/files/Emberfall-client.zip", "--addon",
                         (work / "Emberfall Maps").string(), "--addon-base-url", origin + "/addons/"}),
            0);

  const fs::path game = work / "Game";
  // A launcher that takes only releases signed with the published key.
  std::string public_key = read_file(work / "keys" / "release-signing-key.pub");
  while (!public_key.empty() && public_key.back() == '\n') public_key.pop_back();
  // The line breaks at the end of the key file are cut off above, so that the argument holds the
  // bare key.
  HeadlessProcess host(
      {.config_home = work / "home", .args = {"--origin", origin, "--release-public-keys", public_key}, .env = {}});
  // Has to come before the downloads and the add-on calls, which name no game folder of their own.
  ASSERT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
  const Json manifest = host.call("get_manifest")["answer"];
  ASSERT_TRUE(manifest.contains("client")) << manifest.dump();
  // This and the later `archive` and `addon` are references into `manifest`, which therefore has
  // to stay alive and unchanged.
  const Json& client = manifest["client"];

  // File by file.
  const Json check =
      host.call("check_client_updates", {{"files", client["files"]}, {"baseUrl", client["base_url"]}}, 60s)["answer"];
  // The game folder is still empty, so all four files of kClient must be reported.
  ASSERT_EQ(check["total_files"], kClient.size()) << check.dump();
  // The list from the check is passed on untouched, as that answer already has the form the
  // download takes.
  const Json fetched = host.call("download_client_files", {{"files", check["files"]}}, 60s)["answer"];
  ASSERT_EQ(fetched["success"], true) << fetched.dump();
  for (const auto& [path, content] : kClient) EXPECT_EQ(read_file(game / path), content) << path;
  const Json again =
      host.call("check_client_updates", {{"files", client["files"]}, {"baseUrl", client["base_url"]}}, 60s)["answer"];
  // The same question after the install: the files on disk must now match the manifest's list.
  EXPECT_EQ(again["needs_update"], false) << again.dump();

  // From the one archive, into a second folder.
  const fs::path unpacked = work / "Unpacked";
  fs::create_directories(unpacked);
  fs::create_directories(work / "downloads");
  const Json& archive = client["archive"];
  const Json downloaded = host.call("start_download",
                                    {{"url", archive["url"]},
                                     {"destDir", (work / "downloads").string()},
                                     {"sha256", archive["sha256"]},
                                     {"size", archive["size"]}},
                                    60s)["answer"];
  ASSERT_EQ(downloaded["success"], true) << downloaded.dump();
  // The path of the archive is taken from this event, not from the answer to the call.
  const Json complete = wait_event(host, "download-complete");
  ASSERT_TRUE(complete.is_object());
  const Json extracted =
      host.call("extract_archive", {{"archivePath", complete["path"]}, {"destDir", unpacked.string()}}, 60s)["answer"];
  ASSERT_EQ(extracted["success"], true) << extracted.dump();
  for (const auto& [path, content] : kClient) EXPECT_EQ(read_file(unpacked / path), content) << path;

  // The add-on, whose folder name needs percent-encoding in its URL.
  const Json& addon = manifest["addons"][0];
  // The name comes from the Title line of the .toc file, while the folder keeps its own name,
  // "Emberfall Maps".
  EXPECT_EQ(addon["name"], "Карты");
  const Json statuses = host.call("check_addons", {{"addons", Json::array({addon})}})["answer"];
  // The client files brought no such add-on, so it counts as outdated until the update below
  // installs it.
  EXPECT_EQ(statuses[0]["needs_update"], true) << statuses.dump();
  const Json updated = host.call("update_addon", {{"url", addon["url"]}, {"folder", addon["folder"]}}, 60s)["answer"];
  ASSERT_EQ(updated["success"], true) << updated.dump();
  EXPECT_EQ(read_file(game / "Interface" / "AddOns" / "Emberfall Maps" / "Maps.lua"), "-- maps\n");
  const Json after = host.call("check_addons", {{"addons", Json::array({addon})}})["answer"];
  EXPECT_EQ(after[0]["needs_update"], false) << after.dump();
}

}  // namespace
}  // namespace launcher::test
