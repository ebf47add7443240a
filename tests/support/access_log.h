#pragma once

// The fixture's nginx writes one JSON object per request; this reads them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::test {

struct AccessRecord {
  std::string method;
  std::string uri;
  int status = 0;
  std::string range;     // the request's Range header, empty when absent
  std::string if_range;  // the request's If-Range header, empty when absent
  std::uint64_t body_bytes = 0;
  std::string protocol;  // "HTTP/1.1", "HTTP/2.0"
};

// The nginx log_format that writes lines read_access_log understands.
std::string_view access_log_format();

// Every complete line of the log, oldest first; a missing file is an empty log.
std::vector<AccessRecord> read_access_log(const std::filesystem::path& file);

}  // namespace launcher::test
