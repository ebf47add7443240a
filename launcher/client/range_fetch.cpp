/*
 * Fetches one byte range into an open part and, after a transient failure, asks again for what is
 * still missing. fetch_range keeps a RangeFetch for the whole run; run loops over attempt, which
 * sends one request, judges the answer in on_head and writes the body in on_piece. written_ and
 * the validator in job_ outlive an attempt, so the next request begins where the last good write
 * ended. Done, paused, failed and refused end the loop; a transient result goes through the
 * backoff and a wait first.
 */
#include "launcher/client/range_fetch.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/client/transfer_control.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

using Reason = TransferFailure::Reason;

// What one request did.
struct RangeAttempt {
  enum class How { written, paused, failed, refused, transient };
  // Transient unless attempt says otherwise: a status worth retrying and a body that ended early
  // both rely on this default.
  How how = How::transient;
  TransferFailure failure{};
  std::string refusal;
  std::optional<Milliseconds> server_asks;
};

std::string bytes_text(std::uint64_t first, std::uint64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// Why an answer to "Range: bytes=first-last" cannot be written; nothing
// when it is the range asked for.
std::optional<std::string> refusal_of(const webapi::Head& head, std::uint64_t first, std::uint64_t last,
                                      std::uint64_t file_size) {
  // The body of a 200 begins at the file's first byte, so writing it at the range's offset would
  // spoil the part.
  if (head.status == 200) return "the server sent the whole file to a request for " + bytes_text(first, last);
  if (head.status != 206)
    return "the server answered " + webapi::status_text(head.status) + " to a request for a range";
  const auto value = head.header("content-range");
  const auto range = value ? webapi::parse_content_range(*value) : std::nullopt;
  // The whole triple must match: asked for 120-149 of 1000, an answer of 120-139/1000 is refused
  // although its bytes would fit.
  if (!range || *range != webapi::ContentRange{.first = first, .last = last, .total = file_size}) {
    return "the server sent \"" + value.value_or("no Content-Range") + "\" to a request for " +
           bytes_text(first, last) + " of " + std::to_string(file_size);
  }
  return std::nullopt;
}

class RangeFetch {
 public:
  RangeFetch(webapi::Client& client, platform::File& part, RangeJob job, Throttle& throttle, RangeHooks hooks)
      : client_(client), part_(part), job_(std::move(job)), throttle_(throttle), hooks_(std::move(hooks)) {}

  asio::awaitable<RangeEnd> run(RetryTiming timing);

 private:
  asio::awaitable<RangeAttempt> attempt();

  webapi::Client& client_;
  platform::File& part_;
  RangeJob job_;
  Throttle& throttle_;
  RangeHooks hooks_;
  // Counts bytes from the range's start, not the file's, and grows only after a write has
  // succeeded.
  std::uint64_t written_ = 0;
};

asio::awaitable<RangeAttempt> RangeFetch::attempt() {
  RangeAttempt result;
  const std::uint64_t first = job_.offset + written_;
  // Both ends are inclusive, so length must be at least 1. Offset 100, length 50 and 20 bytes
  // already written ask for bytes=120-149.
  const std::uint64_t last = job_.offset + job_.length - 1;
  std::vector<std::string> headers{"Range: " + bytes_text(first, last)};
  if (!job_.validator.empty()) headers.push_back("If-Range: " + job_.validator);
  bool accepted = false;
  bool paused = false;
  std::string write_error;
  auto on_head = [&](const webapi::Head& head) {
    // Tested before refusal_of, which would turn a passing server error into a final refusal.
    if (is_transient_status(head.status)) {
      result.failure = TransferFailure{.reason = Reason::http_status, .status = head.status};
      result.server_asks = retry_after(head);
      return false;
    }
    if (auto refused = refusal_of(head, first, last, job_.file_size)) {
      result.how = RangeAttempt::How::refused;
      result.refusal = std::move(*refused);
      return false;
    }
    // A 206 to an If-Range carries the validator sent, said again or not.
    if (auto validator = resume_validator(head); !validator.empty()) job_.validator = std::move(validator);
    // Remembered because body_ends and on_body_end below must run just when body_begins and
    // on_accepted did.
    accepted = true;
    if (hooks_.on_accepted) hooks_.on_accepted(head);
    throttle_.body_begins();
    return true;
  };
  auto on_piece = [&](std::string_view piece) -> asio::awaitable<bool> {
    // The piece in hand is dropped uncounted, so a later request asks for it again.
    if (PauseRequested.load()) {
      paused = true;
      co_return false;
    }
    // Curl holds the body to its Content-Length, which the range bounds.
    if (written_ + piece.size() > job_.length) co_return false;
    // Written at an absolute position, since the part already holds other blocks of the file
    // around this range.
    if (auto written = part_.write_all_at(job_.offset + written_, piece); !written) {
      write_error = part_.path() + ": " + written.error().text();
      co_return false;
    }
    written_ += piece.size();
    if (hooks_.on_bytes) hooks_.on_bytes(piece.size());
    auto pacing = throttle_.after_piece(piece.size());
    co_await std::move(pacing);
    co_return true;
  };
  auto request = client_.get_streamed(job_.url, std::move(headers), on_head, on_piece);
  // The handlers refer to locals of this frame, so the request has to finish before attempt
  // returns.
  auto head = co_await std::move(request);
  if (accepted) {
    throttle_.body_ends();
    if (hooks_.on_body_end) hooks_.on_body_end();
  }
  // on_head has settled this, and the outcome of the stopped request must not overwrite it.
  if (result.how == RangeAttempt::How::refused) co_return result;
  // A transfer error that comes while a pause is asked for counts as the pause, so it costs no
  // retry.
  if (paused || (accepted && !head && PauseRequested.load())) {
    result.how = RangeAttempt::How::paused;
  } else if (!write_error.empty()) {
    // Another request would not mend a failed write, so this is final; it is tested before head so
    // that the file's own error is the one reported.
    result.how = RangeAttempt::How::failed;
    result.failure = TransferFailure{.reason = Reason::transfer, .description = std::move(write_error)};
  } else if (!head) {
    result.how = head.error().transient ? RangeAttempt::How::transient : RangeAttempt::How::failed;
    result.failure = TransferFailure{.reason = Reason::transfer, .description = head.error().text};
  } else if (accepted && written_ == job_.length) {
    result.how = RangeAttempt::How::written;
  } else if (accepted) {
    // A body that ended early: the rest is asked for again.
    result.failure = TransferFailure{.reason = Reason::transfer, .description = "the range's body ended early"};
  }
  co_return result;
}

asio::awaitable<RangeEnd> RangeFetch::run(RetryTiming timing) {
  RetryBackoff backoff(timing);
  for (;;) {
    if (PauseRequested.load()) co_return RangeEnd{.how = RangeEnd::How::paused, .validator = job_.validator};
    const std::uint64_t before = written_;
    auto trying = attempt();
    RangeAttempt tried = co_await std::move(trying);
    // written_ never goes back within a run, so growth here is real progress and the backoff is
    // told of it.
    if (written_ > before) backoff.bytes_came();
    switch (tried.how) {
      case RangeAttempt::How::written:
        co_return RangeEnd{.how = RangeEnd::How::done, .validator = job_.validator};
      case RangeAttempt::How::paused:
        co_return RangeEnd{.how = RangeEnd::How::paused, .validator = job_.validator};
      case RangeAttempt::How::failed:
        co_return RangeEnd{.how = RangeEnd::How::failed, .failure = std::move(tried.failure)};
      case RangeAttempt::How::refused:
        co_return RangeEnd{.how = RangeEnd::How::refused, .refusal = std::move(tried.refusal)};
      case RangeAttempt::How::transient:
        break;
    }
    // No wait means the retries are used up, and the last failure becomes the result.
    const auto wait = backoff.after_failure(tried.server_asks);
    if (!wait) co_return RangeEnd{.how = RangeEnd::How::failed, .failure = std::move(tried.failure)};
    if (hooks_.on_retry) {
      const TransferFailure& failed = tried.failure;
      hooks_.on_retry(RetryNotice{
          .attempt = backoff.attempts(),
          .wait_seconds = std::chrono::duration<double>(*wait).count(),
          .reason = failed.reason == Reason::http_status ? webapi::status_text(failed.status) : failed.description});
    }
    auto waiting = wait_to_retry(*wait, true);
    // False means a pause came during the wait; the validator goes back so that the caller knows
    // which version the bytes belong to.
    if (!co_await std::move(waiting)) co_return RangeEnd{.how = RangeEnd::How::paused, .validator = job_.validator};
  }
}

}  // namespace

asio::awaitable<RangeEnd> fetch_range(webapi::Client& client, platform::File& part, RangeJob job, Throttle& throttle,
                                      RetryTiming timing, RangeHooks hooks) {
  // fetch lives in this coroutine's frame and so outlasts run. It holds client, part and throttle
  // by reference; the caller must keep them alive until the end.
  RangeFetch fetch(client, part, std::move(job), throttle, std::move(hooks));
  auto running = fetch.run(timing);
  co_return co_await std::move(running);
}

}  // namespace launcher
