// download_client_files and extract_archive on a 1 MiB tmpfs: work that
// cannot fit is refused before anything is written, with the space needed
// and free as the page writes sizes; work that fits on each of the file
// systems it touches goes ahead.

#include <gtest/gtest.h>

#include <map>

#include "tests/platform/command_fixture.h"
#include "tests/platform/small_file_system.h"
#include "tests/webapi/loopback_servers.h"
#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Serves content by path on 127.0.0.1: a check that lets too much through
// shows as a download that fills the disk.
struct SpaceCheck : test::SmallDisk {
  test::HttpServer server;
  std::map<std::string, std::string> content;

  void SetUp() override {
    test::SmallDisk::SetUp();
    if (IsSkipped()) return;
    test::serve_by_path(server, content);
    server.start();
  }

  Json file(const std::string& path, std::size_t size, unsigned seed) {
    content[path] = test::sample_random(size, seed);
    return {{"path", path}, {"url", server.origin() + "/" + path}, {"size", size}};
  }
};

TEST_F(SpaceCheck, ClientFilesThatCannotFitAreRefusedBeforeAnyIsWritten) {
  const fs::path game = disk / "Game";
  test::InProcessCommands commands;
  ASSERT_EQ(commands.call("save_settings", {{"gamePath", game.string()}}), true);
  struct Case {
    const char* what;
    std::size_t part;  // bytes of an interrupted Game/big.bin.part already there
    Json files;
    Json answer;
  };
  const Case cases[] = {
      {"each fits, together they do not",
       0,
       {file("a.bin", 700'000, 1), file("Data\\b.bin", 600'000, 2)},
       {{"error", "Недостаточно места на диске: нужно 1.2 MB, свободно 1.0 MB"}, {"files_done", 0}}},
      {"an interrupted .part is already on the disk",
       400'000,
       {file("big.bin", 1'200'000, 3)},
       {{"error", "Недостаточно места на диске: нужно 0.8 MB, свободно 0.6 MB"}, {"files_done", 0}}},
      // The download refuses such a path itself; its size is nobody's need.
      {"a path out of the game folder",
       0,
       {file("../outside.bin", 5'000'000, 4)},
       {{"error", "Ошибка загрузки ../outside.bin: путь файла ведёт за пределы папки игры"}, {"files_done", 0}}},
  };
  for (const Case& c : cases) {
    disk.clear();
    std::vector<std::string> before;
    if (c.part > 0) {
      // The part and the note that lets the download continue it.
      const std::string note = server.origin() + "/big.bin\n\"v1\"\n";
      test::write_file(game / "big.bin.part", std::string(c.part, 'p'));
      test::write_file(game / "big.bin.part.meta", note);
      before = {"Game", "Game/big.bin.part " + std::to_string(c.part),
                "Game/big.bin.part.meta " + std::to_string(note.size())};
    }
    EXPECT_EQ(commands.call("download_client_files", {{"files", c.files}}), c.answer) << c.what;
    EXPECT_EQ(disk.contents(), before) << c.what;
  }
  EXPECT_TRUE(commands.events("client-update-progress").empty());
}

TEST_F(SpaceCheck, AFileRebuiltFromItsOldCopyNeedsItsWholeSizeBesideItLessItsPart) {
  // A rebuild's part has no note: each of its blocks is checked against
  // the map instead, so all of it counts. The map comes on top.
  const fs::path game = disk / "Game";
  test::InProcessCommands commands;
  ASSERT_EQ(commands.call("save_settings", {{"gamePath", game.string()}}), true);
  test::write_file(game / "big.bin", std::string(300'000, 'o'));
  test::write_file(game / "big.bin.part", std::string(300'000, 'p'));
  Json files = {file("big.bin", 1'100'000, 7)};
  files[0]["sha256"] = std::string(64, 'a');
  files[0]["blocks"] = {{"url", server.origin() + "/big.bin.map"}, {"size", 100'000}, {"sha256", std::string(64, 'b')}};
  EXPECT_EQ(commands.call("download_client_files", {{"files", files}}),
            (Json{{"error", "Недостаточно места на диске: нужно 0.9 MB, свободно 0.4 MB"}, {"files_done", 0}}));
  EXPECT_EQ(disk.contents(), (std::vector<std::string>{"Game", "Game/big.bin 300000", "Game/big.bin.part 300000"}));

  // An interrupted rebuild's part has the new file's size at once, with
  // holes where the blocks still to fetch go: they are not on the disk yet.
  fs::resize_file(game / "big.bin.part", 1'100'000);
  EXPECT_EQ(commands.call("download_client_files", {{"files", files}}),
            (Json{{"error", "Недостаточно места на диске: нужно 0.9 MB, свободно 0.4 MB"}, {"files_done", 0}}));
}

TEST_F(SpaceCheck, ClientFilesCountTheSpaceOfEachFileSystemApart) {
  // The player moved Data to another disk: each disk takes its own share.
  const fs::path game = disk / "Game";
  fs::create_directories(game);
  fs::create_directories(dir / "Data");
  fs::create_directory_symlink(dir / "Data", game / "Data");
  test::InProcessCommands commands;
  ASSERT_EQ(commands.call("save_settings", {{"gamePath", game.string()}}), true);
  const Json files = {file("a.bin", 800'000, 5), file("Data/b.bin", 800'000, 6)};
  EXPECT_EQ(commands.call("download_client_files", {{"files", files}}),
            (Json{{"success", true}, {"files_done", 2}, {"bytes", 1'600'000}}));
  EXPECT_EQ(test::read_file(game / "a.bin"), content["a.bin"]);
  EXPECT_EQ(test::read_file(dir / "Data" / "b.bin"), content["Data/b.bin"]);
}

TEST_F(SpaceCheck, AnArchiveDownloadThatCannotFitIsRefusedBeforeAByteIsWritten) {
  file("client.zip", 1'200'000, 8);
  fs::create_directories(disk / "Downloads");
  test::InProcessCommands commands;
  EXPECT_EQ(commands.call("start_download",
                          {{"url", server.origin() + "/client.zip"}, {"destDir", (disk / "Downloads").string()}}),
            (Json{{"error", "Недостаточно места на диске: нужно 1.1 MB, свободно 1.0 MB"}}));
  EXPECT_EQ(disk.contents(), std::vector<std::string>{"Downloads"});
  EXPECT_TRUE(commands.events("download-progress").empty());
}

TEST_F(SpaceCheck, AnArchiveDownloadCountsWhatItWillUnpackTo) {
  file("client.zip", 400'000, 9);
  const std::string dest = (disk / "Downloads").string();
  test::InProcessCommands commands;
  struct Case {
    const char* what;
    std::size_t present;  // bytes of the archive already in Downloads
    Json extra;           // arguments beside url and destDir
    Json answer;
  };
  const Json refused = {{"error", "Недостаточно места на диске: нужно 1.1 MB, свободно 1.0 MB"}};
  const Case cases[] = {
      {"the archive and its content", 0, {{"unpackedSize", 800'000}}, refused},
      {"the size given, not the server's", 0, {{"size", 1'000'000}, {"unpackedSize", 200'000}}, refused},
      {"only the rest of a continued archive",
       300'000,
       {{"size", 400'000}, {"unpackedSize", 800'000}},
       {{"error", "Недостаточно места на диске: нужно 0.9 MB, свободно 0.7 MB"}}},
      {"both fit", 0, {{"size", 400'000}, {"unpackedSize", 500'000}}, {{"success", true}, {"paused", false}}},
  };
  for (const Case& c : cases) {
    disk.clear();
    fs::create_directories(disk / "Downloads");
    std::vector<std::string> before = {"Downloads"};
    if (c.present > 0) {
      test::write_file(disk / "Downloads" / "client.zip", content["client.zip"].substr(0, c.present));
      before.push_back("Downloads/client.zip " + std::to_string(c.present));
    }
    Json args = c.extra;
    args["url"] = server.origin() + "/client.zip";
    args["destDir"] = dest;
    EXPECT_EQ(commands.call("start_download", args), c.answer) << c.what;
    if (c.answer.contains("error")) {
      EXPECT_EQ(disk.contents(), before) << c.what;
    } else {
      EXPECT_EQ(test::read_file(disk / "Downloads" / "client.zip"), content["client.zip"]) << c.what;
    }
  }
}

TEST_F(SpaceCheck, ArchiveThatCannotBeUnpackedIsRefusedBeforeAnyEntryIsWritten) {
  // Zeros pack small: only the entries' own sizes tell what unpacking needs.
  fs::create_directories(dir / "src" / "Data");
  test::write_file(dir / "src" / "Data" / "zeros.bin", std::string(1'572'864, '\0'));
  test::write_file(dir / "src" / "Data" / "small.txt", test::sample_text(10'000, 7));
  test::run_in(dir / "src", "zip -q -r ../client.zip Data");
  const std::string archive = test::read_file(dir / "client.zip");
  ASSERT_LT(archive.size(), 100'000u);

  test::InProcessCommands commands;
  EXPECT_EQ(commands.call("extract_archive",
                          {{"archivePath", (dir / "client.zip").string()}, {"destDir", (disk / "Game").string()}}),
            (Json{{"error", "Недостаточно места на диске: нужно 1.5 MB, свободно 1.0 MB"}}));
  EXPECT_TRUE(disk.contents().empty());
  EXPECT_EQ(test::read_file(dir / "client.zip"), archive);
  EXPECT_TRUE(commands.events("extract-progress").empty());
}

}  // namespace
}  // namespace launcher
