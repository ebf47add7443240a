#pragma once

// Follows the HTTP/1.1 messages of one plain connection as they pass through
// the relay, so that one byte in the body of a chosen response can be
// flipped: the way a broken proxy or a bad link corrupts a download.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace launcher::test {

class BodyCorrupter {
 public:
  // How far into a body the flipped byte lies (at most half of the body).
  static constexpr std::uint64_t kFlipOffset = 8 * 1024;

  // Bytes the client sent: the request methods tell which responses carry
  // no body (HEAD).
  void client_bytes(std::string_view bytes);
  // Bytes the server sent, in order. `wanted` is asked once per response that
  // carries a body; when it says yes, one byte of that body is flipped.
  void server_bytes(std::span<char> bytes, const std::function<bool()>& wanted);

 private:
  void start_response(const std::string& head, const std::function<bool()>& wanted);

  std::string request_head_;
  std::uint64_t request_body_left_ = 0;
  std::deque<std::string> methods_;
  std::string response_head_;
  std::uint64_t body_left_ = 0;
  std::optional<std::uint64_t> flip_in_;  // body bytes before the one to flip
  // Framing it cannot follow (chunked, length until close): it stops looking.
  bool lost_ = false;
};

}  // namespace launcher::test
