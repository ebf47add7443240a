/*
 * Tracks message boundaries in both directions of a connection so that a byte inside a response
 * body can be inverted in place. The client side queues the method of each request; the server
 * side takes one method per final response, works out the body length and counts it down across
 * calls. Both sides must be fed in stream order, a request before its response. They share one
 * flag that ends the tracking once the framing can't be followed.
 */
#include "tests/support/body_corrupter.h"

#include <algorithm>
#include <charconv>

#include "tests/webapi/loopback_servers.h"

namespace launcher::test {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::optional<std::uint64_t> content_length(const std::string& head) {
  const std::string text = header_value(head, "Content-Length");
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

bool is_chunked(const std::string& head) {
  return header_value(head, "Transfer-Encoding").find("chunked") != std::string::npos;
}

// Appends bytes to a head being collected; the count taken up to and with its
// blank line, or nothing when the head goes on.
std::optional<std::size_t> collect_head(std::string& head, std::string_view bytes) {
  const std::size_t before = head.size();
  head.append(bytes);
  // The blank line may be split between calls, so the search backs up three bytes. With 100 bytes
  // held that end in CR LF CR, a new LF is found from index 97, the head becomes 101 bytes and the
  // result is 1.
  const std::size_t end = head.find(kHeadEnd, before < 3 ? 0 : before - 3);
  if (end == std::string::npos) return std::nullopt;
  head.resize(end + kHeadEnd.size());
  return head.size() - before;
}

}  // namespace

void BodyCorrupter::client_bytes(std::string_view bytes) {
  while (!bytes.empty() && !lost_) {
    if (request_body_left_ > 0) {
      const auto skipped = std::min<std::uint64_t>(request_body_left_, bytes.size());
      request_body_left_ -= skipped;
      bytes.remove_prefix(skipped);
      continue;
    }
    const auto taken = collect_head(request_head_, bytes);
    if (!taken) {
      lost_ = request_head_.size() > kMaxHead;
      return;
    }
    bytes.remove_prefix(*taken);
    methods_.push_back(request_head_.substr(0, request_head_.find(' ')));
    if (is_chunked(request_head_)) lost_ = true;
    request_body_left_ = content_length(request_head_).value_or(0);
    request_head_.clear();
  }
}

void BodyCorrupter::server_bytes(std::span<char> bytes, const std::function<bool()>& wanted) {
  std::size_t at = 0;
  while (at < bytes.size() && !lost_) {
    if (body_left_ > 0) {
      const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, bytes.size() - at));
      // The offset carries over between calls: from 8192, a run of 5000 body bytes leaves 3192,
      // and in a next run of 4000 the byte at index 3192 is inverted.
      if (flip_in_ && *flip_in_ < run) {
        bytes[at + *flip_in_] = static_cast<char>(~bytes[at + *flip_in_]);
        flip_in_.reset();
      } else if (flip_in_) {
        *flip_in_ -= run;
      }
      body_left_ -= run;
      at += run;
      continue;
    }
    const auto taken = collect_head(response_head_, std::string_view(bytes.data() + at, bytes.size() - at));
    if (!taken) {
      lost_ = response_head_.size() > kMaxHead;
      return;
    }
    at += *taken;
    start_response(response_head_, wanted);
    response_head_.clear();
  }
}

void BodyCorrupter::start_response(const std::string& head, const std::function<bool()>& wanted) {
  int status = 0;
  const auto space = head.find(' ');
  if (space != std::string::npos) std::from_chars(head.data() + space + 1, head.data() + head.size(), status);
  // An interim answer (100 Continue) comes before the real one to the same request.
  if (status >= 100 && status < 200) return;
  std::string method;
  if (!methods_.empty()) {
    method = methods_.front();
    methods_.pop_front();
  }
  // These answers have no body even when they state a Content-Length; counting one would swallow
  // the next head.
  if (method == "HEAD" || status == 204 || status == 304) return;
  const auto length = content_length(head);
  if (!length || is_chunked(head)) {
    lost_ = true;
    return;
  }
  body_left_ = *length;
  // An empty body never asks `wanted`, so it uses up no turn. A 100-byte body is hit at offset 50,
  // a 1 MiB one at 8192.
  if (body_left_ > 0 && wanted()) flip_in_ = std::min(kFlipOffset, body_left_ / 2);
}

}  // namespace launcher::test
