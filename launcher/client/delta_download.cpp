// The rebuild of a file from its older copy (docs/block-map.md): its map,
// the scan off the strand, the missing ranges side by side, and the
// fallback to a whole fetch.

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/log.h"
#include "launcher/app/runtime.h"
#include "launcher/client/delta_rebuild.h"
#include "launcher/client/download_run.h"
#include "launcher/client/range_fetch.h"
#include "launcher/client/transfer_control.h"
#include "launcher/delta/rebuild.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"

namespace launcher {

namespace {

// A missing range of a rebuilt file longer than this is fetched in pieces
// of it, so several connections share a large change.
constexpr std::uint64_t kRangePiece = std::uint64_t{1} << 20;

// Words the reason for the log line of a fallback: an HTTP status and a digest mismatch get their
// text here, while other reasons pass on the description they came with.
std::string failure_text(const TransferFailure& failure) {
  if (failure.reason == TransferFailure::Reason::http_status) return webapi::status_text(failure.status);
  if (failure.reason == TransferFailure::Reason::checksum_mismatch) return "its SHA-256 does not match the manifest's";
  return failure.description;
}

// Keeps the order of the missing ranges. A range of 2.5 MiB at offset 100 becomes pieces of 1 MiB,
// 1 MiB and 0.5 MiB at 100, 100 + 1 MiB and 100 + 2 MiB; one of exactly 1 MiB stays whole, and one
// of length 0 gives no piece.
std::deque<delta::ByteRange> pieces_of(const std::vector<delta::ByteRange>& missing) {
  std::deque<delta::ByteRange> pieces;
  for (const delta::ByteRange& range : missing) {
    for (std::uint64_t at = 0; at < range.length; at += kRangePiece) {
      pieces.push_back({.offset = range.offset + at, .length = std::min(kRangePiece, range.length - at)});
    }
  }
  return pieces;
}

}  // namespace

namespace download_detail {

bool Run::wants_delta(const FileToDownload& file, const PartFile& part) {
  if (!file.blocks || !file.sha256 || !delta::digest_from_hex(*file.sha256)) return false;
  // The older copy, any size: without one there is nothing to rebuild from
  // and the map is not fetched.
  const auto old = platform::file_info(part.target);
  return old && old->kind == platform::FileKind::regular;
}

// Only writes the log line. Removing the part and answering nullopt, which asks for the whole
// fetch, is left to the callers.
void Run::fall_back(std::size_t index, const std::string& why) {
  const FileToDownload& file = files_[index];
  // The map's URL last: the log cuts a URL's query to the end of the line.
  const std::string map_url = file.blocks ? file.blocks->url : std::string();
  write_log(LogLevel::warning, "fetching " + file.path + " whole: " + why + "; block map " + map_url);
}

// An empty answer means the rebuild was given up and the file is to be fetched whole; a FetchEnd
// settles the file as done, paused or failed. The steps depend on their order: the map, the scan,
// the ranges beside the copy of reused blocks, the check of the finished part, and only then the
// move into place.
asio::awaitable<std::optional<FetchEnd>> Run::fetch_delta(std::size_t index, PartFile& part) {
  const FileToDownload& file = files_[index];
  const auto digest = file.sha256 ? delta::digest_from_hex(*file.sha256) : std::nullopt;
  // wants_delta let the file through only with both.
  if (!file.blocks || !digest) co_return std::nullopt;
  const BlockMapRef& blocks = *file.blocks;
  const delta::MappedFileIdentity identity{.size = file.size, .sha256 = *digest};
  // Checked before any request, so a map past the bound costs no download.
  if (blocks.size > delta::kMaxBlockMapSize) {
    fall_back(index, "block map: " + std::to_string(blocks.size) + " bytes is past the bound of " +
                         std::to_string(delta::kMaxBlockMapSize));
    co_return std::nullopt;
  }

  // A map is taken only as the manifest vouches for it.
  auto map_digest = platform::expected_sha256(std::optional<std::string>(blocks.sha256));
  if (!map_digest) {
    fall_back(index, "block map: the manifest gives no SHA-256 of it");
    co_return std::nullopt;
  }

  // The map, through the same retries and checks as any file.
  const std::string map_path = part.part + ".map";
  FetchJob map_job{.url = blocks.url, .path = map_path, .sha256 = std::move(map_digest), .size_limit = blocks.size};
  FetchHooks map_hooks{
      .on_accepted = [this](const webapi::Head& head, std::uint64_t, std::uint64_t) -> std::optional<TransferFailure> {
        body_begins(head);
        // Raised when a body is accepted and lowered when it ends, so these two hooks must stay
        // paired.
        ++bodies_flowing_;
        return std::nullopt;
      },
      .on_body_end = [this] { --bodies_flowing_; },
      .on_bytes = [this, index](std::uint64_t in_file) { report_bytes(index, in_file); },
      .on_retry =
          [this, &file](const RetryNotice& notice) {
            if (reports_.on_retry) reports_.on_retry(ClientFileRetry{.path = file.path, .notice = notice});
          },
  };
  auto fetching_map = fetch_resumable(client_, std::move(map_job), throttle_, timing_, std::move(map_hooks));
  const FetchEnd map_end = co_await std::move(fetching_map);
  // Recorded however the map's fetch ended: before_ is the base that later reports add to, so
  // bytes spent on a map still count when the file then goes whole.
  before_[index] = map_end.fetched;
  if (map_end.how != FetchEnd::How::done) {
    (void)platform::remove_file(map_path);
    // A pause has to go up as a pause, since an empty answer would ask for the whole fetch.
    if (map_end.how == FetchEnd::How::paused) co_return FetchEnd{.how = FetchEnd::How::paused};
    fall_back(index, "block map: " + failure_text(map_end.failure));
    co_return std::nullopt;
  }

  // A whole fetch's note goes before the part is written in place: its
  // bytes would no longer be the ones the note vouches for.
  const auto part_there = platform::file_info(part.part);
  // Decided before start_rebuild, which replaces the part when this is false and keeps it when it
  // is true.
  const bool resumed = part_there && part_there->kind == platform::FileKind::regular;
  (void)platform::remove_file(part.note);
  // Asked of the disk because the result of the removal is dropped: the note may still be there.
  part.noted = platform::exists(part.note);
  const RebuildFiles paths{.map = map_path, .old = part.target, .part = part.part};
  // Captures paths and blocks by reference, which holds because this coroutine stays suspended
  // until the scan has ended.
  auto scan = [&paths, &blocks, identity, resumed] { return start_rebuild(paths, blocks.size, identity, resumed); };
  auto scanning = run_blocking(runtime_, std::move(scan));
  Result<RebuildStart> start = co_await std::move(scanning);
  if (!start) {
    (void)platform::remove_file(part.part);
    fall_back(index, start.error());
    co_return std::nullopt;
  }
  // A pause asked for during the scan is taken here, before any range is requested. The part stays
  // on disk, and the next run finds it and resumes.
  if (PauseRequested.load()) co_return FetchEnd{.how = FetchEnd::How::paused};

  // From here the file counts what it fetches, not its size.
  const delta::DeltaPlan& plan = start->plan;
  // With 1 MiB fetched for the map and 4 MiB planned, a 100 MiB file counts as 5 MiB of the total.
  // The total has changed, so the report below goes out at once.
  set_share(index, before_[index] + plan.bytes_to_fetch);
  report_bytes(index, before_[index], true);

  // Lives in this coroutine's frame while helpers refer to it, so once it is shared, nothing may
  // return before helpers is back to 0.
  RangeWork work(client_.executor());
  work.index = index;
  work.pieces = pieces_of(plan.missing);
  std::future<Result<>> copying;
  if (!work.pieces.empty()) {
    auto opened = platform::File::open(part.part, platform::OpenFor::updating);
    if (!opened) {
      (void)platform::remove_file(part.part);
      fall_back(index, part.part + ": " + opened.error().text());
      co_return std::nullopt;
    }
    work.part = std::move(*opened);
    // The blocks the old file gives go into the part while the ranges are
    // on their way: they write apart, and both end before the check.
    if (start->copy_left) {
      // The copy reads start by reference on its own thread, so start->map may be moved out only
      // after the join below.
      copying = std::async(std::launch::async, [&paths, &start] { return copy_reused_blocks(paths, *start); });
    }
    // The first range alone: its answer gives the validator the others
    // send in If-Range.
    const delta::ByteRange first = work.pieces.front();
    work.pieces.pop_front();
    // Does not end with the first piece: it goes on taking pieces until the queue is empty or the
    // work is stopped.
    auto ranges = fetch_ranges(work, first);
    co_await std::move(ranges);
    // Off the list before the wait, so start_range_helpers can add no more helpers and the count
    // can only fall. If the first range did not end done, the work was never listed and nothing is
    // erased.
    std::erase(range_work_, &work);
    // The count is tested again after each wait: idle may hold a notice from an earlier moment
    // when the count touched 0 and then rose again.
    while (work.helpers > 0) {
      auto waiting = work.idle.wait();
      co_await std::move(waiting);
    }
  } else if (start->copy_left) {
    // With no ranges to fetch there is nothing to run beside: a deferred copy runs inside get(),
    // on the thread run_blocking gives it.
    copying = std::async(std::launch::deferred, [&paths, &start] { return copy_reused_blocks(paths, *start); });
  }
  if (copying.valid()) {
    auto joining = run_blocking(runtime_, [&copying] { return copying.get(); });
    const Result<> copied = co_await std::move(joining);
    // If the ranges stopped too, their stop decides the answer below, not the copy's error.
    if (!copied && !work.stop) {
      (void)work.part.close();
      (void)platform::remove_file(part.part);
      fall_back(index, copied.error());
      co_return std::nullopt;
    }
  }
  // Added only now that the workers have ended: their reports add work.fetched to before_, so an
  // earlier sum would count those bytes twice.
  before_[index] += work.fetched;
  if (work.stop) {
    // Only a refusal leads to a whole fetch; a pause or a failure is the file's end for this run
    // and keeps the part.
    switch (work.stop->how) {
      case RangeEnd::How::paused:
        co_return FetchEnd{.how = FetchEnd::How::paused};
      case RangeEnd::How::failed:
        // The part stays: the next download rebuilds from it.
        co_return FetchEnd{.how = FetchEnd::How::failed, .failure = std::move(work.stop->failure)};
      case RangeEnd::How::refused:
        (void)work.part.close();
        (void)platform::remove_file(part.part);
        fall_back(index, work.stop->refusal);
        co_return std::nullopt;
      case RangeEnd::How::done:
        break;
    }
  }

  // Not open when no piece was missing. Closed before the check, so an error on closing shows up
  // before the part is judged.
  if (work.part.is_open()) {
    if (auto closed = work.part.close(); !closed) {
      co_return FetchEnd{.how = FetchEnd::How::failed,
                         .failure = {.reason = TransferFailure::Reason::transfer,
                                     .description = part.part + ": " + closed.error().text()}};
    }
  }
  auto checking = check_rebuilt(part, work, std::move(start->map));
  const std::optional<delta::BlockMap> checked = co_await std::move(checking);
  if (!checked) co_return std::nullopt;
  // Reached only by a part that passed the check, so the older copy stays untouched until then.
  if (auto placed = put_in_place(part); !placed) {
    co_return FetchEnd{
        .how = FetchEnd::How::failed,
        .failure = {.reason = TransferFailure::Reason::transfer, .description = std::move(placed.error())}};
  }
  // Read after the move, so the entry holds the size and time of the file now in place. If they
  // cannot be read, only the cache entry is lost and the file still counts as done.
  if (const auto facts = file_facts(part.target)) {
    digests_.emplace_back(file.path, HashCacheEntry{.size = facts->size,
                                                    .modified = facts->modified,
                                                    .sha256 = delta::digest_to_hex(checked->file_sha256)});
  }
  bytes_reused_ += plan.bytes_reused;
  rebuilt_any_ = true;
  // Both figures are the bytes fetched, in line with the share set above, not the file's full
  // size.
  co_return FetchEnd{.how = FetchEnd::How::done, .size = before_[index], .fetched = before_[index]};
}

// Lends the map to the blocking check and hands it back on success, so the caller can take the
// file's digest from it. On a mismatch the part is removed and the answer is empty.
asio::awaitable<std::optional<delta::BlockMap>> Run::check_rebuilt(const PartFile& part, RangeWork& work,
                                                                   delta::BlockMap map) {
  auto check = [&part, &map] { return delta::check_rebuilt_file(part.part, map); };
  auto checking = run_blocking(runtime_, std::move(check));
  const Result<> checked = co_await std::move(checking);
  if (!checked) {
    (void)platform::remove_file(part.part);
    fall_back(work.index, checked.error());
    co_return std::nullopt;
  }
  co_return std::move(map);
}

// The loop of one worker, run by the file's own coroutine and by each helper. No lock guards the
// queue: the workers share the strand, and nothing suspends between the test for an empty queue
// and the pop.
asio::awaitable<void> Run::fetch_ranges(RangeWork& work, delta::ByteRange piece) {
  const FileToDownload& file = files_[work.index];
  for (;;) {
    // The validator is empty for the first piece and taken from its answer for later ones, which
    // ties them to the same version of the file.
    RangeJob job{.url = file.url,
                 .offset = piece.offset,
                 .length = piece.length,
                 .file_size = file.size,
                 .validator = work.validator};
    RangeHooks hooks{
        .on_accepted =
            [this](const webapi::Head& head) {
              body_begins(head);
              ++bodies_flowing_;
            },
        .on_body_end = [this] { --bodies_flowing_; },
        .on_bytes =
            [this, &work](std::uint64_t written) {
              // Here the hook gives newly written bytes, summed over the file's workers; the map's
              // hook gives a running total.
              work.fetched += written;
              report_bytes(work.index, before_[work.index] + work.fetched);
            },
        .on_retry =
            [this, &file](const RetryNotice& notice) {
              if (reports_.on_retry) reports_.on_retry(ClientFileRetry{.path = file.path, .notice = notice});
            },
    };
    auto fetching = fetch_range(client_, work.part, std::move(job), throttle_, timing_, std::move(hooks));
    RangeEnd end = co_await std::move(fetching);
    if (end.how != RangeEnd::How::done) {
      // The first stop is kept and later ones are dropped. Other workers finish the piece in hand,
      // then see it and leave the rest of the queue.
      if (!work.stop) work.stop = std::move(end);
      co_return;
    }
    // Runs once, after the first piece succeeded: the validator is set before the work is listed,
    // so no helper starts without it.
    if (!work.shared) {
      work.shared = true;
      work.validator = std::move(end.validator);
      range_work_.push_back(&work);
      changed_.notify();
    }
    if (work.stop || work.pieces.empty()) co_return;
    piece = work.pieces.front();
    work.pieces.pop_front();
  }
}

// Helpers count against the same limit as files. With limit_ at 6, 4 running and pieces enough,
// two helpers start, and rebuilds earlier in the list are served first. Each piece is popped
// before its worker is spawned, so no two get the same one.
void Run::start_range_helpers() {
  for (RangeWork* work : range_work_) {
    while (!stopped_ && running_ < limit_ && !work->stop && !work->pieces.empty()) {
      const delta::ByteRange piece = work->pieces.front();
      work->pieces.pop_front();
      ++running_;
      ++work->helpers;
      // Also runs when the worker threw: the first exception is kept and nothing new starts. The
      // helper count must fall in that case too, or the file's coroutine would wait forever.
      asio::co_spawn(client_.executor(), fetch_ranges(*work, piece), [this, work](const std::exception_ptr& broke) {
        if (broke && !broke_) {
          broke_ = broke;
          stopped_ = true;
        }
        --running_;
        if (--work->helpers == 0) work->idle.notify();
        changed_.notify();
      });
    }
  }
}

}  // namespace download_detail

}  // namespace launcher
