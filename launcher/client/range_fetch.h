#pragma once

// One byte range of a file fetched into its place in a part that holds the
// rest (a file rebuilt from its older copy, docs/block-map.md), with the
// retries of resumable_fetch.h: a retry asks only for the bytes still
// missing. Only a 206 whose Content-Range is exactly the range asked for,
// of a file of the expected size, is written; anything else (a 200, another
// range, an error status) is refused and the caller fetches the file whole.
// After the first answer every request carries its validator in If-Range,
// so a file changed on the server answers 200 and is refused.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/client/resumable_fetch.h"
#include "launcher/client/retry_policy.h"
#include "launcher/client/transfer_failure.h"
#include "launcher/client/transfer_pacing.h"
#include "launcher/platform/file.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

struct RangeJob {
  std::string url;
  std::uint64_t offset = 0;  // of the range's first byte, in the file and in the part
  std::uint64_t length = 0;
  std::uint64_t file_size = 0;  // the whole file's, as each Content-Range must give it
  std::string validator;        // sent in If-Range; empty: learnt from the first answer
};

struct RangeHooks {
  // A body is about to be written, and after it, however it ended.
  std::function<void(const webapi::Head& head)> on_accepted;
  std::function<void()> on_body_end;
  // After every piece written: its length.
  std::function<void(std::uint64_t written)> on_bytes;
  std::function<void(const RetryNotice&)> on_retry;
};

struct RangeEnd {
  enum class How { done, paused, failed, refused };
  How how = How::done;
  TransferFailure failure{};  // failed: the network gave up, or the part could not be written
  std::string refusal;        // refused: what the server answered, for the log
  std::string validator;      // the one the range's bytes came under (empty: none offered)
};

// part is open for updating; pause and the speed limit apply.
asio::awaitable<RangeEnd> fetch_range(webapi::Client& client, platform::File& part, RangeJob job, Throttle& throttle,
                                      RetryTiming timing, RangeHooks hooks);

}  // namespace launcher
