#pragma once

// A real nginx behind a link that behaves like the internet: a network
// namespace joined by a veth pair with a bandwidth limit (tbf), and a relay
// on 127.0.0.1 that adds the round trip and stalls, cuts or corrupts on
// command. Needs root; start() says why when it cannot be had.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "tests/support/access_log.h"

namespace launcher::test {

class DelayRelay;
class NginxProcess;

// The start of start()'s error when this machine gives no network
// namespaces (not root): tests skip on it and fail on anything else.
inline constexpr std::string_view kNoNamespacesText = "network namespaces cannot be made here";

class TestNetwork {
 public:
  struct Options {
    std::filesystem::path www;  // the folder served, filled by the test
    std::chrono::milliseconds rtt{0};
    std::uint64_t rate_bits_per_second = 0;  // 0: as fast as the link goes
    std::string nginx_locations;             // more of nginx's server block
  };

  static std::expected<std::unique_ptr<TestNetwork>, std::string> start(const Options& options);
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;
  ~TestNetwork();

  // scheme://127.0.0.1:port of the relay in front of each nginx port.
  std::string http_origin() const;
  std::string https_origin() const;     // HTTP/2 offered by ALPN
  std::string https_h1_origin() const;  // HTTP/1.1 only
  // The CA that signed nginx's certificate for 127.0.0.1.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& access_log_file() const;
  // nginx writes a line once it has finished a request, which may be just
  // after the client has the whole answer: this waits a little for
  // `at_least` lines.
  std::vector<AccessRecord> access_log(std::size_t at_least = 0) const;

  void set_rtt(std::chrono::milliseconds rtt);
  Result<> set_rate(std::uint64_t bits_per_second);
  // Nothing moves either way for that long; connections stay open.
  void stall(std::chrono::milliseconds duration);
  // Resets every open connection now.
  void cut();
  // Each of the next `times` connections is reset once it has carried
  // `bytes` to the client, counted from its start, head included.
  void cut_after(std::uint64_t bytes, int times);
  // Every connection is reset once it has carried `bytes` to the client;
  // 0 ends it for connections made afterwards.
  void cut_every(std::uint64_t bytes);
  // Flips one byte in the body of each of the next `times` plain HTTP
  // responses that carry one.
  void corrupt_body(int times);
  // Connections the relay has accepted so far.
  std::size_t connections() const;

 private:
  TestNetwork() = default;
  Result<> make_link();
  Result<> apply_rate(std::uint64_t bits_per_second);

  std::filesystem::path folder_;
  std::string netns_;
  std::string outer_link_;
  std::string inner_link_;
  std::string outer_address_;
  std::string inner_address_;
  bool netns_made_ = false;
  bool link_made_ = false;
  std::filesystem::path ca_file_;
  std::unique_ptr<NginxProcess> nginx_;
  std::unique_ptr<DelayRelay> relay_;
};

}  // namespace launcher::test
