#pragma once

// A loopback server for files rebuilt from their older copies. GET /MODE/NAME:
//   /ranges/NAME   NAME under the ETag "v1" with "Accept-Ranges: bytes": a
//                  "Range: bytes=A-B" (or "A-") gets its 206, If-Range honoured
//   /slow/NAME     the same, bodies in 8 KiB steps 40 ms apart
//   /flaky/NAME    as /ranges, but the first answer for each last byte asked
//                  for breaks off half-way through its body
//   /ignore/NAME   200 with the whole file, whatever the Range
//   /misrange/NAME a 206 whose Content-Range starts a byte after the one asked for
//   /corrupt/NAME  as /ranges, every 206 body with its first byte flipped
//   /changing/NAME the first answer serves NAME.old under "v1", later ones NAME
//                  under "v2"
//   anything else  404
// A query is left out of the path.
// Every request is kept, in the order they came, with its Range, If-Range,
// status and body bytes sent (those two once answered).

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/webapi/loopback_servers.h"

namespace launcher::test {

struct SeenRequest {
  std::string path;
  std::string range;  // empty: none
  std::string if_range;
  int status = 0;
  std::size_t sent = 0;  // body bytes
};

class DeltaServer {
 public:
  DeltaServer();
  void put(const std::string& name, std::string content) { contents_[name] = std::move(content); }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<SeenRequest> requests();
  // Every ranged answer but the first is held until side_by_side ranged
  // requests are open (fewer once fewer of the expected ones are left);
  // after 5 s without that the server stops holding and says so.
  void hold_ranges(std::size_t side_by_side, std::size_t expected);
  std::size_t most_open();  // ranged requests open at once
  bool gave_up();

 private:
  bool answer(int fd, const std::string& head, RawServer& server);
  void wait_for_company(RawServer& server);

  std::map<std::string, std::string> contents_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> requests_;
  std::map<std::string, int> answers_;
  std::size_t side_by_side_ = 0;
  std::size_t expected_ = 0;
  std::size_t ranged_seen_ = 0;
  std::size_t ranged_done_ = 0;
  std::size_t open_ = 0;
  std::size_t most_open_ = 0;
  bool gave_up_ = false;
  RawServer server_;  // last: its threads end before the state they use
};

}  // namespace launcher::test
