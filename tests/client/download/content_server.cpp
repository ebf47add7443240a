#include "tests/client/download/content_server.h"

namespace launcher::test {

using namespace std::chrono_literals;

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) % 253);
  return out;
}

ContentServer::ContentServer()
    : server_([this](int fd, const std::string& head, RawServer& server) { return answer(fd, head, server); }) {}

bool ContentServer::answer(int fd, const std::string& head, RawServer& server) {
  const auto start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find(' ', start) - start);
  const auto second = path.find('/', 1);
  const std::string mode = path.substr(1, second - 1);
  const std::string name = second == std::string::npos ? "" : path.substr(second + 1);
  static const std::string nothing;
  const auto found = contents_.find(name);
  const std::string& content = found == contents_.end() ? nothing : found->second;
  const std::string size = std::to_string(content.size());
  const std::string range = header_value(head, "range");
  std::size_t from = range.starts_with("bytes=") ? std::stoul(range.substr(6)) : 0;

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
    const std::string tail = content.substr(std::min(from, content.size()));
    return send("206 Partial Content",
                "Content-Length: " + std::to_string(tail.size()) + "\r\nContent-Range: bytes " + std::to_string(from) +
                    "-" + std::to_string(content.size() - 1) + "/" + total + "\r\n",
                tail, slow);
  };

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
