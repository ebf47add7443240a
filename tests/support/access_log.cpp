/*
 * Supplies the nginx log format for the fixture and turns the resulting log back into records, so
 * the JSON keys in the format string and those looked up by the reader have to stay the same.
 */
#include "tests/support/access_log.h"

#include <fstream>

#include "launcher/app/json.h"

namespace launcher::test {

std::string_view access_log_format() {
  return R"('{"method":"$request_method","uri":"$request_uri","status":$status,"range":"$http_range",)"
         R"("if_range":"$http_if_range","body_bytes":$body_bytes_sent,"protocol":"$server_protocol"}')";
}

std::vector<AccessRecord> read_access_log(const std::filesystem::path& file) {
  std::vector<AccessRecord> records;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // nginx may be half-way through the last line while the test reads.
    const Json fields = Json::parse(line, nullptr, false);
    // With exceptions off, a broken line parses to a discarded value and is passed over, as is
    // valid JSON that isn't an object.
    if (fields.is_discarded() || !fields.is_object()) continue;
    records.push_back({.method = fields.value("method", ""),
                       .uri = fields.value("uri", ""),
                       .status = fields.value("status", 0),
                       .range = fields.value("range", ""),
                       .if_range = fields.value("if_range", ""),
                       .body_bytes = fields.value("body_bytes", std::uint64_t{0}),
                       .protocol = fields.value("protocol", "")});
  }
  return records;
}

}  // namespace launcher::test
