// download_launcher_update through the headless host against HTTPS servers
// of the test's own (a throwaway CA), with a script as the installer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/game/folder/recording_program.h"
#include "tests/support/headless_process.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/webapi/loopback_servers.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HeadlessProcess;
using test::TempDir;
using test::write_file;

// Members are built in the order declared, and later ones use earlier ones: the certificates need
// `work`, the server needs the certificates, and the two paths need their folders. Keep that order
// when adding members.
struct SelfUpdate : testing::Test {
  TempDir config;
  TempDir temporary;  // the user's temporary folder for the launcher
  TempDir work;       // certificates, the installer's record
  test::TestCertificates certificates{work.path()};
  test::HttpServer server{certificates};
  fs::path installer = temporary / "Emberfall-Setup.exe";
  fs::path record = work / "record.txt";
  // Served as the download and later compared with the file the launcher saved.
  std::string installer_script;

  void SetUp() override {
    // The script is kept in `work`, so the temporary folder holds just what the launcher puts
    // there. Its 30 seconds of sleep leave time to see it outlive the launcher.
    test::write_recording_program(work / "setup.sh", record, 30);
    installer_script = test::read_file(work / "setup.sh");
    server.routes().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(installer_script, "application/octet-stream");
    });
    server.routes().Get("/not-a-program", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("plain text, no program", "application/octet-stream");
    });
    server.routes().Get("/breaks-off", [](const httplib::Request&, httplib::Response& response) {
      // Announces 100000 bytes but sends 10, so the client can tell from the length that the body
      // was cut short.
      response.set_content_provider(100000, "application/octet-stream",
                                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write("#!/bin/sh\n", 10);
                                      return false;  // the connection closes mid-body
                                    });
    });
    // A 206 to a request sent without Range is never the whole installer.
    server.routes().Get("/partial", [](const httplib::Request&, httplib::Response& response) {
      response.status = 206;
      // The range 0-21 matches the 22 bytes of the body, so the reply is consistent in itself and
      // the status is what gives it away.
      response.set_header("Content-Range", "bytes 0-21/100000");
      response.set_content("plain text, no program", "application/octet-stream");
    });
    // Started last, when the routes and the script text they serve are in place.
    server.start();
  }

  // The host is given the test's own CA, without which the server's certificate would not be
  // accepted, and TMPDIR leads its downloads into `temporary`.
  HeadlessProcess start_host() {
    return HeadlessProcess({.config_home = config.path(),
                            .args = {"--ca-file", certificates.ca_file.string()},
                            .env = {{"TMPDIR", temporary.path().string()}}});
  }
  // Directory order is unspecified, so compare the result directly only when at most one name is
  // expected.
  std::vector<std::string> temporary_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary.path())) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(SelfUpdate, StartsTheInstallerAndEndsTheLauncher) {
  auto host = start_host();
  const auto called_at = std::chrono::steady_clock::now();
  // Success ends the launcher without an answer, so the call is only started here and the exit is
  // awaited instead.
  host.start_call("download_launcher_update", {{"url", server.origin() + "/setup.exe"}});
  EXPECT_EQ(host.wait_exit(20s), 0);
  // The time covers the whole call, download included, so this is a lower bound on the exit and
  // not an exact delay.
  EXPECT_GE(std::chrono::steady_clock::now() - called_at, 500ms);
  EXPECT_FALSE(host.read_line(100ms).has_value());  // no answer was sent

  const auto seen = test::wait_for_record(record);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(test::process_alive(seen->pid));  // outlives the launcher
  EXPECT_TRUE(seen->arguments.empty());
  EXPECT_EQ(seen->working_folder, fs::current_path().string());  // the launcher's own
  test::end_process(seen->pid);

  EXPECT_EQ(test::read_file(installer), installer_script);
  struct stat info {};
  ASSERT_EQ(::stat(installer.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100700 becomes 0700, which lets the owner
  // run it and gives others no access.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Exactly one name also means that no partial download was left beside the installer.
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"Emberfall-Setup.exe"});
}

TEST_F(SelfUpdate, FailuresLeaveNoFileAndTheLauncherRunning) {
  // Without certificates this server speaks plain HTTP. It does serve the file, so the refusal
  // below is due to the scheme and not to a missing page.
  test::HttpServer plain;
  plain.routes().Get("/setup.exe", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("#!/bin/sh\n", "application/octet-stream");
  });
  plain.start();
  // One host takes all these calls, so each answer also shows that the launcher survived the
  // failure before it.
  auto host = start_host();
  const auto answer = [&](const std::string& url) {
    return host.call("download_launcher_update", {{"url", url}})["answer"];
  };

  const Json refused{{"error", "Обновление загружается только по защищённой ссылке (https://)"}};
  EXPECT_EQ(answer(plain.origin() + "/setup.exe"), refused);
  EXPECT_EQ(answer("/setup.exe"), refused);
  EXPECT_EQ(answer("file:///bin/sh"), refused);
  EXPECT_EQ(answer(server.origin() + "/missing"), (Json{{"error", "Server returned 404 Not Found"}}));

  const auto broken = answer(server.origin() + "/breaks-off");
  ASSERT_TRUE(broken.contains("error")) << broken;
  // Only the prefix is compared, as the rest describes the particular network error.
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with("Read failed: ")) << broken;

  // Nothing listens there.
  const auto unreachable = answer("https://127.0.0.1:1/setup.exe");
  ASSERT_TRUE(unreachable.contains("error")) << unreachable;
  EXPECT_TRUE(unreachable["error"].get<std::string>().starts_with("Download failed: ")) << unreachable;

  EXPECT_EQ(answer(server.origin() + "/partial"), (Json{{"error", "Server returned 206 Partial Content"}}));

  // Must come before the next call, which leaves its downloaded file in place.
  EXPECT_TRUE(temporary_files().empty());

  // Written whole, but no program: the launcher stays.
  EXPECT_EQ(answer(server.origin() + "/not-a-program"),
            (Json{{"error", "Не удалось запустить установщик: Exec format error (os error 8)"}}));
  // A failed start, unlike a failed download, keeps the file.
  EXPECT_EQ(test::read_file(installer), "plain text, no program");
  EXPECT_EQ(host.call("get_launcher_version")["answer"], "1.1.1");
}

TEST_F(SelfUpdate, UnwritableTargetIsAWriteFailure) {
  // This makes the installer's own path a folder, and one with content, so it can neither be
  // opened for writing nor be cleared by a plain remove.
  fs::create_directories(installer / "in-the-way");
  auto host = start_host();
  EXPECT_EQ(host.call("download_launcher_update", {{"url", server.origin() + "/setup.exe"}})["answer"],
            (Json{{"error", "Write failed: Is a directory (os error 21)"}}));
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"Emberfall-Setup.exe"});  // only the folder in the way
  EXPECT_TRUE(fs::is_directory(installer / "in-the-way"));
}

// A key and signatures made by scripts/sign-update.sh, the tool a release
// is signed with: the launcher must agree with it.
struct SignedSelfUpdate : SelfUpdate {
  std::string public_key;
  std::string signature;  // over the installer script

  // The base SetUp() comes first because it writes setup.sh, the file signed here.
  void SetUp() override {
    SelfUpdate::SetUp();
    public_key = sign_tool({"keygen", work / "keys"});
    signature = sign_tool({"sign", work / "keys" / "update-signing-key.pem", work / "setup.sh"});
  }

  // Runs the signing tool and returns what it printed, without the final line breaks, ready for
  // use as an argument. On failure the test is marked failed and an empty string is returned.
  // ASSERT cannot be used, since it needs a function that returns void.
  static std::string sign_tool(const std::vector<fs::path>& args) {
    std::vector<std::string> argv{EMBERFALL_SIGN_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    auto printed = test::run_command(argv);
    EXPECT_TRUE(printed) << (printed ? "" : printed.error());
    std::string line = printed.value_or("");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // The key is a start option, so trying another key takes another host. start_host() passes none.
  HeadlessProcess start_host_with_key(const std::string& key) {
    return HeadlessProcess({.config_home = config.path(),
                            .args = {"--ca-file", certificates.ca_file.string(), "--update-public-key", key},
                            .env = {{"TMPDIR", temporary.path().string()}}});
  }
};

TEST_F(SignedSelfUpdate, TheSignatureOfTheSigningToolStartsTheInstaller) {
  struct stat key_file {};
  ASSERT_EQ(::stat((work / "keys" / "update-signing-key.pem").c_str(), &key_file), 0);
  // The private key must be readable and writable by its owner alone.
  EXPECT_EQ(key_file.st_mode & 0777, 0600u);

  auto host = start_host_with_key(public_key);
  host.start_call("download_launcher_update", {{"url", server.origin() + "/setup.exe"}, {"signature", signature}});
  EXPECT_EQ(host.wait_exit(20s), 0);
  const auto seen = test::wait_for_record(record);
  ASSERT_TRUE(seen);
  test::end_process(seen->pid);
  EXPECT_EQ(test::read_file(installer), installer_script);
}

// Each case breaks one thing and expects the same error, so the answer does not tell which part of
// the check failed.
TEST_F(SignedSelfUpdate, AnUnprovenInstallerIsDeletedAndNeverStarted) {
  const std::string other_key = sign_tool({"keygen", work / "other-keys"});
  const std::string others_signature =
      sign_tool({"sign", work / "other-keys" / "update-signing-key.pem", work / "setup.sh"});
  write_file(work / "other.sh", "#!/bin/sh\n");
  const std::string signature_of_other_file =
      sign_tool({"sign", work / "keys" / "update-signing-key.pem", work / "other.sh"});
  std::string flipped = signature;
  // Swapping in another base64 letter keeps the length and alphabet right, so the text still looks
  // like a signature but no longer matches. The test on 'A' guarantees a real change.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string key;
    // nullopt leaves the argument out of the call, while "" sends it empty.
    std::optional<std::string> signature;
  };
  const std::vector<Case> cases = {
      {"no signature", public_key, std::nullopt},
      {"empty signature", public_key, ""},
      {"not base64", public_key, "not a signature!"},
      {"too short", public_key, signature.substr(0, 44)},
      {"one letter changed", public_key, flipped},
      {"another file's signature", public_key, signature_of_other_file},
      {"another key's signature", public_key, others_signature},
      {"signed for another key", other_key, signature},
      {"malformed key", "AAAA", signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = start_host_with_key(c.key);
    Json args{{"url", server.origin() + "/setup.exe"}};
    if (c.signature) args["signature"] = *c.signature;
    EXPECT_EQ(host.call("download_launcher_update", args)["answer"],
              (Json{{"error", "Подпись обновления не прошла проверку"}}));
    // The cases share one temporary folder, so a file left by one would also make the later ones
    // fail.
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_FALSE(fs::exists(record));
  }
}

// The signature here is one that a host with a key refuses, as the "not base64" case above shows.
TEST_F(SignedSelfUpdate, WithoutAKeyTheSignatureIsNotLookedAt) {
  auto host = start_host();
  // Reaching the start of the downloaded file shows the check let it by.
  EXPECT_EQ(host.call("download_launcher_update",
                      {{"url", server.origin() + "/not-a-program"}, {"signature", "not a signature!"}})["answer"],
            (Json{{"error", "Не удалось запустить установщик: Exec format error (os error 8)"}}));
}

}  // namespace
}  // namespace launcher
