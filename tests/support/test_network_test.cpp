// The test network itself: nginx reached through the relay over each origin,
// the round trip and the rate it adds, and the stalls, cuts and corruption it
// makes on command. Needs root; skips without network namespaces.

#include "tests/support/test_network_start.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/body_corrupter.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 1 MiB is more than ten times the 100,000-byte cut point and sixteen times the 64 KiB burst, so
// cuts land inside the body and the rate limit has most of the transfer to act on.
constexpr std::size_t kFileSize = 1024 * 1024;

// Fixed pseudo-random content: the index is multiplied by a large odd number and the low byte of
// the product shifted right by 13 is kept. The first bytes are 0, 187, 119, so neighbours differ
// and a piece delivered at the wrong offset shows up in a comparison, which a constant fill would
// hide.
std::string file_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

// What one request gave. head_bytes counts the status line, the header lines and the blank line,
// so over plain HTTP/1.1 head_bytes plus body.size() is the number of response bytes that reached
// curl; the cut test relies on that sum.
struct Response {
  CURLcode code = CURLE_OK;
  long status = 0;
  long version = 0;
  std::uint64_t head_bytes = 0;
  std::string body;
  Clock::duration took{};
};

// One curl handle: requests through it reuse its connection.
class Client {
 public:
  // Options set here stay on the handle for all later requests; get() sets just what changes from
  // one request to the next.
  explicit Client(const TestNetwork& net) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_CAINFO, net.ca_file().c_str());
    // Proxy variables in the environment would send requests past the relay, and nothing measured
    // here would hold.
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    // HTTP/2 is offered over TLS alone, so plain http requests stay on HTTP/1.1 and the https
    // origins settle the version in the handshake.
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::on_body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::on_head);
  }
  // The destructor frees the handle, so a copy would free it a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { curl_easy_cleanup(curl_); }

  // Blocks until the transfer ends. A failed transfer is no exception: code holds the error and
  // body what had arrived by then, which the cut test inspects.
  Response get(const std::string& url, const std::vector<std::string>& headers = {}, bool head_only = false) {
    Response response;
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    // Written on each call in both directions: the handle remembers a HEAD, and the GET that
    // follows it would otherwise fetch no body.
    curl_easy_setopt(curl_, CURLOPT_NOBODY, head_only ? 1L : 0L);
    // Both pointers lead to a local, so they are good for this perform alone; the next call
    // replaces them before it uses the handle.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &response);
    const auto start = Clock::now();
    response.code = curl_easy_perform(curl_);
    response.took = Clock::now() - start;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_getinfo(curl_, CURLINFO_HTTP_VERSION, &response.version);
    // curl keeps the pointer and does not copy the list, so the list is taken off the handle
    // before it is freed.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return response;
  }

 private:
  // Any return value other than the number of bytes offered makes curl abort the transfer with a
  // write error.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* to) {
    static_cast<Response*>(to)->body.append(data, size * count);
    return size * count;
  }
  static std::size_t on_head(char*, std::size_t size, std::size_t count, void* to) {
    static_cast<Response*>(to)->head_bytes += size * count;
    return size * count;
  }

  CURL* curl_;
};

// Each test gets its own folder holding file.bin. net_ is declared last and so destroyed first:
// the network is gone before the folder it serves is removed.
class TestNetworkTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so file_ is already filled although it is
  // declared further down.
  TestNetworkTest() { write_file(www_ / "file.bin", file_); }

  // Leaves net_ empty when the test has to end: skipped without namespaces,
  // failed on any other set-up fault.
  void start(std::chrono::milliseconds rtt = 0ms, std::uint64_t rate = 0) {
    net_ = start_test_network({.www = www_.path(), .rtt = rtt, .rate_bits_per_second = rate});
  }

  std::string url(const std::string& origin) const { return origin + "/file.bin"; }

  TempDir www_;
  const std::string file_ = file_bytes(kFileSize);
  std::unique_ptr<TestNetwork> net_;
};

TEST_F(TestNetworkTest, EveryOriginServesTheFileAndTheLogShowsEachRequest) {
  start();
  if (!net_) return;
  auto* net = net_.get();
  // The version is checked at both ends: as curl's constant on the client and as nginx's text in
  // the log.
  struct Case {
    std::string origin;
    long curl_version;
    std::string logged_protocol;
  };
  const Case cases[] = {
      {net->http_origin(), CURL_HTTP_VERSION_1_1, "HTTP/1.1"},
      {net->https_origin(), CURL_HTTP_VERSION_2_0, "HTTP/2.0"},
      {net->https_h1_origin(), CURL_HTTP_VERSION_1_1, "HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // A new client per origin, so no connection or negotiated version carries over from the case
    // before.
    Client client(*net);
    const auto got = client.get(url(c.origin));
    ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.version, c.curl_version);
    EXPECT_TRUE(got.body == file_);
  }
  const auto log = net->access_log(std::size(cases));
  ASSERT_EQ(log.size(), std::size(cases));
  // Entries are matched to cases by position. That works because each request has finished before
  // the next one starts.
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, "GET");
    EXPECT_EQ(log[i].uri, "/file.bin");
    EXPECT_EQ(log[i].status, 200);
    EXPECT_EQ(log[i].body_bytes, kFileSize);
    EXPECT_EQ(log[i].protocol, cases[i].logged_protocol);
  }
}

TEST_F(TestNetworkTest, EachRoundTripOnAnOpenConnectionTakesAtLeastTheRtt) {
  start(80ms);
  if (!net_) return;
  auto* net = net_.get();
  Client client(*net);
  // This request pays for opening the connection. The two timed ones after it then measure a round
  // trip on a connection already open.
  ASSERT_EQ(client.get(url(net->http_origin()), {"Range: bytes=0-0"}).code, CURLE_OK);
  const auto at_start = client.get(url(net->http_origin()), {"Range: bytes=0-0"});
  net->set_rtt(240ms);
  const auto changed = client.get(url(net->http_origin()), {"Range: bytes=0-0"});
  ASSERT_EQ(changed.code, CURLE_OK);
  // A reconnect would add round trips of its own, and the lower bounds below could pass without
  // the delay being right.
  EXPECT_EQ(net->connections(), 1u) << "the requests were meant to share one connection";
  // Lower bounds only: a slow machine takes longer, never shorter.
  EXPECT_GE(at_start.took, 80ms);
  EXPECT_GE(changed.took, 240ms);
}

TEST_F(TestNetworkTest, TheRateLimitHoldsATransferBack) {
  // 8,000,000 bits are 1,000,000 bytes a second. Without the 65,536 burst bytes, 983,040 remain,
  // or about 0.98 s, so the 750 ms bound below leaves a wide margin.
  start(0ms, 8'000'000);
  if (!net_) return;
  auto* net = net_.get();
  Client client(*net);
  const auto got = client.get(url(net->http_origin()));
  ASSERT_EQ(got.code, CURLE_OK);
  // 1 MiB at 8 Mbit/s is 1.05 s; the burst lets the first 64 KiB through.
  EXPECT_GE(got.took, 750ms);
  EXPECT_TRUE(got.body == file_);
}

TEST_F(TestNetworkTest, AStallHoldsDataBackThenLetsItThrough) {
  start();
  if (!net_) return;
  auto* net = net_.get();
  Client client(*net);
  // The stall is set before the client takes its start time, so a little of it may have passed by
  // then. The bound of 450 ms instead of 500 allows for that.
  net->stall(500ms);
  const auto got = client.get(url(net->http_origin()));
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_GE(got.took, 450ms);
  EXPECT_TRUE(got.body == file_);
}

TEST_F(TestNetworkTest, CutsResetConnectionsAtTheByteCount) {
  // Counts response bytes, head included, so the body received is shorter than this by the size of
  // the head.
  constexpr std::uint64_t kCutAt = 100'000;
  struct Case {
    std::string name;
    std::function<void(TestNetwork&)> arrange;
    std::vector<bool> cut;  // per fetch in turn, each on a new connection
  };
  const Case cases[] = {
      {"cut_after twice", [](TestNetwork& net) { net.cut_after(kCutAt, 2); }, {true, true, false}},
      {"cut_every", [](TestNetwork& net) { net.cut_every(kCutAt); }, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new network for each case: connection counts and cuts left over from the previous case
    // would spoil this one.
    start();
    if (!net_) return;
    auto* net = net_.get();
    c.arrange(*net);
    for (const bool cut : c.cut) {
      // Built inside the loop so that each fetch opens a connection of its own and the byte count
      // towards the cut starts at zero.
      Client client(*net);
      const auto got = client.get(url(net->http_origin()));
      if (cut) {
        EXPECT_NE(got.code, CURLE_OK);
        EXPECT_EQ(got.head_bytes + got.body.size(), kCutAt);
        // What came before the reset must be an unaltered beginning of the file.
        EXPECT_TRUE(file_.starts_with(got.body));
      } else {
        EXPECT_EQ(got.code, CURLE_OK);
        EXPECT_TRUE(got.body == file_);
      }
    }
    // One connection per fetch also shows that curl did not quietly retry after a reset.
    EXPECT_EQ(net->connections(), c.cut.size());
  }
}

TEST_F(TestNetworkTest, CutResetsAnOpenConnectionAtOnce) {
  start();
  if (!net_) return;
  auto* net = net_.get();
  // Held long enough that only the cut can end the transfer in time.
  net->stall(20s);
  Response got;
  // get() blocks, so it needs its own thread while this one makes the cut.
  std::thread fetch([&] {
    Client client(*net);
    got = client.get(url(net->https_origin()));
  });
  // Waits up to 5 s (500 times 10 ms) for the relay to count the connection; a cut made earlier
  // would find nothing to reset.
  for (int i = 0; i < 500 && net->connections() == 0; ++i) std::this_thread::sleep_for(10ms);
  net->cut();
  // got is written by the other thread, so it may be read only after the join.
  fetch.join();
  EXPECT_NE(got.code, CURLE_OK);
}

TEST_F(TestNetworkTest, RangeRequestsReachNginxThroughTheRelay) {
  start();
  if (!net_) return;
  auto* net = net_.get();
  struct Case {
    std::vector<std::string> headers;
    long status;
    std::string body;
    std::string logged_if_range;
  };
  // Range ends are inclusive: 1000-1999 is 1000 bytes, the same as substr(1000, 1000).
  const Case cases[] = {
      {{"Range: bytes=1000-1999"}, 206, file_.substr(1000, 1000), ""},
      // A validator that does not match: nginx sends the whole file instead.
      {{"Range: bytes=1000-1999", "If-Range: \"stale\""}, 200, file_, "\"stale\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Client client(*net);
    const auto got = client.get(url(net->https_origin()), c.headers);
    ASSERT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(got.body == c.body);
    // Both cases share one network and its log keeps growing, so case i expects i + 1 entries and
    // looks at the last.
    const auto log = net->access_log(i + 1);
    ASSERT_EQ(log.size(), i + 1);
    EXPECT_EQ(log.back().status, c.status);
    EXPECT_EQ(log.back().range, "bytes=1000-1999");
    EXPECT_EQ(log.back().if_range, c.logged_if_range);
    EXPECT_EQ(log.back().body_bytes, c.body.size());
  }
}

TEST_F(TestNetworkTest, CorruptBodyFlipsOneByteOfTheNextBodyOnly) {
  start();
  if (!net_) return;
  auto* net = net_.get();
  net->corrupt_body(1);
  Client client(*net);
  // A HEAD answer has no body: the flip must land in the GET after it.
  ASSERT_EQ(client.get(url(net->http_origin()), {}, true).code, CURLE_OK);
  const auto corrupted = client.get(url(net->http_origin()));
  const auto intact = client.get(url(net->http_origin()));
  ASSERT_EQ(corrupted.code, CURLE_OK);
  ASSERT_EQ(corrupted.body.size(), file_.size());
  // Collecting all differing positions proves two things at once: the byte at the expected offset
  // changed, and no other did.
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < file_.size(); ++i) {
    if (corrupted.body[i] != file_[i]) differing.push_back(i);
  }
  EXPECT_EQ(differing, std::vector<std::size_t>{BodyCorrupter::kFlipOffset});
  EXPECT_TRUE(intact.body == file_);
  // All three requests went over one connection, so the flip was spent on one body and not
  // repeated for the next on the same connection.
  EXPECT_EQ(net->connections(), 1u);
}

}  // namespace
}  // namespace launcher::test
