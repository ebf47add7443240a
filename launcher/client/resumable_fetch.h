#pragma once

// One file fetched over a network that breaks: a transient failure is tried
// again after a backoff, and each retry continues after the bytes already
// written when the server promised ranges ("Accept-Ranges: bytes", or a
// 206) under a validator, sent back in If-Range so a file that changed
// meanwhile comes whole instead of being spliced. Every download of the
// launcher runs through here.
//
// - A 206 is appended only when its Content-Range starts exactly where we
//   asked; otherwise a file we hold a validator for starts over, and one we
//   do not (the player's own partial file) is refused, keeping its bytes.
// - A 200 to a Range starts the file over from its first byte.
// - With an expected SHA-256 the file is hashed as it is written; a
//   mismatch fetches it once more from the start (unless the job says not
//   to), a second one fails.
// - A pause ends the fetch at once, also while it waits to retry.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/client/retry_policy.h"
#include "launcher/client/transfer_failure.h"
#include "launcher/client/transfer_pacing.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

// Where a fetch may continue: the bytes in the file and the validator they
// came under (empty: none known).
struct ResumePoint {
  std::uint64_t offset = 0;
  std::string validator;
};

struct RetryNotice {
  unsigned attempt = 0;  // 1 for the first retry
  double wait_seconds = 0;
  std::string reason;  // what failed, as the HTTP layer or the status says it
};

struct FetchJob {
  std::string url;
  std::string path;   // the file the body goes into
  ResumePoint start;  // what `path` holds already
  std::optional<std::string> sha256;
  // Off for a file too big to fetch twice unasked: one mismatch fails it.
  bool refetch_on_mismatch = true;
  // An error status's body is written like a file's (an add-on archive is
  // then refused when unpacked); only statuses that ask for a retry differ.
  bool error_bodies_are_files = false;
  // The player's speed limit and pause apply (not to add-on updates).
  bool paced = true;
  // Bytes the file may reach (0: no bound): a body that would go past it
  // fails the fetch, so a small document costs no more than its bound.
  std::uint64_t size_limit = 0;
};

struct FetchHooks {
  // A response is about to write: `total` is the whole file's size when the
  // server said it (0 otherwise), `offset` where its body goes. A failure
  // returned ends the fetch before any byte is written.
  std::function<std::optional<TransferFailure>(const webapi::Head& head, std::uint64_t total, std::uint64_t offset)>
      on_accepted;
  // After the body of an accepted response, however it ended.
  std::function<void()> on_body_end;
  // Before the first byte of a body a later fetch could continue.
  std::function<void(const ResumePoint&)> on_resumable;
  // After every piece written: the bytes now in the file.
  std::function<void(std::uint64_t in_file)> on_bytes;
  std::function<void(const RetryNotice&)> on_retry;
};

struct FetchEnd {
  enum class How { done, paused, failed };
  How how = How::done;
  TransferFailure failure{};
  std::uint64_t size = 0;     // bytes in the file
  std::uint64_t fetched = 0;  // of `size`, the bytes this fetch brought (not those it continued)
  std::string sha256;         // when one was expected and matched
  ResumePoint resume;         // where a later fetch may continue (offset 0: from the start)
};

asio::awaitable<FetchEnd> fetch_resumable(webapi::Client& client, FetchJob job, Throttle& throttle, RetryTiming timing,
                                          FetchHooks hooks);

// "Range: bytes=N-" and, with a validator, If-Range; none for offset 0.
std::vector<std::string> resume_headers(const ResumePoint& at);

// The validator a later request may send in If-Range: a strong ETag, else
// Last-Modified; empty when the server offers no ranges or no validator.
std::string resume_validator(const webapi::Head& head);

}  // namespace launcher
