/*
 * Answers loopback HTTP requests with replies chosen by the URL, so a test can provoke one server
 * behaviour at a time. A request line is split into a mode and a content name, the start of any
 * Range is read, and one branch writes the reply through shared helpers. Returning false ends the
 * connection, which is how bodies are cut short. Contents are read without a lock, so they have to
 * be put before the first request for them.
 */
#include "tests/client/download/content_server.h"

namespace launcher::test {

using namespace std::chrono_literals;

// Since 7 and 253 share no factor, the bytes repeat only after 253 positions: a piece misplaced by
// any other distance differs. With seed 0, offsets 36 and 37 hold 252 and 6.
std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) % 253);
  return out;
}

// The handler uses the maps and the mutex, so server_ is declared after them: it starts last and
// is destroyed first.
ContentServer::ContentServer()
    : server_([this](int fd, const std::string& head, RawServer& server) { return answer(fd, head, server); }) {}

int ContentServer::count_answer(const std::string& name) {
  std::lock_guard lock(answers_mutex_);
  return ++answers_[name];
}

bool ContentServer::answer(int fd, const std::string& head, RawServer& server) {
  const auto start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find(' ', start) - start);
  // The search skips the leading slash: "/ok/sub/a" gives mode "ok" and name "sub/a".
  const auto second = path.find('/', 1);
  const std::string mode = path.substr(1, second - 1);
  const std::string name = second == std::string::npos ? "" : path.substr(second + 1);
  // An unknown name is served as zero bytes, not as a 404; the static gives the reference below
  // something to bind to.
  static const std::string nothing;
  const auto found = contents_.find(name);
  const std::string& content = found == contents_.end() ? nothing : found->second;
  const std::string size = std::to_string(content.size());
  const std::string range = header_value(head, "range");
  // Parsing stops at the dash, so "bytes=1000-1999" gives 1000 and the last byte asked for is
  // ignored.
  std::size_t from = range.starts_with("bytes=") ? std::stoul(range.substr(6)) : 0;

  // Headers must each end in CRLF, as the blank line is added here. Slow bodies go out as 16 KiB
  // every 20 ms: 500,000 bytes take 31 pieces, about 0.6 s.
  auto send = [&](const std::string& status, const std::string& headers, std::string_view body, bool slow) {
    if (!RawServer::send_all(fd, "HTTP/1.1 " + status + "\r\n" + headers + "\r\n")) return false;
    const std::size_t step = slow ? 16 * 1024 : body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += step) {
      if (!RawServer::send_all(fd, body.substr(at, step))) return false;
      if (slow && !server.pause_for(20ms)) return false;
    }
    return true;
  };
  auto ranged = [&](bool slow, const std::string& total) {
    if (from == 0) return send("200 OK", "Content-Length: " + size + "\r\n", content, slow);
    // The clamp keeps substr from throwing when the range starts past the end.
    const std::string tail = content.substr(std::min(from, content.size()));
    return send("206 Partial Content",
                "Content-Length: " + std::to_string(tail.size()) + "\r\nContent-Range: bytes " + std::to_string(from) +
                    "-" + std::to_string(content.size() - 1) + "/" + total + "\r\n",
                tail, slow);
  };

  if (mode == "tagged" || mode == "flaky" || mode == "changing" || mode == "misrange" || mode == "busy" ||
      mode == "corrupt" || mode == "corrupt1") {
    // The mode is part of the key, so one name served under two modes is counted apart.
    const int answer = count_answer(mode + "/" + name);
    const bool second_version = mode == "changing" && answer > 1;
    const auto v2 = contents_.find(name + ".v2");
    const std::string& served = second_version && v2 != contents_.end() ? v2->second : content;
    const std::string etag = second_version ? "\"v2\"" : "\"v1\"";
    const std::string if_range = header_value(head, "if-range");
    if (!if_range.empty() && if_range != etag) from = 0;
    if (from > served.size()) from = 0;
    if (mode == "busy" && answer <= 2) {
      return send(answer == 1 ? "503 Service Unavailable" : "429 Too Many Requests",
                  answer == 1 ? "Retry-After: 1\r\nContent-Length: 0\r\n" : "Content-Length: 0\r\n", "", false);
    }
    std::string body = served.substr(from);
    std::string headers =
        "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    std::string status = "200 OK";
    if (from > 0) {
      status = "206 Partial Content";
      // Only the header lies here: the body still starts at the offset asked for.
      const std::size_t shown_from = mode == "misrange" ? 0 : from;
      headers += "Content-Range: bytes " + std::to_string(shown_from) + "-" + std::to_string(served.size() - 1) + "/" +
                 std::to_string(served.size()) + "\r\n";
    }
    // The length stays the same, so only a check of the content can notice the change.
    if ((mode == "corrupt" || (mode == "corrupt1" && answer == 1)) && !body.empty()) body[body.size() / 2] ^= 0x20;
    const bool breaks = (mode == "flaky" && answer <= 2) || ((mode == "changing" || mode == "misrange") && answer == 1);
    // The headers announce the whole body. Under flaky, a 1000-byte file resumed each time arrives
    // as 500, 250 and 250 bytes.
    if (breaks) {
      send(status, headers, std::string_view(body).substr(0, body.size() / 2), false);
      return false;
    }
    return send(status, headers, body, false);
  }
  if (mode == "ok") return ranged(true, size);
  if (mode == "fast") return ranged(false, size);
  if (mode == "star") return ranged(true, "*");
  if (mode == "ignore") return send("200 OK", "Content-Length: " + size + "\r\n", content, true);
  if (mode == "nolength") {
    send("200 OK", "Connection: close\r\n", content, true);
    return false;
  }
  const std::string tail = content.substr(std::min(from, content.size()));
  const std::string tail_length = "Content-Length: " + std::to_string(tail.size()) + "\r\n";
  if (mode == "206-bare") return send("206 Partial Content", tail_length, tail, false);
  if (mode == "206-garbled") {
    return send("206 Partial Content", tail_length + "Content-Range: bytes x-y/" + size + "\r\n", tail, false);
  }
  if (mode == "206-whole") {
    const std::string whole_range = "Content-Range: bytes 0-" + std::to_string(content.size() - 1) + "/" + size;
    return send("206 Partial Content", "Content-Length: " + size + "\r\n" + whole_range + "\r\n", content, false);
  }
  // Without a Range this mode falls through to the 404 at the end.
  if (mode == "416" && from > 0) {
    return send("416 Range Not Satisfiable", "Content-Length: 0\r\nContent-Range: bytes */" + size + "\r\n", "", false);
  }
  if (mode == "204") return send("204 No Content", "", "", false);
  if (mode == "break") {
    send("200 OK", "Content-Length: " + size + "\r\n", std::string_view(content).substr(0, content.size() / 2), true);
    return false;
  }
  if (mode == "gap") {
    if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n")) return false;
    if (!server.pause_for(600ms)) return false;
    return RawServer::send_all(fd, content);
  }
  if (mode == "late") {
    if (!server.pause_for(600ms)) return false;
    return ranged(false, size);
  }
  return send("404 Not Found", "Content-Length: 9\r\n", "not found", false);
}

}  // namespace launcher::test
