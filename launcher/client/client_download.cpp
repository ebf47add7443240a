#include "launcher/client/client_download.h"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

#include "launcher/app/log.h"
#include "launcher/app/runtime.h"
#include "launcher/client/delta_rebuild.h"
#include "launcher/client/game_file_path.h"
#include "launcher/client/part_file.h"
#include "launcher/client/range_fetch.h"
#include "launcher/client/remaining_time.h"
#include "launcher/client/transfer_claim.h"
#include "launcher/client/transfer_control.h"
#include "launcher/delta/rebuild.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"
#include "launcher/state/hash_cache.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(300);

// Files in flight at once: streams on one HTTP/2 connection, or HTTP/1.1
// connections to the host (the HTTP layer's limit too).
constexpr std::size_t kStreamsMultiplexed = 16;
constexpr std::size_t kConnectionsPlain = 6;

// A smaller file broken off by a crash or a pause is fetched again whole:
// its note would cost every download two more file operations.
constexpr std::uint64_t kWorthResuming = std::uint64_t{256} << 10;

// A missing range of a rebuilt file longer than this is fetched in pieces
// of it, so several connections share a large change.
constexpr std::uint64_t kRangePiece = std::uint64_t{1} << 20;

std::string failure_text(const TransferFailure& failure) {
  if (failure.reason == TransferFailure::Reason::http_status) return webapi::status_text(failure.status);
  if (failure.reason == TransferFailure::Reason::checksum_mismatch) return "its SHA-256 does not match the manifest's";
  return failure.description;
}

std::deque<delta::ByteRange> pieces_of(const std::vector<delta::ByteRange>& missing) {
  std::deque<delta::ByteRange> pieces;
  for (const delta::ByteRange& range : missing) {
    for (std::uint64_t at = 0; at < range.length; at += kRangePiece) {
      pieces.push_back({.offset = range.offset + at, .length = std::min(kRangePiece, range.length - at)});
    }
  }
  return pieces;
}

std::string destination_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(key).lexically_normal().string();
}

// Wakes the one coroutine that waits on it; a notice given while it does
// not wait is kept for its next wait. On one strand only.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : timer_(executor, SteadyClock::time_point::max()) {}
  void notify() {
    raised_ = true;
    timer_.cancel();
  }
  asio::awaitable<void> wait() {
    while (!raised_) {
      asio::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    raised_ = false;
  }

 private:
  asio::steady_timer timer_;
  bool raised_ = false;
};

// The state of one download call. Every member is touched on the HTTP
// client's strand only: the run, its files and the body handlers run there.
// Only the run starts files, so how many run at once is one count checked in
// one place, never a race between coroutines.
class Run {
 public:
  Run(const std::vector<FileToDownload>& files, std::string game_path, ClientFilesReports reports,
      webapi::Client& client, Runtime& runtime, RetryTiming timing)
      : files_(files),
        game_path_(std::move(game_path)),
        reports_(std::move(reports)),
        client_(client),
        runtime_(runtime),
        timing_(timing),
        finished_(files.size(), false),
        in_file_(files.size(), 0),
        share_(files.size(), 0),
        before_(files.size(), 0),
        file_ended_(client.executor(), SteadyClock::time_point::max()),
        changed_(client.executor()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      share_[i] = files[i].size;
      total_bytes_ += files[i].size;
    }
  }

  asio::awaitable<ClientFilesEnd> run();

 private:
  // The missing ranges of one file being rebuilt: the file's own coroutine
  // works through them, and more workers join while the run has room.
  struct RangeWork {
    explicit RangeWork(const asio::any_io_executor& executor) : idle(executor) {}
    std::size_t index = 0;
    platform::File part;
    std::deque<delta::ByteRange> pieces;
    std::string validator;
    unsigned helpers = 0;          // workers besides the file's own coroutine
    bool shared = false;           // helpers may join
    std::optional<RangeEnd> stop;  // the first range that did not end done
    std::uint64_t fetched = 0;
    Signal idle;  // the last helper ended
  };

  void start_files();
  void start_range_helpers();
  asio::awaitable<void> run_file(std::size_t index);
  asio::awaitable<FetchEnd> fetch(std::size_t index);
  asio::awaitable<FetchEnd> fetch_whole(std::size_t index, PartFile& part);
  asio::awaitable<std::optional<FetchEnd>> fetch_delta(std::size_t index, PartFile& part);
  asio::awaitable<void> fetch_ranges(RangeWork& work, delta::ByteRange piece);
  asio::awaitable<std::optional<delta::BlockMap>> check_rebuilt(const PartFile& part, RangeWork& work,
                                                                delta::BlockMap map);
  bool wants_delta(const FileToDownload& file, const PartFile& part) const;
  void fall_back(std::size_t index, const std::string& why);
  void set_share(std::size_t index, std::uint64_t bytes);
  // now: reported even within the interval (a total that changed).
  void report_bytes(std::size_t index, std::uint64_t in_file, bool now = false);
  void body_begins(const webapi::Head& head);
  void save_digests();

  const std::vector<FileToDownload>& files_;
  std::string game_path_;
  ClientFilesReports reports_;
  webapi::Client& client_;
  Runtime& runtime_;
  RetryTiming timing_;
  Throttle throttle_;

  std::uint64_t total_bytes_ = 0;
  std::uint64_t received_ = 0;  // in the files finished and in flight
  std::uint64_t fetched_ = 0;   // by this call: a continued file's rest only
  std::vector<bool> finished_;
  std::vector<std::uint64_t> in_file_;
  // Each file's part of total_bytes_: its size, or once its rebuild is
  // planned, the bytes it fetches. before_ holds the bytes fetched for it
  // ahead of its body (its block map, ranges of a rebuild given up).
  std::vector<std::uint64_t> share_;
  std::vector<std::uint64_t> before_;
  std::uint64_t bytes_reused_ = 0;
  bool rebuilt_any_ = false;
  std::vector<RangeWork*> range_work_;  // rebuilds whose ranges more workers may share
  std::size_t next_ = 0;
  std::size_t begun_ = 0;
  std::size_t files_done_ = 0;
  std::string current_file_;
  // A pause or a failure: no file begins. A pause ends those in flight too;
  // after a failure they finish, so their bytes are not wasted.
  bool stopped_ = false;
  std::optional<std::pair<std::size_t, TransferFailure>> failure_;
  std::vector<std::pair<std::string, HashCacheEntry>> digests_;

  std::set<std::string> in_flight_;     // destinations being written
  std::set<std::string> folders_made_;  // or found there
  asio::steady_timer file_ended_;
  // One file runs until a response head tells how many may: a file that
  // ends without one (whole already) leaves the choice to the next.
  bool protocol_known_ = false;
  std::size_t limit_ = 1;
  std::size_t running_ = 0;
  Signal changed_;  // a file ended or the limit rose
  std::exception_ptr broke_;

  unsigned bodies_flowing_ = 0;
  SteadyClock::time_point last_event_time_ = SteadyClock::now();
  std::uint64_t last_event_bytes_ = 0;
  RemainingTime remaining_time_;
};

void Run::body_begins(const webapi::Head& head) {
  if (!protocol_known_) {
    protocol_known_ = true;
    limit_ = head.multiplexed ? kStreamsMultiplexed : kConnectionsPlain;
    // Inside curl's callback: the run starts the others once it returns.
    changed_.notify();
  }
  // Speed and the progress interval count from where a body begins: a
  // server slow to send it shows in the speed.
  if (bodies_flowing_ == 0) {
    last_event_time_ = SteadyClock::now();
    last_event_bytes_ = received_;
  }
}

void Run::report_bytes(std::size_t index, std::uint64_t in_file, bool at_once) {
  received_ = received_ - in_file_[index] + in_file;
  in_file_[index] = in_file;
  const auto now = SteadyClock::now();
  if (!at_once && now - last_event_time_ < kProgressInterval) return;
  remaining_time_.observe(now, received_);
  const double elapsed = seconds_between(last_event_time_, now);
  const double speed = received_ >= last_event_bytes_ && elapsed > 0
                           ? static_cast<double>(received_ - last_event_bytes_) / elapsed
                           : 0.0;
  const double percent =
      total_bytes_ == 0 ? 0.0 : static_cast<double>(received_) / static_cast<double>(total_bytes_) * 100.0;
  if (reports_.on_progress) {
    reports_.on_progress(ClientFilesProgress{
        .file_index = begun_,
        .total_files = files_.size(),
        .current_file = current_file_,
        .downloaded_bytes = received_,
        .total_bytes = total_bytes_,
        .speed = speed,
        .percent = percent,
        .eta_seconds = remaining_time_.seconds_left(total_bytes_ > received_ ? total_bytes_ - received_ : 0)});
  }
  last_event_time_ = now;
  last_event_bytes_ = received_;
}

void Run::set_share(std::size_t index, std::uint64_t bytes) {
  total_bytes_ = total_bytes_ - share_[index] + bytes;
  share_[index] = bytes;
}

asio::awaitable<FetchEnd> Run::fetch(std::size_t index) {
  const FileToDownload& file = files_[index];
  const auto failed = [](TransferFailure failure) {
    return FetchEnd{.how = FetchEnd::How::failed, .failure = std::move(failure)};
  };
  auto destination = game_file_path(game_path_, file.path);
  if (!destination) co_return failed({.reason = TransferFailure::Reason::outside_game_folder});
  // Once a folder: thousands of files in one folder would each pay for the
  // look-up of every folder above them.
  if (std::string folder = std::filesystem::path(*destination).parent_path().string();
      !folders_made_.contains(folder)) {
    (void)platform::make_folders(folder);
    folders_made_.insert(std::move(folder));
  }
  auto part = part_file_for(*destination);
  if (!part) co_return failed({.reason = TransferFailure::Reason::transfer, .description = std::move(part.error())});
  if (wants_delta(file, *part)) {
    auto rebuilding = fetch_delta(index, *part);
    std::optional<FetchEnd> rebuilt = co_await std::move(rebuilding);
    if (rebuilt) co_return std::move(*rebuilt);
  } else if (file.blocks) {
    // A map a killed run fetched and never read.
    (void)platform::remove_file(part->part + ".map");
  }
  auto fetching = fetch_whole(index, *part);
  co_return co_await std::move(fetching);
}

asio::awaitable<FetchEnd> Run::fetch_whole(std::size_t index, PartFile& part) {
  const FileToDownload& file = files_[index];
  const std::uint64_t before = before_[index];
  set_share(index, before + file.size);
  FetchJob job{.url = file.url,
               .path = part.part,
               .start = resumable_part(part, file.url),
               .sha256 = platform::expected_sha256(file.sha256)};
  FetchHooks hooks{
      .on_accepted = [this](const webapi::Head& head, std::uint64_t, std::uint64_t) -> std::optional<TransferFailure> {
        body_begins(head);
        ++bodies_flowing_;
        return std::nullopt;
      },
      .on_body_end = [this] { --bodies_flowing_; },
      .on_resumable =
          [&](const ResumePoint& at) {
            if (file.size >= kWorthResuming) remember_resume_point(part, file.url, at);
          },
      .on_bytes = [this, index, before](std::uint64_t in_file) { report_bytes(index, before + in_file); },
      .on_retry =
          [this, &file](const RetryNotice& notice) {
            if (reports_.on_retry) reports_.on_retry(ClientFileRetry{.path = file.path, .notice = notice});
          },
  };
  auto fetching = fetch_resumable(client_, std::move(job), throttle_, timing_, std::move(hooks));
  FetchEnd end = co_await std::move(fetching);
  if (end.how == FetchEnd::How::failed && end.failure.reason == TransferFailure::Reason::checksum_mismatch) {
    // Whole but wrong twice: nothing in it is worth continuing.
    (void)platform::remove_file(part.part);
    (void)platform::remove_file(part.note);
  }
  if (end.how != FetchEnd::How::done) co_return end;
  if (auto placed = put_in_place(part); !placed) {
    co_return FetchEnd{
        .how = FetchEnd::How::failed,
        .failure = {.reason = TransferFailure::Reason::transfer, .description = std::move(placed.error())}};
  }
  if (!end.sha256.empty()) {
    // The digest just taken spares the check that follows an update from
    // reading the file again.
    if (const auto facts = file_facts(part.target)) {
      digests_.emplace_back(file.path,
                            HashCacheEntry{.size = facts->size, .modified = facts->modified, .sha256 = end.sha256});
    }
  }
  // Counted for progress and the call's bytes with what came before the body.
  end.size += before;
  end.fetched += before;
  co_return end;
}

bool Run::wants_delta(const FileToDownload& file, const PartFile& part) const {
  if (!file.blocks || !file.sha256 || !delta::digest_from_hex(*file.sha256)) return false;
  // The older copy, any size: without one there is nothing to rebuild from
  // and the map is not fetched.
  const auto old = platform::file_info(part.target);
  return old && old->kind == platform::FileKind::regular;
}

void Run::fall_back(std::size_t index, const std::string& why) {
  const FileToDownload& file = files_[index];
  // The map's URL last: the log cuts a URL's query to the end of the line.
  write_log(LogLevel::warning, "fetching " + file.path + " whole: " + why + "; block map " + file.blocks->url);
}

asio::awaitable<std::optional<FetchEnd>> Run::fetch_delta(std::size_t index, PartFile& part) {
  const FileToDownload& file = files_[index];
  const BlockMapRef& blocks = *file.blocks;
  const delta::MappedFileIdentity identity{.size = file.size, .sha256 = *delta::digest_from_hex(*file.sha256)};
  if (blocks.size > delta::kMaxBlockMapSize) {
    fall_back(index, "block map: " + std::to_string(blocks.size) + " bytes is past the bound of " +
                         std::to_string(delta::kMaxBlockMapSize));
    co_return std::nullopt;
  }

  // The map, through the same retries and checks as any file.
  const std::string map_path = part.part + ".map";
  FetchJob map_job{.url = blocks.url,
                   .path = map_path,
                   .sha256 = platform::expected_sha256(std::optional<std::string>(blocks.sha256)),
                   .size_limit = blocks.size};
  FetchHooks map_hooks{
      .on_accepted = [this](const webapi::Head& head, std::uint64_t, std::uint64_t) -> std::optional<TransferFailure> {
        body_begins(head);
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
  before_[index] = map_end.fetched;
  if (map_end.how != FetchEnd::How::done) {
    (void)platform::remove_file(map_path);
    if (map_end.how == FetchEnd::How::paused) co_return FetchEnd{.how = FetchEnd::How::paused};
    fall_back(index, "block map: " + failure_text(map_end.failure));
    co_return std::nullopt;
  }

  // A whole fetch's note goes before the part is written in place: its
  // bytes would no longer be the ones the note vouches for.
  const auto part_there = platform::file_info(part.part);
  const bool resumed = part_there && part_there->kind == platform::FileKind::regular;
  (void)platform::remove_file(part.note);
  part.noted = platform::exists(part.note);
  const RebuildFiles paths{.map = map_path, .old = part.target, .part = part.part};
  auto scan = [&paths, &blocks, identity, resumed] { return start_rebuild(paths, blocks.size, identity, resumed); };
  auto scanning = run_blocking(runtime_, std::move(scan));
  Result<RebuildStart> start = co_await std::move(scanning);
  if (!start) {
    (void)platform::remove_file(part.part);
    fall_back(index, start.error());
    co_return std::nullopt;
  }
  if (PauseRequested.load()) co_return FetchEnd{.how = FetchEnd::How::paused};

  // From here the file counts what it fetches, not its size.
  const delta::DeltaPlan& plan = start->plan;
  set_share(index, before_[index] + plan.bytes_to_fetch);
  report_bytes(index, before_[index], true);

  RangeWork work(client_.executor());
  work.index = index;
  work.pieces = pieces_of(plan.missing);
  if (!work.pieces.empty()) {
    auto opened = platform::File::open(part.part, platform::OpenFor::updating);
    if (!opened) {
      (void)platform::remove_file(part.part);
      fall_back(index, part.part + ": " + opened.error().text());
      co_return std::nullopt;
    }
    work.part = std::move(*opened);
    // The first range alone: its answer gives the validator the others
    // send in If-Range.
    const delta::ByteRange first = work.pieces.front();
    work.pieces.pop_front();
    auto ranges = fetch_ranges(work, first);
    co_await std::move(ranges);
    std::erase(range_work_, &work);
    while (work.helpers > 0) {
      auto waiting = work.idle.wait();
      co_await std::move(waiting);
    }
  }
  before_[index] += work.fetched;
  if (work.stop) {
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
  if (auto placed = put_in_place(part); !placed) {
    co_return FetchEnd{
        .how = FetchEnd::How::failed,
        .failure = {.reason = TransferFailure::Reason::transfer, .description = std::move(placed.error())}};
  }
  if (const auto facts = file_facts(part.target)) {
    digests_.emplace_back(file.path, HashCacheEntry{.size = facts->size,
                                                    .modified = facts->modified,
                                                    .sha256 = delta::digest_to_hex(checked->file_sha256)});
  }
  bytes_reused_ += plan.bytes_reused;
  rebuilt_any_ = true;
  co_return FetchEnd{.how = FetchEnd::How::done, .size = before_[index], .fetched = before_[index]};
}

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

asio::awaitable<void> Run::fetch_ranges(RangeWork& work, delta::ByteRange piece) {
  const FileToDownload& file = files_[work.index];
  for (;;) {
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
      if (!work.stop) work.stop = std::move(end);
      co_return;
    }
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

void Run::start_range_helpers() {
  for (RangeWork* work : range_work_) {
    while (!stopped_ && running_ < limit_ && !work->stop && !work->pieces.empty()) {
      const delta::ByteRange piece = work->pieces.front();
      work->pieces.pop_front();
      ++running_;
      ++work->helpers;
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

void Run::start_files() {
  // Ranges of a file begun go before files not begun.
  start_range_helpers();
  while (!stopped_ && running_ < limit_ && next_ < files_.size()) {
    if (PauseRequested.load()) {
      stopped_ = true;
      return;
    }
    const std::size_t index = next_++;
    ++running_;
    asio::co_spawn(client_.executor(), run_file(index), [this](const std::exception_ptr& broke) {
      if (broke && !broke_) {
        broke_ = broke;
        stopped_ = true;
      }
      --running_;
      changed_.notify();
    });
  }
}

asio::awaitable<void> Run::run_file(std::size_t index) {
  // A list may name one file twice: the second waits for the first, or
  // both would write the same .part.
  const std::string key = destination_key(files_[index].path);
  while (in_flight_.contains(key)) {
    asio::error_code ignored;
    co_await file_ended_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (stopped_) co_return;
  in_flight_.insert(key);
  ++begun_;
  current_file_ = files_[index].path;
  auto fetching = fetch(index);
  FetchEnd end = co_await std::move(fetching);
  in_flight_.erase(key);
  file_ended_.cancel();
  switch (end.how) {
    case FetchEnd::How::done:
      finished_[index] = true;
      ++files_done_;
      fetched_ += end.fetched;
      report_bytes(index, end.size);
      break;
    case FetchEnd::How::paused:
      stopped_ = true;
      break;
    case FetchEnd::How::failed:
      if (!failure_) failure_.emplace(index, std::move(end.failure));
      stopped_ = true;
      break;
  }
}

void Run::save_digests() {
  if (digests_.empty()) return;
  const HashCacheLock lock = lock_hash_cache();
  HashCache cache = load_hash_cache(lock);
  for (auto& [path, entry] : digests_) cache.insert_or_assign(std::move(path), std::move(entry));
  save_hash_cache(cache, lock);
}

asio::awaitable<ClientFilesEnd> Run::run() {
  const auto start = SteadyClock::now();
  for (;;) {
    start_files();
    if (running_ == 0) break;
    auto waiting = changed_.wait();
    co_await std::move(waiting);
  }
  save_digests();
  if (broke_) std::rethrow_exception(broke_);

  if (failure_) {
    co_return ClientFilesFailed{
        .files_done = files_done_, .failed_file = failure_->first, .failure = std::move(failure_->second)};
  }
  if (files_done_ < files_.size()) {
    ClientFilesPaused paused{.files_done = files_done_};
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!finished_[i]) paused.unfinished.push_back(i);
    }
    co_return paused;
  }
  co_return ClientFilesDone{.files = files_.size(),
                            .bytes = fetched_,
                            .seconds = seconds_between(start, SteadyClock::now()),
                            .bytes_reused = rebuilt_any_ ? std::optional(bytes_reused_) : std::nullopt};
}

}  // namespace

asio::awaitable<ClientFilesEnd> download_client_files(const std::vector<FileToDownload>& files, std::string game_path,
                                                      ClientFilesReports reports, Context& ctx) {
  TransferClaim claim(game_path);
  if (!claim.claimed()) {
    // Refused: the pause the player asked of the running download stands.
    co_return ClientFilesFailed{.files_done = 0, .failure = {.reason = TransferFailure::Reason::busy}};
  }
  PauseRequested.store(false);
  if (files.empty()) co_return ClientFilesDone{};

  webapi::Client client(ctx);
  // One strand for the run and every body handler: its state needs no lock.
  Run run(files, std::move(game_path), std::move(reports), client, ctx.runtime, RetryTiming::of(ctx.config));
  auto work = run.run();
  auto running = asio::co_spawn(client.executor(), std::move(work), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace launcher
