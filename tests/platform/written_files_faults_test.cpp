// Commands that write what they fetch or unpack, with the disk failing under
// them: the answer is the command's error with the system's text, nothing
// is announced as done, and what must not be lost (the archive to unpack, a
// clean temporary folder) is not.

#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/platform/fault_injection.h"
#include "tests/platform/command_fixture.h"
#include "tests/webapi/loopback_servers.h"
#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::FileOperation;
using platform::InjectedFault;

// The numbers are those of Linux: ENOSPC is 28, EIO is 5 and EACCES is 13, so a row whose error
// reaches the answer unchanged must pair it with the matching text.
constexpr const char* kNoSpace = "No space left on device (os error 28)";
constexpr const char* kIoError = "Input/output error (os error 5)";
constexpr const char* kNoAccess = "Permission denied (os error 13)";

struct Fault {
  const char* what;
  // When `error` is 0, arm() does not read this: short_write takes the pattern alone.
  FileOperation operation;
  const char* pattern;  // below the test's folder: "%" stands for it
  int error;            // 0: a short write, then ENOSPC
  const char* text;     // what the answer's error ends with
};

// Turns a row into a live fault. Only the first "%" is replaced: with the folder /tmp/x/Game,
// "%/Data/b.bin" becomes "/tmp/x/Game/Data/b.bin". A pattern without "%" is used as it stands, and
// the folder then has no effect. Callers keep the result in a local variable, so the fault lasts
// for one round of their loop.
InjectedFault arm(const Fault& fault, const fs::path& folder) {
  std::string pattern = fault.pattern;
  if (const auto at = pattern.find('%'); at != std::string::npos) pattern.replace(at, 1, folder.string());
  if (fault.error == 0) return InjectedFault::short_write(pattern);
  return InjectedFault(fault.operation, pattern, fault.error);
}

// Content served over plain HTTP on 127.0.0.1, by path.
struct Served : testing::Test {
  test::TempDir dir;
  test::HttpServer server;
  // Tests fill this after SetUp has handed it to serve_by_path, so the routes have to look into
  // this very map when a request comes, not into what it held at the start.
  std::map<std::string, std::string> content;

  void SetUp() override {
    test::serve_by_path(server, content);
    server.start();
  }
  std::string url(const std::string& name) const { return server.origin() + "/" + name; }
};

TEST_F(Served, ClientFilesStopAtTheFileThatCannotBeWritten) {
  const fs::path game = dir / "Game";
  test::InProcessCommands commands;
  // The download call names no folder, so the files go where this setting points; without it the
  // patterns under `game` would match nothing.
  ASSERT_EQ(commands.call("save_settings", {{"gamePath", game.string()}}), true);
  content = {{"a", test::sample_random(300'000, 1)}, {"b", test::sample_random(200'000, 2)}};
  // The second path has a backslash, as a Windows client would name it. The answer repeats it that
  // way, while on disk it is Data/b.bin, which is why the patterns use a slash.
  const Json files = {{{"path", "a.bin"}, {"url", url("a")}, {"size", 300'000}},
                      {{"path", "Data\\b.bin"}, {"url", url("b")}, {"size", 200'000}}};
  // The content is written to b.bin.part and then renamed, so the open and write rows match the
  // ".part" name and the rename row matches the final one. No row touches a.bin, which comes first
  // in the list and has to succeed.
  const Fault faults[] = {
      {"file not created", FileOperation::open, "%/Data/b.bin.part", ENOSPC, kNoSpace},
      {"disk full mid-file", FileOperation::write, "%/Data/b.bin.part", 0, kNoSpace},
      {"write fails", FileOperation::write, "%/Data/b.bin.part", EIO, kIoError},
      {"not put in place", FileOperation::rename, "%/Data/b.bin", EIO, kIoError},
      // Why a folder could not be made is not told: its file is missing.
      {"folder not made", FileOperation::make_folder, "%/Data", EACCES, "No such file or directory (os error 2)"},
  };
  for (const auto& fault : faults) {
    // Clears the last round before the new fault is armed. A leftover a.bin would satisfy the
    // check below without being downloaded, and a leftover Data folder would leave the make_folder
    // fault nothing to hit.
    fs::remove_all(game);
    auto armed = arm(fault, game);
    const Json answer = commands.call("download_client_files", {{"files", files}});
    // `files_done` is 1 because a.bin was finished before b.bin failed; the whole answer is
    // compared, so an extra field would fail too.
    EXPECT_EQ(answer, (Json{{"error", std::string("Ошибка загрузки Data\\b.bin: ") + fault.text}, {"files_done", 1}}))
        << fault.what;
    // Ties the error to the injected fault: a pattern that matches no file would leave this at 0.
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    EXPECT_EQ(test::read_file(game / "a.bin"), content["a"]) << fault.what;
  }
  // `commands` lives through all five rounds, so this one check covers each of them.
  EXPECT_TRUE(commands.events("client-update-complete").empty());
}

TEST_F(Served, ArchiveDownloadKeepsWhatReachedTheDisk) {
  const fs::path destination = dir / "downloads";
  fs::create_directories(destination);
  content = {{"client.zip", test::sample_random(400'000, 3)}};
  // Unlike the client files, the archive is written under its final name, so there is no ".part"
  // here and a cut-off download stays visible as client.zip.
  const Fault faults[] = {
      {"file not created", FileOperation::open, "%/client.zip", ENOSPC, kNoSpace},
      {"disk full mid-file", FileOperation::write, "%/client.zip", 0, kNoSpace},
      {"write fails", FileOperation::write, "%/client.zip", EACCES, kNoAccess},
  };
  for (const char* command : {"start_download", "resume_download"}) {
    for (const auto& fault : faults) {
      fs::remove(destination / "client.zip");
      // A new instance for each round, so the event check below sees this round alone.
      test::InProcessCommands commands;
      auto armed = arm(fault, destination);
      EXPECT_EQ(commands.call(command, {{"url", url("client.zip")}, {"destDir", destination.string()}}),
                (Json{{"error", fault.text}}))
          << command << ": " << fault.what;
      EXPECT_GT(armed.hits(), 0u) << fault.what;
      EXPECT_TRUE(commands.events("download-complete").empty()) << command << ": " << fault.what;
      // What was written stays, for the resume to continue from.
      if (fs::exists(destination / "client.zip")) {
        const std::string kept = test::read_file(destination / "client.zip");
        EXPECT_LT(kept.size(), content["client.zip"].size()) << fault.what;
        // A resume adds to the end of the file, so what is kept must be an exact prefix: one wrong
        // byte here would survive into the finished archive.
        EXPECT_EQ(kept, content["client.zip"].substr(0, kept.size())) << fault.what;
      }
    }
  }
}

TEST_F(Served, ResumedDownloadFailsOnItsFirstAppend) {
  const fs::path destination = dir / "downloads";
  content = {{"client.zip", test::sample_random(100'000, 4)}};
  test::write_file(destination / "client.zip", content["client.zip"].substr(0, 40'000));
  test::InProcessCommands commands;
  // The write itself fails, rather than being cut short, so not one byte may be added to the
  // 40'000 already there.
  InjectedFault armed(FileOperation::write, (destination / "client.zip").string(), ENOSPC);
  EXPECT_EQ(commands.call("resume_download", {{"url", url("client.zip")}, {"destDir", destination.string()}}),
            (Json{{"error", kNoSpace}}));
  // Neither truncated nor started anew: a later resume can still go on from byte 40'000.
  EXPECT_EQ(test::read_file(destination / "client.zip"), content["client.zip"].substr(0, 40'000));
}

// A ZIP of the test's own with one stored folder and one large file.
std::string addon_archive(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder / "src" / name);
  test::write_file(folder / "src" / name / (name + ".toc"), "## Version: 2.0\n");
  // The same size and seed give the same text again, which is how the add-on test below checks the
  // unpacked core.lua without keeping a copy.
  test::write_file(folder / "src" / name / "core.lua", test::sample_text(200'000, 5));
  // Run from inside src, so the entries start with the add-on's folder, as in "Ember/core.lua",
  // and not with a longer path.
  test::run_in(folder / "src", "zip -q -r ../" + name + ".zip " + name);
  return test::read_file(folder / (name + ".zip"));
}

TEST_F(Served, ExtractionKeepsTheArchiveItCouldNotUnpack) {
  const std::string archive = addon_archive(dir.path(), "Ember");
  const fs::path target = dir / "game";
  // "%" is the target folder here. The archive lies outside it, so the last row finds it by "*"
  // instead.
  const Fault faults[] = {
      {"file not created", FileOperation::open, "%/Ember/core.lua", ENOSPC, kNoSpace},
      {"disk full mid-file", FileOperation::write, "%/Ember/core.lua", 0, kNoSpace},
      {"write fails", FileOperation::write, "%/Ember/core.lua", EIO, kIoError},
      {"folder not made", FileOperation::make_folder, "%/Ember", EACCES, "No such file or directory (os error 2)"},
      {"archive unreadable", FileOperation::read, "*/client.zip", EIO, "i/o error: Input/output error (os error 5)"},
  };
  test::InProcessCommands commands;
  for (const auto& fault : faults) {
    fs::remove_all(target);
    // Written anew for each round, so the comparison at the end of the round does not depend on
    // what the one before left.
    test::write_file(dir / "client.zip", archive);
    auto armed = arm(fault, target);
    EXPECT_EQ(commands.call("extract_archive",
                            {{"archivePath", (dir / "client.zip").string()}, {"destDir", target.string()}}),
              (Json{{"error", fault.text}}))
        << fault.what;
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    EXPECT_EQ(test::read_file(dir / "client.zip"), archive) << fault.what;
  }
}

TEST_F(Served, AddonUpdateAnswersTheFailedWrite) {
  content = {{"ember.zip", addon_archive(dir.path(), "Ember")}};
  const fs::path game = dir / "game";
  const fs::path addons = game / "Interface" / "AddOns";
  test::InProcessCommands commands;
  ASSERT_EQ(commands.call("save_settings", {{"gamePath", game.string()}}), true);
  // Two rows below keep only the c_str() of this path, so it has to be a named variable that
  // outlives the table.
  const fs::path temporary_archive = test::launcher_temporary_folder() / "Ember.zip";
  // The new version is unpacked beside the old one, then swapped in.
  const Fault faults[] = {
      {"archive not created", FileOperation::open, temporary_archive.c_str(), ENOSPC, kNoSpace},
      {"disk full in the archive", FileOperation::write, temporary_archive.c_str(), 0, kNoSpace},
      {"add-on file not created", FileOperation::open, "%/.Ember.new/Ember/core.lua", EACCES, kNoAccess},
      {"disk full in the add-on", FileOperation::write, "%/.Ember.new/Ember/core.lua", 0, kNoSpace},
      {"old version not moved aside", FileOperation::rename, "%/.Ember.old", EIO, kIoError},
  };
  for (const auto& fault : faults) {
    // Each round starts from a whole version 1.0. Its old.lua is not in the new archive and the
    // archive's core.lua is not in it, so the two files tell which version is in place.
    fs::remove_all(addons);
    test::write_file(addons / "Ember" / "Ember.toc", "## Version: 1.0\n");
    test::write_file(addons / "Ember" / "old.lua", "old");
    auto armed = arm(fault, addons);
    EXPECT_EQ(commands.call("update_addon", {{"url", url("ember.zip")}, {"folder", "Ember"}}),
              (Json{{"error", fault.text}}))
        << fault.what;
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    // The old version stays whole, and nothing half-made beside it.
    EXPECT_EQ(test::read_file(addons / "Ember" / "Ember.toc"), "## Version: 1.0\n") << fault.what;
    EXPECT_EQ(test::read_file(addons / "Ember" / "old.lua"), "old") << fault.what;
    EXPECT_FALSE(fs::exists(addons / "Ember" / "core.lua")) << fault.what;
    // "Ember" has no dot in its name while ".Ember.new" and ".Ember.old" do, so an empty list
    // means that both working folders are gone.
    EXPECT_EQ(test::entries_containing(addons, "."), std::vector<std::string>{}) << fault.what;
  }
  // The last fault ended with its round, and the same update now succeeds on exactly what that
  // failed round left behind.
  EXPECT_EQ(commands.call("update_addon", {{"url", url("ember.zip")}, {"folder", "Ember"}}), (Json{{"success", true}}));
  EXPECT_EQ(test::read_file(addons / "Ember" / "core.lua"), test::sample_text(200'000, 5));
  // The folder is replaced, not merged into: a file that only the old version had must go.
  EXPECT_FALSE(fs::exists(addons / "Ember" / "old.lua"));
}

TEST(SelfUpdateFaults, NoInstallerIsLeftHalfWritten) {
  test::TempDir work;
  // This server speaks TLS, so the commands below are given the test's own CA file to accept it.
  test::TestCertificates certificates{work.path()};
  test::HttpServer server{certificates};
  const std::string installer = "#!/bin/sh\n" + test::sample_text(300'000, 6);
  server.routes().Get("/setup.exe", [&installer](const httplib::Request&, httplib::Response& response) {
    response.set_content(installer, "application/octet-stream");
  });
  server.start();

  test::InProcessCommands commands({.ca_file = certificates.ca_file.string(), .stall_timeout_ms = 2000});
  const fs::path temporary = test::launcher_temporary_folder();
  // The name ends in a part that varies, hence the "*" after ".part-". None of the patterns has a
  // "%", so the folder given to arm() changes nothing.
  const Fault faults[] = {
      {"file not created", FileOperation::open, "*/Emberfall-Setup.exe.part-*", ENOSPC, kNoSpace},
      {"disk full mid-file", FileOperation::write, "*/Emberfall-Setup.exe.part-*", 0, kNoSpace},
      {"write fails", FileOperation::write, "*/Emberfall-Setup.exe.part-*", EIO, kIoError},
      {"not put in place", FileOperation::rename, "*/Emberfall-Setup.exe", EACCES, kNoAccess},
  };
  for (const auto& fault : faults) {
    auto armed = arm(fault, temporary);
    EXPECT_EQ(commands.call("download_launcher_update", {{"url", server.origin() + "/setup.exe"}}),
              (Json{{"error", std::string("Write failed: ") + fault.text}}))
        << fault.what;
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    // The search text is common to the ".part-" file and the finished installer, so neither may
    // remain.
    EXPECT_EQ(test::entries_containing(temporary, "Emberfall-Setup"), std::vector<std::string>()) << fault.what;
  }
  // No failed round may have asked the launcher to quit, as there is no installer to hand over to.
  EXPECT_FALSE(commands.exit_requested());
}

}  // namespace
}  // namespace launcher
