// The HTTP layer against servers started here on 127.0.0.1: every failure
// kind with its text, redirects, TLS, URL escaping and the piece-by-piece body.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <tuple>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "launcher/webapi/fetch_json.h"
#include "launcher/webapi/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/webapi/loopback_servers.h"
#include "tests/webapi/net_fixture.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Port 0 in the bind lets the kernel pick a free port, getsockname reads it back, and closing the
// socket leaves nobody listening there. A connection to it is then refused at once, with no
// timeout to wait for.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Builds a complete reply with a matching Content-Length, so the connection can carry another
// request afterwards. Each line in extra_headers must bring its own line end, since the blank line
// that closes the head comes straight after them.
std::string response(std::string_view status, std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

// Takes what stands between the first two spaces: "GET /a HTTP/1.1" gives "/a".
std::string request_path(const std::string& head) {
  const auto start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// The result is false whether or not the send worked: to RawServer that means the connection is
// finished, so the client sees the end of the stream after these bytes.
bool send_and_close(int fd, std::string_view bytes) {
  RawServer::send_all(fd, bytes);
  return false;
}

// A chunked body whose chunks hold the bytes `part` makes, `size` in all,
// followed by `trailer` repeated to `trailer_size` bytes.
bool send_chunked(int fd, const std::function<std::string(std::size_t at, std::size_t length)>& part, std::size_t size,
                  std::string_view trailer = "", std::size_t trailer_size = 0) {
  // The body is made one chunk at a time, so a 64 MiB document never has to exist whole on the
  // server side.
  constexpr std::size_t kChunk = 1024 * 1024;
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
  for (std::size_t at = 0; at < size; at += kChunk) {
    // The last chunk takes the remainder: 64 MiB + 1024 bytes goes out as 64 full chunks and one
    // of 1024.
    const std::size_t length = std::min(kChunk, size - at);
    std::ostringstream chunk_head;
    // Chunk sizes are hexadecimal on the wire: 1 MiB is written as 100000.
    chunk_head << std::hex << length << "\r\n";
    if (!RawServer::send_all(fd, chunk_head.str()) || !RawServer::send_all(fd, part(at, length)) ||
        !RawServer::send_all(fd, "\r\n")) {
      return false;
    }
  }
  // The zero-length chunk ends the body, but the message lasts until the blank line, and trailers
  // go between the two.
  if (!RawServer::send_all(fd, "0\r\n")) return false;
  // Whole trailers are sent until trailer_size is reached, so the total can run over by part of
  // one. A non-zero trailer_size needs a non-empty trailer, or sent would never advance.
  for (std::size_t sent = 0; sent < trailer_size; sent += trailer.size()) {
    if (!RawServer::send_all(fd, trailer)) return false;
  }
  return RawServer::send_all(fd, "\r\n");
}

// What the raw server does per request path.
bool scripted(int fd, const std::string& head, RawServer& server) {
  // Returning true keeps the connection open for the next request, false closes it. Passing on the
  // result of send_all therefore also ends connections whose client has gone.
  const std::string path = request_path(head);
  // Replies that are not HTTP: a bare body, a status of four digits, noise.
  if (path == "/bare") return send_and_close(fd, R"({"ok":true})");
  if (path == "/four-digits") return send_and_close(fd, response("2000 OK", "{}"));
  // The sv suffix keeps the length of the literal; as a plain C string it would stop at the zero
  // byte in the middle.
  if (path == "/noise") return send_and_close(fd, "\x16\x03\x01\0\x05junk\r\n\r\n"sv);
  if (path == "/to-bare") return RawServer::send_all(fd, response("302 Found", "", "Location: /bare\r\n"));
  // A valid document a little longer than any we take.
  if (path == "/too-long") {
    // The text is one long JSON string: the very first and very last bytes become quotes and the
    // rest are letters. It parses, so its length is the reason it can be turned down.
    constexpr std::size_t kLength = 64 * 1024 * 1024 + 1024;
    return send_chunked(
        fd,
        [](std::size_t at, std::size_t length) {
          std::string text(length, 'a');
          if (at == 0) text.front() = '"';
          if (at + length == kLength) text.back() = '"';
          return text;
        },
        kLength);
  }
  // The part function ignores its arguments, so the size must be exactly the 11 bytes of its text.
  // Each trailer is 63 bytes, which makes 16,645 of them to pass 1 MiB after a body that is itself
  // complete.
  if (path == "/endless-trailers") {
    return send_chunked(
        fd, [](std::size_t, std::size_t) { return std::string(R"({"ok":true})"); }, 11,
        "X-Trailer: " + std::string(50, 't') + "\r\n", 1024 * 1024);
  }
  if (path == "/close") return false;
  // Nothing is sent for 10 s. The pause ends early when the server is being destroyed, so a test
  // need not sit it out.
  if (path == "/silent") {
    server.pause_for(10s);
    return false;
  }
  // Announces 100 bytes, sends 5 and closes: the head is fine and the failure falls in the body.
  if (path == "/broken") {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
    return false;
  }
  // The same 5 of 100 bytes, but the connection stays open, so the client has to give up by its
  // own clock.
  if (path == "/stalls") {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
    server.pause_for(10s);
    return false;
  }
  if (path == "/html404") return RawServer::send_all(fd, response("404 Not Found", "<html>missing</html>"));
  if (path == "/json500") return RawServer::send_all(fd, response("500 Internal Server Error", R"({"realms":[]})"));
  if (path == "/null") return RawServer::send_all(fd, response("200 OK", "null"));
  if (path == "/empty") return RawServer::send_all(fd, response("200 OK", ""));
  if (path == "/empty-location") return RawServer::send_all(fd, response("302 Found", "{}", "Location: \r\n"));
  if (path == "/see-other") return RawServer::send_all(fd, response("300 Multiple Choices", "", "Location: /a\r\n"));
  if (path == "/to-ftp") return RawServer::send_all(fd, response("302 Found", "", "Location: ftp://127.0.0.1/x\r\n"));
  if (path.starts_with("/hop/")) {
    // /hop/<n>/<last>: redirects until n reaches last.
    const int n = std::stoi(path.substr(5));
    const int last = std::stoi(path.substr(path.rfind('/') + 1));
    if (n < last) {
      const std::string next = "/hop/" + std::to_string(n + 1) + "/" + std::to_string(last);
      return RawServer::send_all(fd, response("302 Found", "", "Location: " + next + "\r\n"));
    }
    return RawServer::send_all(fd, response("200 OK", "{\"hops\":" + std::to_string(n) + "}"));
  }
  // Paths not named above get this 11-byte document; /a and the escaped paths rely on it.
  return RawServer::send_all(fd, response("200 OK", R"({"ok":true})"));
}

// The document text as the page reads it.
Result<Json> as_json(Result<std::string> text) {
  // A transport error keeps its own text; parsing is reached only with a body in hand.
  if (!text) return failure(std::move(text.error()));
  return Json::parse(*text);
}

// Each test has a client side and a server of its own. The server is declared second and so
// destroyed first, which ends its open connections and pauses while net still exists.
class HttpClientTest : public ::testing::Test {
 protected:
  NetFixture net;
  RawServer server{&scripted};

  Result<Json> fetch(const std::string& url) { return as_json(net.run(webapi::fetch_document_text(url, net.ctx()))); }
};

// Four groups of text: a URL turned down before sending, no usable answer, a redirect that cannot
// be followed, and a body that breaks off or does not decode. The texts are compared in full, so a
// change of wording fails here.
TEST_F(HttpClientTest, FailuresCarryTheTextOfTheirKind) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
  struct Case {
    std::string url;
    std::string text;
  };
  // Texts with a URL name the one asked for, even when a redirect led elsewhere: /to-bare fails at
  // /bare but reports /to-bare. /hop/0/11 needs eleven redirects, one more than the /hop/0/10 that
  // succeeds in the next test.
  const std::vector<Case> cases = {
      {"not a url", "builder error"},
      {"", "builder error"},
      {"emberfall.ru/api", "builder error"},
      {"ftp://127.0.0.1/file", "builder error"},
      {refused, "error sending request for url (" + refused + ")"},
      {server.url("/close"), "error sending request for url (" + server.url("/close") + ")"},
      {server.url("/silent"), "error sending request for url (" + server.url("/silent") + ")"},
      {server.url("/hop/0/11"), "error following redirect for url (" + server.url("/hop/0/11") + ")"},
      {server.url("/to-ftp"), "error following redirect for url (" + server.url("/to-ftp") + ")"},
      {server.url("/bare"), "error sending request for url (" + server.url("/bare") + ")"},
      {server.url("/four-digits"), "error sending request for url (" + server.url("/four-digits") + ")"},
      {server.url("/noise"), "error sending request for url (" + server.url("/noise") + ")"},
      {server.url("/to-bare"), "error sending request for url (" + server.url("/to-bare") + ")"},
      {server.url("/broken"), "request or response body error"},
      {server.url("/stalls"), "request or response body error"},
      {server.url("/endless-trailers"), "request or response body error"},
      {server.url("/html404"), "error decoding response body"},
      {server.url("/empty"), "error decoding response body"},
      {server.url("/too-long"), "error decoding response body"},
  };
  for (const auto& c : cases) {
    auto answer = fetch(c.url);
    // The message after the assertion is evaluated only when it fails, which is when answer holds
    // a document to dump.
    ASSERT_FALSE(answer.has_value()) << c.url << " answered " << answer->dump();
    EXPECT_EQ(answer.error(), c.text) << c.url;
  }
}

TEST_F(HttpClientTest, AnyStatusWithJsonIsTheDocument) {
  // A 500 does not count as a failure as long as its body parses, and a bare null is a document
  // like any other. Ten redirects are still followed.
  EXPECT_EQ(fetch(server.url("/json500")).value(), Json::parse(R"({"realms":[]})"));
  EXPECT_EQ(fetch(server.url("/null")).value(), Json(nullptr));
  EXPECT_EQ(fetch(server.url("/hop/0/10")).value(), Json::parse(R"({"hops":10})"));
}

// The head handed on must be the one whose body follows: curl follows a 300
// with a Location, and stays on a 302 whose Location is empty.
TEST_F(HttpClientTest, TheHeadIsTheOneCurlAnswersWith) {
  webapi::Client client(net.ctx());
  // Both tuples must have the same type to form one list, hence the L on the status numbers.
  // /see-other ends at /a with its default answer, /empty-location keeps its own 302 and body.
  for (const auto& [path, status, body] :
       {std::tuple{"/see-other", 200L, R"({"ok":true})"}, std::tuple{"/empty-location", 302L, "{}"}}) {
    // The status is caught in the head handler and compared with the returned head as well, so the
    // two cannot come from different responses.
    long seen = 0;
    std::string received;
    auto head = net.run(client.get_streamed(
        server.url(path), {},
        [&](const webapi::Head& h) {
          seen = h.status;
          return true;
        },
        [&](std::string_view piece) -> asio::awaitable<bool> {
          received += piece;
          co_return true;
        }));
    ASSERT_TRUE(head.has_value()) << path;
    EXPECT_EQ(seen, status) << path;
    EXPECT_EQ(head->status, status) << path;
    EXPECT_EQ(received, body) << path;
  }
}

TEST_F(HttpClientTest, SendsNoHeaderOfItsOwnAndReusesTheConnection) {
  // One client for both requests; its kept connection is what the count at the end checks.
  webapi::Client client(net.ctx());
  auto first = net.run(client.get(server.url("/a"), 1024));
  auto second = net.run(client.get_streamed(
      server.url("/b"), {"Range: bytes=5-"}, [](const webapi::Head&) { return true; },
      [](std::string_view) -> asio::awaitable<bool> { co_return true; }));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->head.status, 200);
  EXPECT_EQ(first->head.reason, "OK");
  EXPECT_EQ(first->head.effective_url, server.url("/a"));
  // The server writes Content-Length with capitals, so this also shows that names are matched
  // without regard to case.
  EXPECT_EQ(first->head.header("content-length"), "11");

  const auto heads = server.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  // header_value gives an empty string for a header that is not there, so these lines say that
  // curl's default Accept is sent while the others are left out.
  EXPECT_EQ(header_value(heads[0], "user-agent"), "");
  EXPECT_EQ(header_value(heads[0], "accept"), "*/*");
  EXPECT_EQ(header_value(heads[0], "accept-encoding"), "");
  EXPECT_EQ(header_value(heads[0], "range"), "");
  // The range belongs to the second request alone; heads are kept in the order they arrived, so
  // index 1 is /b.
  EXPECT_EQ(header_value(heads[1], "range"), "bytes=5-");
  EXPECT_EQ(server.connection_count(), 1u);
}

// Download URLs are a base and a file's path put together, blanks and all.
TEST_F(HttpClientTest, WhatAUrlCannotCarryIsEscapedOnTheWay) {
  struct Case {
    std::string given;
    std::string sent;  // the path in the request line
  };
  // Escapes already present are kept and not escaped twice: %20 and 100%25 go through as they are.
  // The fragment after # is not sent, while brackets in the query are left alone. Hex case counts
  // too: UTF-8 bytes are expected in lower case, ASCII characters such as { in upper case.
  const std::vector<Case> cases = {
      {"/Interface/AddOns/My Addon/My Addon.toc", "/Interface/AddOns/My%20Addon/My%20Addon.toc"},
      {"/Ёж.zip", "/%d0%81%d0%b6.zip"},
      {"/a%20b/100%25?q=x y&r=[1]#part one", "/a%20b/100%25?q=x%20y&r=[1]"},
      {"/{a}|b^c`d\"e<f>g\\h", "/%7Ba%7D%7Cb%5Ec%60d%22e%3Cf%3Eg%5Ch"},
      {"/tab\there", "/tab%09here"},
  };
  for (const auto& c : cases) {
    // Exactly one more head after the fetch means that the last one belongs to this case.
    const std::size_t before = server.request_heads().size();
    const auto answer = fetch(server.url(c.given));
    ASSERT_TRUE(answer.has_value()) << c.given << ": " << answer.error();
    ASSERT_EQ(server.request_heads().size(), before + 1) << c.given;
    EXPECT_EQ(request_path(server.request_heads().back()), c.sent) << c.given;
  }
}

TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(webapi::status_text(404), "404 Not Found");
  EXPECT_EQ(webapi::status_text(416), "416 Range Not Satisfiable");
  // 599 has no standard phrase, so the number stands with a placeholder.
  EXPECT_EQ(webapi::status_text(599), "599 <unknown status code>");
}

TEST(HttpsTest, VerifiesTheCertificateAgainstTheTrustedCa) {
  TempDir dir;
  TestCertificates certs(dir.path());
  HttpServer server(certs);
  server.routes().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tls":true})", "application/json");
  });
  server.start();
  // Read after start(), since the port is not known before the server is bound.
  const std::string url = server.origin() + "/doc";

  // Without the test CA the handshake fails. No HTTP answer exists then, so the text is the same
  // as for a refused connection.
  NetFixture untrusting;
  auto refused = untrusting.run(webapi::fetch_document_text(url, untrusting.ctx()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "error sending request for url (" + url + ")");

  NetFixture trusting({.ca_file = certs.ca_file.string()});
  EXPECT_EQ(as_json(trusting.run(webapi::fetch_document_text(url, trusting.ctx()))).value(),
            Json::parse(R"({"tls":true})"));
}

// A body served in many small writes, fast enough that curl could buffer it all.
bool big_body(int fd, const std::string&, RawServer&) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n")) {
    return false;
  }
  std::string block(64 * 1024, '\0');
  for (std::size_t sent = 0; sent < kSize; sent += block.size()) {
    // The byte at offset n is n % 251. 251 does not divide the block size, so the second block
    // starts at 25 and not at 0, and a lost, repeated or swapped block breaks the sequence.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((sent + i) % 251);
    // Fails once the client has hung up, as when a handler ends the transfer early; the connection
    // then closes.
    if (!RawServer::send_all(fd, block)) return false;
  }
  return true;
}

TEST(StreamedGet, PiecesComeInOrderOneAtATimeAndOurPausesAreNoStall) {
  NetFixture net({.stall_timeout_ms = 300});
  RawServer server(&big_body);
  webapi::Client client(net.ctx());
  std::size_t received = 0;
  std::size_t largest = 0;
  bool in_order = true;
  // busy is raised on entry and lowered on exit of the handler. A piece handed over while an
  // earlier one is still waiting finds it above zero and counts as an overlap.
  int busy = 0;
  int overlaps = 0;
  auto head = net.run(client.get_streamed(
      server.url("/big"), {}, [](const webapi::Head& h) { return h.status == 200; },
      [&](std::string_view piece) -> asio::awaitable<bool> {
        overlaps += busy++ != 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
          // received is still the offset of this piece's first byte here, so it may be advanced
          // only after the check.
          in_order = in_order && piece[i] == static_cast<char>((received + i) % 251);
        }
        received += piece.size();
        largest = std::max(largest, piece.size());
        // Slower than the stall limit once: time paused by us is not a stall.
        asio::steady_timer wait(co_await asio::this_coro::executor, received == piece.size() ? 700ms : 1ms);
        // The total equals the piece size only after the first piece, which waits 700 ms, over
        // twice the 300 ms limit; later ones wait 1 ms. The handler is suspended here with the
        // transfer open, which gives a second piece its chance to overlap.
        co_await wait.async_wait(asio::use_awaitable);
        --busy;
        co_return true;
      }));
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(received, 8u * 1024 * 1024);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(overlaps, 0);
  // One eighth of the body: a client that collected everything during the long first wait would
  // hand on far more in one piece.
  EXPECT_LE(largest, 1024u * 1024);  // held back by pausing, not buffered whole
}

TEST(StreamedGet, HandlersEndTheTransferAndGetTheHead) {
  NetFixture net;
  RawServer server(&big_body);
  webapi::Client client(net.ctx());
  int pieces = 0;
  // Refusing the head is the caller's choice and not an error: the result still holds the head,
  // and the body handler is never called.
  auto refused_head = net.run(client.get_streamed(
      server.url("/x"), {}, [](const webapi::Head&) { return false; },
      [&](std::string_view) -> asio::awaitable<bool> {
        ++pieces;
        co_return true;
      }));
  ASSERT_TRUE(refused_head.has_value());
  EXPECT_EQ(refused_head->status, 200);
  EXPECT_EQ(pieces, 0);

  // pieces is still zero from the first half, so 1 means that a single false stopped a body of 8
  // MiB after its first piece.
  auto one_piece = net.run(client.get_streamed(
      server.url("/y"), {}, [](const webapi::Head&) { return true; },
      [&](std::string_view) -> asio::awaitable<bool> {
        ++pieces;
        co_return false;
      }));
  ASSERT_TRUE(one_piece.has_value());
  EXPECT_EQ(pieces, 1);
}

}  // namespace
}  // namespace launcher::test
