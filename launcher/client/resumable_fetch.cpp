/*
 * Fetches a file over HTTP, continuing bytes already on the disk when the server can, and checks
 * its SHA-256 when the job gives one. fetch_resumable keeps one Fetch; run repeats attempt, where
 * accept judges the head before a BodySink takes the body. A ResumePoint passes from round to
 * round: how many bytes count and the validator they came under, an empty one meaning from the
 * first byte. hash_ has to cover the same bytes, so it is fed from the file at the start, then
 * piece by piece, and restarted whenever the body begins at zero.
 */
#include "launcher/client/resumable_fetch.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "launcher/client/body_sink.h"
#include "launcher/client/transfer_control.h"
#include "launcher/platform/file_digest.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

using Reason = TransferFailure::Reason;

bool offers_ranges(const webapi::Head& head) {
  // A 206 proves it by itself; other answers must name "bytes" in Accept-Ranges, so "none" or no
  // header means the bytes cannot be continued.
  if (head.status == 206) return true;
  const auto accept = head.header("accept-ranges");
  return accept && accept->find("bytes") != std::string::npos;
}

// How one request ended.
struct Attempt {
  enum class How {
    written,     // the body is whole in the file
    complete,    // 416: the file already has the server's full size
    start_over,  // the answer does not continue our bytes: fetch them all again
    paused,
    permanent,  // fails the file now
    transient,  // worth another try
  };
  // accept relies on this default: its branches that set just a failure fail the file at once.
  How how = How::permanent;
  TransferFailure failure{};
  std::optional<Milliseconds> server_asks;
  std::uint64_t written = 0;  // bytes of this attempt's body in the file
  ResumePoint next;           // the file after this attempt
};

TransferFailure failure_of(Reason reason, long status = 0, std::string description = {}) {
  return TransferFailure{.reason = reason, .status = status, .description = std::move(description)};
}

class Fetch {
 public:
  Fetch(webapi::Client& client, FetchJob job, Throttle& throttle, FetchHooks hooks)
      : client_(client), job_(std::move(job)), throttle_(throttle), hooks_(std::move(hooks)) {}

  asio::awaitable<FetchEnd> run(RetryTiming timing);
  // The bytes of the file that were there before this fetch and stay.
  std::uint64_t kept() const { return kept_; }

 private:
  asio::awaitable<Attempt> attempt(const ResumePoint& at);
  bool accept(const webapi::Head& head, const ResumePoint& at, Attempt& result, BodySink& sink);
  // An unpaced job ignores the pause, just as its sink gets no throttle.
  bool stopping() const { return job_.paced && PauseRequested.load(); }

  webapi::Client& client_;
  FetchJob job_;
  Throttle& throttle_;
  FetchHooks hooks_;
  platform::Sha256Stream hash_;
  std::uint64_t kept_ = 0;
};

// Decides from the head alone whether the body may go into the file. On true, how is already
// written, provisionally: attempt replaces it if the body then fails. On false the file, hash_ and
// kept_ are untouched and result tells run what to do next.
bool Fetch::accept(const webapi::Head& head, const ResumePoint& at, Attempt& result, BodySink& sink) {
  const long status = head.status;
  const bool resumed = at.offset > 0;
  const auto range = head.header("content-range");
  if (resumed && status == 416) {
    // Nothing after our end: complete when our end is the server's size.
    if (range && webapi::content_range_total(*range) == at.offset) {
      result.how = Attempt::How::complete;
    } else if (!at.validator.empty()) {
      result.how = Attempt::How::start_over;
    } else {
      result.failure = failure_of(Reason::http_status, status);
    }
    return false;
  }
  // Comes before the error-body rule, so the page of a passing server error is never saved as the
  // file.
  if (is_transient_status(status)) {
    result.how = Attempt::How::transient;
    result.failure = failure_of(Reason::http_status, status);
    result.server_asks = retry_after(head);
    return false;
  }
  const bool success = status >= 200 && status <= 299;
  // An error page may stand for the file only on a fresh fetch; on a resumed one it would take the
  // place of good bytes.
  const bool body_is_file = success || (job_.error_bodies_are_files && !resumed);
  if (!body_is_file) {
    result.failure = failure_of(Reason::http_status, status);
    return false;
  }
  std::uint64_t offset = 0;
  if (status == 206) {
    // With a validator the kept bytes are given up and the file is asked for whole. That request
    // has offset 0, so a second wrong part fails instead of looping.
    if (webapi::is_unasked_part(head, at.offset)) {
      if (resumed && !at.validator.empty()) {
        result.how = Attempt::How::start_over;
      } else {
        result.failure = failure_of(Reason::unasked_part);
      }
      return false;
    }
    offset = at.offset;
  } else if (resumed && status != 200) {
    // A 204 says nothing of the rest of the file: keep what it holds.
    result.failure = failure_of(Reason::unasked_part);
    return false;
  }
  // else the whole file came: it starts over from its first byte.

  std::uint64_t total = 0;
  // For 400 bytes continuing at 600, the total is 1000 either from "bytes 600-999/1000" or as 600
  // + 400 from Content-Length. With neither header it stays 0, unknown, and the size limit is left
  // to on_piece.
  if (range && status == 206) {
    total = webapi::content_range_total(*range);
  } else if (const auto length = head.header("content-length"); length && success) {
    total = offset + webapi::content_length(*length).value_or(0);
  }
  if (job_.size_limit != 0 && total > job_.size_limit) {
    result.failure = failure_of(Reason::transfer, 0, "larger than " + std::to_string(job_.size_limit) + " bytes");
    return false;
  }
  // Asked before anything is reset, so a refusal by the caller leaves the old bytes and their hash
  // as they were.
  if (hooks_.on_accepted) {
    if (auto refused = hooks_.on_accepted(head, total, offset)) {
      result.failure = std::move(*refused);
      return false;
    }
  }
  // The body replaces the file, whether nothing was there or a 200 answered a Range request, so
  // the earlier bytes leave both the hash and the count of kept ones.
  if (offset == 0) {
    hash_.restart();
    kept_ = 0;
  }
  result.next = ResumePoint{.offset = offset, .validator = success ? resume_validator(head) : std::string()};
  // A validator sent in If-Range and honoured stays ours even when the 206
  // leaves it out.
  if (status == 206 && result.next.validator.empty()) result.next.validator = at.validator;
  // Called before the first byte is written, so the caller can record the validator in time for an
  // interrupted download. Without a validator run would discard the bytes anyway.
  if (!result.next.validator.empty() && hooks_.on_resumable) hooks_.on_resumable(result.next);
  sink.set_mode(offset > 0 ? OpenMode::append : OpenMode::replace);
  throttle_.body_begins();
  result.how = Attempt::How::written;
  return true;
}

asio::awaitable<Attempt> Fetch::attempt(const ResumePoint& at) {
  Attempt result;
  // An answer that is not accepted leaves the resume point as it was.
  result.next = at;
  BodySink sink(job_.path, OpenMode::append, job_.paced ? &throttle_ : nullptr);
  bool accepted = false;
  auto on_head = [&](const webapi::Head& head) {
    accepted = accept(head, at, result, sink);
    return accepted;
  };
  bool over_limit = false;
  auto on_piece = [&](std::string_view piece) -> asio::awaitable<bool> {
    // With a limit of 1000 and 990 bytes held, a piece of 20 is dropped whole. This catches bodies
    // whose size was not announced or was announced too small.
    if (job_.size_limit != 0 && result.next.offset + piece.size() > job_.size_limit) {
      over_limit = true;
      co_return false;
    }
    auto taking = sink.take(piece);
    // The sink goes first: a piece it does not take is neither hashed nor counted, which keeps
    // hash_ and next.offset in step.
    if (!co_await std::move(taking)) co_return false;
    if (job_.sha256) hash_.add(piece);
    result.written += piece.size();
    result.next.offset += piece.size();
    // Reports the file's length so far, kept bytes included, not the length of the piece.
    if (hooks_.on_bytes) hooks_.on_bytes(result.next.offset);
    co_return true;
  };
  auto request = client_.get_streamed(job_.url, resume_headers(at), on_head, on_piece);
  auto head = co_await std::move(request);
  if (accepted) {
    throttle_.body_ends();
    if (hooks_.on_body_end) hooks_.on_body_end();
  }

  // Our own reasons for stopping are looked at before head, so that a pause, a write error or the
  // limit is not reported as a network failure.
  if (sink.paused() || (accepted && !head && stopping())) {
    sink.close();
    result.how = Attempt::How::paused;
    co_return result;
  }
  if (!sink.error().empty()) {
    result.how = Attempt::How::permanent;
    result.failure = failure_of(Reason::transfer, 0, sink.error());
    co_return result;
  }
  if (over_limit) {
    sink.close();
    result.how = Attempt::How::permanent;
    result.failure = failure_of(Reason::transfer, 0, "larger than " + std::to_string(job_.size_limit) + " bytes");
    co_return result;
  }
  if (!head) {
    result.how = head.error().transient ? Attempt::How::transient : Attempt::How::permanent;
    result.failure = failure_of(Reason::transfer, 0, head.error().text);
    co_return result;
  }
  // Complete, start_over and refused answers end here; they brought no body to finish.
  if (result.how != Attempt::How::written) co_return result;
  auto finishing = sink.finish();
  // The attempt counts as written only once the sink has finished without an error.
  if (!co_await std::move(finishing)) {
    result.how = Attempt::How::permanent;
    result.failure = failure_of(Reason::transfer, 0, sink.error());
  }
  co_return result;
}

asio::awaitable<FetchEnd> Fetch::run(RetryTiming timing) {
  RetryBackoff backoff(timing);
  ResumePoint at = job_.start;
  // The digest covers the whole file, so the kept bytes are read back into it first. If that fails
  // they cannot be checked, and the fetch starts from zero.
  if (job_.sha256 && at.offset > 0 && !hash_.add_file(job_.path, at.offset)) at = {};
  kept_ = at.offset;
  bool mismatched_once = false;
  // Separate from at.offset, which can fall back to 0: a file that cannot be resumed and breaks
  // off at 500 twice makes progress only the first time.
  std::uint64_t furthest = at.offset;
  for (;;) {
    if (stopping()) co_return FetchEnd{.how = FetchEnd::How::paused, .size = at.offset, .resume = at};
    auto trying = attempt(at);
    Attempt tried = co_await std::move(trying);
    // Only bytes past the furthest the file ever reached are progress: a
    // server that breaks off at the same place each time is given up.
    if (tried.next.offset > furthest) {
      furthest = tried.next.offset;
      backoff.bytes_came();
    }
    switch (tried.how) {
      case Attempt::How::written:
      case Attempt::How::complete: {
        const ResumePoint whole = tried.how == Attempt::How::complete ? at : tried.next;
        if (!job_.sha256) co_return FetchEnd{.how = FetchEnd::How::done, .size = whole.offset, .resume = whole};
        std::string digest = hash_.hex_digest();
        if (digest == *job_.sha256) {
          co_return FetchEnd{
              .how = FetchEnd::How::done, .size = whole.offset, .sha256 = std::move(digest), .resume = whole};
        }
        // The kept bytes may have been the bad ones, so the job can allow one full fetch more. A
        // second mismatch fails with no resume point, as these bytes are not worth continuing.
        if (mismatched_once || !job_.refetch_on_mismatch) {
          co_return FetchEnd{.how = FetchEnd::How::failed, .failure = failure_of(Reason::checksum_mismatch)};
        }
        mismatched_once = true;
        at = {};
        continue;
      }
      // Repeats at once, without the backoff. It cannot go round forever: accept gives start_over
      // only for an offset above 0.
      case Attempt::How::start_over:
        at = {};
        continue;
      case Attempt::How::paused:
        co_return FetchEnd{.how = FetchEnd::How::paused, .size = tried.next.offset, .resume = tried.next};
      case Attempt::How::permanent:
        co_return FetchEnd{.how = FetchEnd::How::failed,
                           .failure = std::move(tried.failure),
                           .size = tried.next.offset,
                           .resume = tried.next};
      case Attempt::How::transient:
        break;
    }
    // The bytes written stay when the server can continue them; else the
    // next attempt starts over.
    at = tried.next.validator.empty() ? ResumePoint{} : tried.next;
    const auto wait = backoff.after_failure(tried.server_asks);
    if (!wait) {
      // size and resume can differ: size is what the attempt left in the file, while resume is
      // empty if the server gave nothing to continue it under.
      co_return FetchEnd{
          .how = FetchEnd::How::failed, .failure = std::move(tried.failure), .size = tried.next.offset, .resume = at};
    }
    if (hooks_.on_retry) {
      const TransferFailure& failed = tried.failure;
      hooks_.on_retry(RetryNotice{
          .attempt = backoff.attempts(),
          .wait_seconds = std::chrono::duration<double>(*wait).count(),
          .reason = failed.reason == Reason::http_status ? webapi::status_text(failed.status) : failed.description});
    }
    auto waiting = wait_to_retry(*wait, job_.paced);
    // False means a pause came during the wait, and at already holds what a later fetch can
    // continue.
    if (!co_await std::move(waiting)) {
      co_return FetchEnd{.how = FetchEnd::How::paused, .size = tried.next.offset, .resume = at};
    }
  }
}

}  // namespace

std::vector<std::string> resume_headers(const ResumePoint& at) {
  std::vector<std::string> headers;
  if (at.offset == 0) return headers;
  // Open-ended: offset 600 asks for "bytes=600-". With If-Range a changed file comes back whole as
  // a 200, which accept takes as a new start.
  headers.push_back("Range: bytes=" + std::to_string(at.offset) + "-");
  if (!at.validator.empty()) headers.push_back("If-Range: " + at.validator);
  return headers;
}

// Empty means bytes from this answer cannot be continued. An ETag of W/"a" fails the quote test
// and falls through to Last-Modified.
std::string resume_validator(const webapi::Head& head) {
  if (!offers_ranges(head)) return {};
  // A weak ETag cannot be sent in If-Range; Last-Modified can.
  if (const auto etag = head.header("etag"); etag && etag->starts_with('"')) return *etag;
  if (const auto modified = head.header("last-modified"); modified && !modified->empty()) return *modified;
  return {};
}

asio::awaitable<FetchEnd> fetch_resumable(webapi::Client& client, FetchJob job, Throttle& throttle, RetryTiming timing,
                                          FetchHooks hooks) {
  Fetch fetch(client, std::move(job), throttle, std::move(hooks));
  auto running = fetch.run(timing);
  FetchEnd end = co_await std::move(running);
  // A size of 1000 with 600 kept gives 400. The comparison guards the unsigned subtraction, which
  // would wrap if the result's size were below the kept count.
  end.fetched = end.size > fetch.kept() ? end.size - fetch.kept() : 0;
  co_return end;
}

}  // namespace launcher
