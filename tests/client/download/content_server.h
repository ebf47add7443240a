#pragma once

// A raw loopback server for download tests. The first path segment picks the
// behaviour, the rest names the content:
//   /ok/NAME       200 (206 for a Range), sent in small timed writes
//   /fast/NAME     200 (206 for a Range), sent at once
//   /ignore/NAME   200 with the whole file, whatever the Range
//   /star/NAME     206 whose content-range ends in "/*"
//   /nolength/NAME 200 without content-length, the end marked by closing
//   /416/NAME      416 "bytes */SIZE" to any Range
//   /break/NAME    announces the whole length, sends half, closes
//   /late/NAME     waits 600 ms before the head
//   /gap/NAME      200 at once, then the whole body 600 ms later
//   /404/NAME      404 Not Found
//   /206-bare/NAME    206 with the asked-for tail but no content-range
//   /206-garbled/NAME 206 with the tail and a content-range that cannot be read
//   /206-whole/NAME   206 "bytes 0-LAST/SIZE" with the whole file, whatever the Range
// These offer ranges under the ETag "v1" and honour If-Range; they count
// their answers per name:
//   /tagged/NAME   the file, every time
//   /flaky/NAME    the first two answers send half of what they announce and close
//   /changing/NAME the first answer breaks off half-way; later ones serve the
//                  content put as NAME.v2 under the ETag "v2"
//   /misrange/NAME the first answer breaks off half-way; a later Range gets a 206
//                  that starts at byte 0 ("bytes 0-LAST/SIZE")
//   /busy/NAME     answers 503 with "Retry-After: 1", then 429, then the file
//   /corrupt/NAME  every body has one byte flipped in its middle
//   /corrupt1/NAME the first body has one byte flipped in its middle

#include <map>
#include <mutex>
#include <string>

#include "tests/webapi/loopback_servers.h"

namespace launcher::test {

// Bytes that show their own offset, so a misplaced range is caught.
std::string pattern(std::size_t size, unsigned seed = 0);

class ContentServer {
 public:
  ContentServer();
  void put(const std::string& name, std::string content) { contents_[name] = std::move(content); }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> request_heads() const { return server_.request_heads(); }
  std::size_t connection_count() const { return server_.connection_count(); }

 private:
  bool answer(int fd, const std::string& head, RawServer& server);
  int count_answer(const std::string& name);
  std::map<std::string, std::string> contents_;
  std::mutex answers_mutex_;
  std::map<std::string, int> answers_;
  RawServer server_;
};

}  // namespace launcher::test
