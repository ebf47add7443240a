#include "launcher/client/client_download.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <filesystem>
#include <utility>

#include "launcher/client/download_run.h"
#include "launcher/client/game_file_path.h"
#include "launcher/client/part_file.h"
#include "launcher/client/transfer_claim.h"
#include "launcher/client/transfer_control.h"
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

std::string destination_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(key).lexically_normal().string();
}

}  // namespace

namespace download_detail {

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

}  // namespace download_detail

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
  download_detail::Run run(files, std::move(game_path), std::move(reports), client, ctx.runtime,
                           RetryTiming::of(ctx.config));
  auto work = run.run();
  auto running = asio::co_spawn(client.executor(), std::move(work), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace launcher
