// start_download and resume_download through the headless host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "launcher/client/archive_download.h"
#include "launcher/webapi/partial_content.h"
#include "tests/client/download/content_server.h"
#include "tests/client/verification/digest.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives a launcher process without a window against a local content server and checks
// start_download and resume_download from the outside. A fixture test puts bytes in the
// destination folder, sends a command whose URL path picks how the server behaves, then compares
// the JSON answer, the emitted events, the request heads the server saw and the bytes on disk.
// Events and request heads pile up for the life of a test, so tests that loop over cases note the
// counts first and look past them. The tests near the end call the file name and content-range
// parsers directly, and the last one builds its own host to run five downloads at once.
constexpr std::size_t kSize = 700'000;

// The sorted names in folder that begin with prefix.
std::vector<std::string> entries_named(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so the names are sorted to let callers compare them
  // with a literal list.
  std::ranges::sort(names);
  return names;
}

// GoogleTest builds a new fixture for every test, so the folder, the server's request log and the
// host's events start fresh and nothing carries over from one test to the next.
class ArchiveDownload : public ::testing::Test {
 protected:
  // Tests rebuild the expected bytes with the same pattern(kSize, 5) call, so both arguments must
  // stay in step with the ones used here.
  void SetUp() override { server.put("client.zip", pattern(kSize, 5)); }
  // Sends the command, waits for its reply and returns just the "answer" part. The first segment
  // of url_path, such as "ok" or "416", selects the server's behaviour, and the last one gives the
  // file name under home. Tests that must act while a download is running use host.start_call
  // instead.
  Json start(const std::string& url_path, const char* cmd = "start_download") {
    return host.call(cmd, {{"url", server.url(url_path)}, {"destDir", home.path().string()}})["answer"];
  }
  fs::path archive() const { return home.path() / "client.zip"; }

  // Declaration order matters: host takes its config_home from home, so home must be built first.
  // Destruction runs in reverse, so the host goes before the server and the folder it works with.
  TempDir home;
  ContentServer server;
  // Retries wait milliseconds: a file the network keeps failing gives up within two seconds.
  HeadlessProcess host{{.config_home = home.path(), .args = {"--retry-unit-ms", "5"}}};
};

TEST_F(ArchiveDownload, ResumesFromWhatTheDestinationHolds) {
  struct Case {
    std::string mode;
    std::size_t existing;    // bytes already in the destination
    std::string range_sent;  // exact Range header the server must see
    std::uint64_t total;     // in the progress events
  };
  // A total of 0 stands for a size the server did not give. The modes differ in how the response
  // describes its body, while the finished file must be the same for all of them.
  const std::vector<Case> cases = {
      {"ok", 0, "", kSize},  // nothing there: no Range, created
      {"ok", 1000, "bytes=1000-", kSize},
      {"star", 1000, "bytes=1000-", 0},        // the server does not know the size
      {"nolength", 0, "", 0},                  // no length header at all
      {"ignore", 1000, "bytes=1000-", kSize},  // 200 to a range: started over
  };
  for (const auto& c : cases) {
    if (c.existing > 0) {
      // The bytes on disk are a true prefix of the served file, so appending from offset 1000
      // gives exactly the whole pattern.
      write_file(archive(), pattern(kSize, 5).substr(0, c.existing));
    } else {
      // The round before left a complete archive here. Cutting it to an empty file makes this
      // round start from zero, and an empty file must lead to a request without a Range header.
      write_file(archive(), "");
    }
    // Both logs still hold the earlier rounds, so these counts serve as the index of this round's
    // first event and first request.
    const std::size_t progress_before = host.events("download-progress").size();
    const std::size_t heads_before = server.request_heads().size();
    EXPECT_EQ(start("/" + c.mode + "/client.zip"), Json::parse(R"({"success":true,"paused":false})")) << c.mode;
    EXPECT_EQ(read_file(archive()), pattern(kSize, 5)) << c.mode;
    EXPECT_EQ(header_value(server.request_heads().at(heads_before), "range"), c.range_sent) << c.mode;
    const auto progress = host.events("download-progress");
    ASSERT_GT(progress.size(), progress_before) << c.mode;  // the slow body takes about 0.9 s
    const Json& first = progress[progress_before];
    EXPECT_EQ(first["total"], c.total) << c.mode;
    // Progress counts the bytes already on disk: with 1000 there, the first report must be above
    // 1000. In "ignore" mode the file is started over, so it need only be above 0.
    EXPECT_GT(first["downloaded"].get<std::uint64_t>(), c.mode == "ignore" ? 0 : c.existing) << c.mode;
    // Percent and remaining time cannot be worked out without a total, so both must be reported as
    // 0.
    if (c.total == 0) {
      EXPECT_EQ(first["percent"], 0.0);
      EXPECT_EQ(first["remaining"], 0.0);
    } else {
      EXPECT_GT(first["remaining"].get<double>(), 0.0);
    }
    EXPECT_EQ(host.events("download-complete").back(), Json({{"path", archive().string()}}));
  }
}

TEST_F(ArchiveDownload, ASignedLinksQueryIsNoPartOfTheFileName) {
  const std::string whole = pattern(kSize, 5);
  server.put("client.zip?token=abc", whole);
  EXPECT_EQ(start("/ok/client.zip?token=abc"), Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(read_file(archive()), whole);
  EXPECT_EQ(host.events("download-complete").back(), Json({{"path", archive().string()}}));
  // The prefix search would also find a name that still carried the query, so a single entry
  // proves that none was left behind.
  EXPECT_EQ(entries_named(home.path(), "client.zip"), std::vector<std::string>{"client.zip"});

  // What an older launcher left under the name with the query (and another
  // token) is continued under the name itself, the largest of them.
  fs::remove(archive());
  // Two leftovers of 1000 and 500 bytes compete; the Range of "bytes=1000-" below shows that the
  // larger one was continued.
  write_file(home.path() / "client.zip?token=old", whole.substr(0, 1000));
  write_file(home.path() / "client.zip#older", whole.substr(0, 500));
  // This name shares the prefix, but "client.zip" is followed by "p" rather than "?" or "#", so it
  // belongs to another file and must stay untouched.
  write_file(home.path() / "client.zipper?x", "not this one");
  const std::size_t heads_before = server.request_heads().size();
  EXPECT_EQ(start("/ok/client.zip?token=abc", "resume_download"), Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(header_value(server.request_heads().at(heads_before), "range"), "bytes=1000-");
  EXPECT_EQ(read_file(archive()), whole);
  // The leftover that was continued no longer exists under its old name, while the smaller one and
  // the unrelated file remain.
  EXPECT_EQ(entries_named(home.path(), "client.zip"),
            (std::vector<std::string>{"client.zip", "client.zip#older", "client.zipper?x"}));
}

TEST_F(ArchiveDownload, RangeNotSatisfiableIsCompleteOnlyAtTheFullSize) {
  // With all kSize bytes present nothing is left to ask for, so a 416 answer counts as success and
  // still emits the completion event.
  write_file(archive(), pattern(kSize, 5));
  EXPECT_EQ(start("/416/client.zip", "resume_download"), Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(host.events("download-complete").size(), 1u);

  // Ten bytes too many cannot be the finished archive. The same 416 is now an error, and the file
  // keeps its length.
  write_file(archive(), pattern(kSize + 10, 5));
  EXPECT_EQ(start("/416/client.zip"), Json({{"error", "Ошибка загрузки: HTTP 416 Range Not Satisfiable"}}));
  EXPECT_EQ(fs::file_size(archive()), kSize + 10);
  // The count stays at 1 from the first download, so the failed call added no completion event.
  EXPECT_EQ(host.events("download-complete").size(), 1u);

  // Success without the rest of the file is no reason to throw away the start.
  write_file(archive(), pattern(1000, 5));
  EXPECT_EQ(start("/204/client.zip"), Json({{"error", "Ошибка загрузки: сервер прислал не ту часть файла"}}));
  EXPECT_EQ(read_file(archive()), pattern(1000, 5));
  EXPECT_EQ(host.events("download-complete").size(), 1u);
}

TEST_F(ArchiveDownload, APartialAnswerIsAppendedOnlyWhereItProvesToStart) {
  struct Case {
    std::string mode;
    std::size_t existing;  // bytes already in the destination; 0: no file
  };
  const std::vector<Case> cases = {
      {"206-bare", 1000},     // nothing says where the part starts
      {"206-garbled", 1000},  // a content-range that cannot be read
      {"206-whole", 1000},    // a part from 0, not from our end
      {"206-whole", 0},       // a part of a file we asked for whole
  };
  for (const auto& c : cases) {
    // The file is removed rather than emptied, because the last case checks that a refused part
    // does not even create the destination.
    fs::remove(archive());
    if (c.existing > 0) write_file(archive(), pattern(c.existing, 5));
    EXPECT_EQ(start("/" + c.mode + "/client.zip"),
              Json({{"error", "Ошибка загрузки: сервер прислал не ту часть файла"}}))
        << c.mode << " " << c.existing;
    if (c.existing > 0) {
      // A refused part must leave the earlier bytes exactly as they were, so a later resume can
      // still use them.
      EXPECT_EQ(read_file(archive()), pattern(c.existing, 5)) << c.mode;
    } else {
      EXPECT_FALSE(fs::exists(archive())) << c.mode;
    }
  }
  EXPECT_TRUE(host.events("download-complete").empty());
}

TEST_F(ArchiveDownload, ASecondDownloadIntoTheSameFileIsRefused) {
  // The body follows its head 600 ms later: meanwhile the first download
  // holds the destination.
  const int first =
      host.start_call("start_download", {{"url", server.url("/gap/client.zip")}, {"destDir", home.path().string()}});
  // Waits up to 3 s (300 turns of 10 ms) for the first request to reach the server. Without this
  // the second call could run before the first had claimed the file.
  for (int i = 0; i < 300 && server.request_heads().empty(); ++i) std::this_thread::sleep_for(10ms);
  // The refusal must arrive while the first body is still held back, which is what the 600 ms gap
  // is for.
  EXPECT_EQ(start("/gap/client.zip"), Json({{"error", "Загрузка в этот файл уже идёт"}}));
  // The same file, named another way.
  EXPECT_EQ(host.call("resume_download",
                      {{"url", server.url("/ok/client.zip")}, {"destDir", (home.path() / ".").string()}})["answer"],
            Json({{"error", "Загрузка в этот файл уже идёт"}}));
  EXPECT_EQ(host.wait_answer(first)["answer"], Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(read_file(archive()), pattern(kSize, 5));
  // One request in the log means both refused calls were turned away before they contacted the
  // server.
  EXPECT_EQ(server.request_heads().size(), 1u);
  // Once the first has ended the destination is free again.
  EXPECT_EQ(start("/416/client.zip", "resume_download"), Json::parse(R"({"success":true,"paused":false})"));
}

TEST_F(ArchiveDownload, ADigestIsCheckedOverTheWholeFile) {
  const std::string whole = pattern(kSize, 5);
  const std::string right = sha256_hex(whole);
  const std::string damaged = "Архив повреждён: контрольная сумма не совпала, файл удалён";
  struct Case {
    const char* what;
    std::string mode;
    std::string existing;  // what the destination holds before
    std::string sha256;
    bool matches;
  };
  // A digest in upper-case digits must match too. The cast to unsigned char is needed because
  // toupper is undefined for negative char values.
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string foreign_start = whole.substr(0, 1000);
  // One flipped bit at offset 500 keeps the length at 1000, so the download resumes normally and
  // only the digest over the whole file can reveal the damage.
  foreign_start[500] ^= 1;
  const std::vector<Case> cases = {
      {"whole, matching", "fast", "", right, true},
      {"upper-case digits", "fast", "", upper, true},
      {"another file's digest", "fast", "", sha256_hex("other"), false},
      // The first body is damaged: one mismatch fails, the archive is not fetched twice.
      {"damaged on the way", "corrupt1", "", right, false},
      // The bytes on disk are hashed first.
      {"continued", "fast", whole.substr(0, 1000), right, true},
      {"continued from damaged bytes", "fast", foreign_start, right, false},
      {"continued after breaks", "flaky", whole.substr(0, 1000), right, true},
      {"complete already", "416", whole, right, true},
  };
  for (const auto& c : cases) {
    // For cases with no earlier bytes this writes an empty file, which also clears whatever the
    // previous case left.
    write_file(archive(), c.existing);
    const std::size_t completions = host.events("download-complete").size();
    const std::size_t heads = server.request_heads().size();
    const Json answer = host.call("start_download", {{"url", server.url("/" + c.mode + "/client.zip")},
                                                     {"destDir", home.path().string()},
                                                     {"sha256", c.sha256}})["answer"];
    if (c.matches) {
      EXPECT_EQ(answer, Json::parse(R"({"success":true,"paused":false})")) << c.what;
      EXPECT_EQ(read_file(archive()), whole) << c.what;
      EXPECT_EQ(host.events("download-complete").size(), completions + 1) << c.what;
    } else {
      // On a mismatch the file is deleted, no completion is reported and exactly one request was
      // made, so a bad digest does not trigger a retry.
      EXPECT_EQ(answer, Json({{"error", damaged}})) << c.what;
      EXPECT_FALSE(fs::exists(archive())) << c.what;
      EXPECT_EQ(host.events("download-complete").size(), completions) << c.what;
      EXPECT_EQ(server.request_heads().size(), heads + 1) << c.what;
    }
  }
}

TEST_F(ArchiveDownload, APausedDownloadResumedLaterStillChecksOut) {
  const Json args = {{"url", server.url("/ok/client.zip")},
                     {"destDir", home.path().string()},
                     {"sha256", sha256_hex(pattern(kSize, 5))}};
  const int id = host.start_call("start_download", args);
  // Waits until progress shows that bytes are arriving, so the pause lands in the middle of the
  // body.
  for (int i = 0; i < 300 && host.events("download-progress").empty(); ++i) {
    host.call("get_launcher_version");
    std::this_thread::sleep_for(10ms);
  }
  host.call("pause_download");
  EXPECT_EQ(host.wait_answer(id)["answer"], Json::parse(R"({"success":true,"paused":true})"));
  const auto partial = fs::file_size(archive());
  // The rest of the test needs an unfinished file: with all kSize bytes present there would be
  // nothing to resume.
  ASSERT_LT(partial, kSize);
  // The same arguments are sent again, digest included, so the check covers the bytes from before
  // the pause together with those fetched after it.
  EXPECT_EQ(host.call("resume_download", args)["answer"], Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(header_value(server.request_heads().back(), "range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(read_file(archive()), pattern(kSize, 5));
  EXPECT_EQ(host.events("download-complete").size(), 1u);
}

TEST_F(ArchiveDownload, ANameWithBlanksIsRequestedEscapedAndSavedAsNamed) {
  // The server knows the file under its escaped name, while the launcher is given blanks in the
  // URL and must save with blanks on disk.
  server.put("Emberfall%20Client.zip", pattern(kSize, 5));
  EXPECT_EQ(start("/fast/Emberfall Client.zip"), Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(read_file(home.path() / "Emberfall Client.zip"), pattern(kSize, 5));
  EXPECT_TRUE(server.request_heads().back().starts_with("GET /fast/Emberfall%20Client.zip HTTP/1.1\r\n"));
}

TEST_F(ArchiveDownload, PauseLeavesAPartialFileThatResumeCompletes) {
  EXPECT_EQ(host.call("pause_download")["answer"]["paused"], true);  // before the call: no effect
  const int id =
      host.start_call("start_download", {{"url", server.url("/ok/client.zip")}, {"destDir", home.path().string()}});
  for (int i = 0; i < 300 && host.events("download-progress").empty(); ++i) {
    host.call("get_launcher_version");  // collects the lines before its answer
    std::this_thread::sleep_for(10ms);
  }
  host.call("pause_download");
  EXPECT_EQ(host.wait_answer(id)["answer"], Json::parse(R"({"success":true,"paused":true})"));
  const auto partial = fs::file_size(archive());
  EXPECT_GT(partial, 0u);
  // A size strictly between 0 and kSize proves that the pause took effect partway and kept the
  // bytes already received.
  EXPECT_LT(partial, kSize);
  EXPECT_TRUE(host.events("download-complete").empty());

  EXPECT_EQ(start("/ok/client.zip", "resume_download"), Json::parse(R"({"success":true,"paused":false})"));
  // The resumed request must start at the exact length on disk: a partial file of 5000 bytes asks
  // for "bytes=5000-".
  EXPECT_EQ(header_value(server.request_heads().back(), "range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(read_file(archive()), pattern(kSize, 5));
}

TEST_F(ArchiveDownload, FailuresAnswerTheirText) {
  write_file(home.path() / "kept.zip", "");
  struct Case {
    std::string url_path;
    std::string error;
  };
  // "/ok/" has an empty last segment, so the destination becomes the folder itself and opening it
  // fails with the system's own error. ".." and "a:b" are refused as file names, and the message
  // repeats the full URL.
  const std::vector<Case> cases = {
      {"/404/client.zip", "Ошибка загрузки: HTTP 404 Not Found"},
      {"/break/client.zip", "request or response body error"},
      {"/ok/", "Is a directory (os error 21)"},
      {"/ok/..", "Недопустимое имя файла в адресе загрузки: " + server.url("/ok/..")},
      {"/ok/a:b", "Недопустимое имя файла в адресе загрузки: " + server.url("/ok/a:b")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start(c.url_path), Json({{"error", c.error}})) << c.url_path;
  }
  // A dangling link the player left at the name: its target is not created.
  fs::create_directories(home.path() / "unmounted");
  // The link's folder exists but its target file does not, so a plain create through the link
  // would succeed and put the archive somewhere else. The download must fail instead.
  fs::create_symlink(home.path() / "unmounted" / "client.zip", home.path() / "linked.zip");
  server.put("linked.zip", "x");
  EXPECT_EQ(start("/ok/linked.zip"), Json({{"error", "No such file or directory (os error 2)"}}));
  EXPECT_FALSE(fs::exists(home.path() / "unmounted" / "client.zip"));
  // A 404 page is not saved as the archive; a broken body keeps what came.
  EXPECT_LT(fs::file_size(archive()), kSize);
  EXPECT_TRUE(host.events("download-complete").empty());
  // The folder in the way is no partial file to resume from.
  for (const auto& head : server.request_heads()) {
    // The blank after "/ok/" ends the request path, so requests such as "/ok/linked.zip" do not
    // match.
    if (head.starts_with("GET /ok/ ")) {
      EXPECT_EQ(header_value(head, "range"), "") << head;
    }
  }
}

TEST_F(ArchiveDownload, ProgressCountsFromTheResponseHead) {
  // The body follows the head after 600 ms: that wait belongs to the first
  // report's interval (half of it allowed for a loaded machine taking the
  // head late). A destDir ending in "/" names the same file.
  EXPECT_EQ(host.call("start_download",
                      {{"url", server.url("/gap/client.zip")}, {"destDir", home.path().string() + "/"}})["answer"],
            Json::parse(R"({"success":true,"paused":false})"));
  EXPECT_EQ(read_file(archive()), pattern(kSize, 5));
  const auto progress = host.events("download-progress");
  // Stops the test here when no event came, since the lines below index the first one.
  ASSERT_FALSE(progress.empty());
  const double first = progress[0]["downloaded"].get<double>();
  EXPECT_GT(first, 0.0);
  // Speed is bytes over elapsed time, so counting at least 0.3 s of the wait caps it: a first
  // report of 60,000 bytes may show at most 200,000 per second. A clock started at the first body
  // byte would give a much higher figure.
  EXPECT_LE(progress[0]["speed"].get<double>(), first / 0.3);
  EXPECT_EQ(host.events("download-complete").back(), Json({{"path", archive().string()}}));
}

TEST(FileNameFromUrl, TakesThePathsLastSegmentVerbatim) {
  // The query and fragment are cut off before the last slash is looked for, so
  // "b.zip?next=/c/d.zip#e/f" gives "b.zip" and not "f". Percent escapes stay as written.
  const std::pair<const char*, const char*> named[] = {
      {"https://x.ru/a/client%20v2.zip?x=1", "client%20v2.zip"},
      {"https://x.ru/a/Emberfall-Client.zip?token=abc", "Emberfall-Client.zip"},
      {"https://x.ru/a/b.zip#part", "b.zip"},
      {"https://x.ru/a/b.zip?next=/c/d.zip#e/f", "b.zip"},
      {"https://x.ru/a/b%3F.zip", "b%3F.zip"},
      {"plain", "plain"},
      {"plain?x=1", "plain"},
      {"https://x.ru/", ""},
      {"https://x.ru/?token=abc", ""},
  };
  for (const auto& [url, name] : named) EXPECT_EQ(file_name_from_url(url), name) << url;
  // Refused names give no value at all, unlike a URL ending in "/", which gives an empty name. Dot
  // names, backslashes and colons are refused, also when a query or fragment follows.
  for (const char* refused : {"https://x.ru/..", "https://x.ru/.", "https://x.ru/a\\..\\b", "https://x.ru/C:x",
                              "https://x.ru/..?x=1", "https://x.ru/a:b#c"}) {
    EXPECT_FALSE(file_name_from_url(refused).has_value()) << refused;
  }
}

TEST(ContentRangeTotal, ParsesTheSizeAfterTheLastSlash) {
  // An unknown size and an unreadable one both come back as 0. A leading plus sign is accepted,
  // but any other character beside the digits spoils the number.
  EXPECT_EQ(webapi::content_range_total("bytes 0-9/10"), 10u);
  EXPECT_EQ(webapi::content_range_total("bytes 0-9/+10"), 10u);
  EXPECT_EQ(webapi::content_range_total("bytes 0-9/*"), 0u);
  EXPECT_EQ(webapi::content_range_total("bytes 0-9/1x"), 0u);
  EXPECT_EQ(webapi::content_range_total("bytes 0-9/10\x01"), 0u);
}

TEST(ContentRangeParse, TakesOnlyAWholeRangeOfAKnownSize) {
  EXPECT_EQ(webapi::parse_content_range("bytes 4096-8191/10000"),
            (webapi::ContentRange{.first = 4096, .last = 8191, .total = 10000}));
  // Offsets count from 0 and the last one is inclusive, so "0-10/10" is out of bounds: the last
  // byte of ten is 9. Reversed or open ranges, an unknown size, another unit and trailing
  // characters are refused as well.
  for (const char* refused : {"bytes 0-9/*", "bytes */10", "bytes 9-0/10", "bytes 0-10/10", "bytes 0-/10",
                              "bytes -9/10", "items 0-9/10", "bytes 0-9", "bytes 0-9/10x"}) {
    EXPECT_EQ(webapi::parse_content_range(refused), std::nullopt) << refused;
  }
}

// With two runtime workers, five throttled downloads leave room for others.
TEST(ArchiveDownloadLoad, ThrottledDownloadsDoNotHoldUpOtherCommands) {
  TempDir home;
  ContentServer server;
  server.put("a.zip", pattern(3'000'000));
  HeadlessProcess host({.config_home = home.path(), .args = {"--workers", "2", "--origin", server.url("")}});
  // The limit is saved before the downloads start and keeps them running long enough for the
  // status call to overtake them.
  host.call("save_settings", {{"downloadSpeedLimit", 300'000}});
  std::vector<int> downloads;
  for (int i = 0; i < 5; ++i) {
    // Separate folders are needed because a second download into the same file is refused.
    const auto dir = home.path() / std::to_string(i);
    fs::create_directories(dir);
    downloads.push_back(
        host.start_call("start_download", {{"url", server.url("/fast/a.zip")}, {"destDir", dir.string()}}));
  }
  // Counts progress events from all downloads together, so it shows that work is under way without
  // proving that all five have reported.
  for (int i = 0; i < 300 && host.events("download-progress").size() < 5; ++i) {
    host.call("get_launcher_version");
    std::this_thread::sleep_for(10ms);
  }
  const int status = host.start_call("get_server_status");
  // The status answer (the fallback: the origin serves 404 pages) comes
  // while all five are still under way.
  for (;;) {
    auto line = host.read_line(15s);
    ASSERT_TRUE(line.has_value());
    // Events carry no id and are skipped. The first line with an id must answer the status call; a
    // download that had already ended would show its own id here and fail the check.
    if (!line->contains("id")) continue;
    EXPECT_EQ((*line)["id"], status);
    EXPECT_EQ((*line)["answer"]["realms"][0]["name"], "Тарвен");
    break;
  }
  // One pause command stops all five downloads, and each of them must then answer as paused rather
  // than finished.
  host.call("pause_download");
  for (int id : downloads) EXPECT_EQ(host.wait_answer(id)["answer"]["paused"], true);
}

}  // namespace
}  // namespace launcher::test
