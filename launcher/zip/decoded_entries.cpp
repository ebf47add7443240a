#include "launcher/zip/decoded_entries.h"

#include <algorithm>
#include <utility>

namespace launcher::zip {

namespace {
// Smaller chunks are allocated to size: a spare buffer would count for more.
constexpr std::size_t kRecycledChunk = 64 << 10;
std::unexpected<std::string> cancelled() { return failure("extraction cancelled"); }
}  // namespace

DecodedEntries::DecodedEntries(std::size_t count, Limits limits)
    : share_(limits.queue_bytes / std::max<std::size_t>(limits.workers, 1)),
      entries_ahead_(std::max<std::size_t>(limits.entries_ahead, 1)),
      stop_at_(count),
      queued_(std::max<std::size_t>(limits.workers, 1)),
      max_spare_(2 * std::max<std::size_t>(limits.workers, 1)) {}

std::optional<std::size_t> DecodedEntries::claim() {
  std::unique_lock lock(mutex_);
  workers_wake_.wait(lock, [this] { return cancelled_ || next_ >= stop_at_ || next_ - head_ < entries_ahead_; });
  if (cancelled_ || next_ >= stop_at_) return std::nullopt;
  slots_.emplace_back();
  return next_++;
}

void DecodedEntries::stop_after(std::size_t i) {
  if (i + 1 < stop_at_) {
    stop_at_ = i + 1;
    workers_wake_.notify_all();
  }
}

void DecodedEntries::opened(std::size_t i, Result<EntryPlan> plan) {
  {
    std::lock_guard lock(mutex_);
    Slot& s = slot(i);
    s.opened = true;
    s.finished = !plan || !plan->has_content();
    if (!plan) stop_after(i);
    s.plan = std::move(plan);
  }
  writer_wakes_.notify_one();
}

Result<> DecodedEntries::push(std::size_t worker, std::size_t i, std::string_view chunk) {
  Chunk copy;
  {
    // A buffer is counted as queued from here, before the copy is made.
    std::unique_lock lock(mutex_);
    if (chunk.size() >= kRecycledChunk && !spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    const std::size_t size = std::max(copy.capacity(), chunk.size());
    workers_wake_.wait(lock, [&] { return cancelled_ || queued_[worker] == 0 || queued_[worker] + size <= share_; });
    if (cancelled_) return cancelled();
    queued_[worker] += size;
    total_queued_ += size;
    peak_queued_ = std::max(peak_queued_, total_queued_);
  }
  copy.assign(chunk.begin(), chunk.end());
  {
    std::lock_guard lock(mutex_);
    Slot& s = slot(i);
    s.worker = worker;
    s.chunks.push_back(std::move(copy));
  }
  writer_wakes_.notify_one();
  return {};
}

void DecodedEntries::finish(std::size_t i, Result<> result) {
  {
    std::lock_guard lock(mutex_);
    Slot& s = slot(i);
    if (!result) stop_after(i);
    s.result = std::move(result);
    s.finished = true;
  }
  writer_wakes_.notify_one();
}

void DecodedEntries::finish_thrown(std::size_t i, std::exception_ptr thrown) {
  {
    std::lock_guard lock(mutex_);
    Slot& s = slot(i);
    stop_after(i);
    s.thrown = std::move(thrown);
    s.opened = true;
    s.finished = true;
  }
  writer_wakes_.notify_one();
}

Result<EntryPlan> DecodedEntries::wait_opened(std::size_t i) {
  std::unique_lock lock(mutex_);
  writer_wakes_.wait(lock, [&] { return i < next_ && slot(i).opened; });
  Slot& s = slot(i);
  if (s.thrown) std::rethrow_exception(s.thrown);
  return s.plan;
}

Result<std::optional<DecodedEntries::Chunk>> DecodedEntries::next_chunk(std::size_t i) {
  std::unique_lock lock(mutex_);
  Slot& s = slot(i);
  writer_wakes_.wait(lock, [&] { return !s.chunks.empty() || s.finished; });
  if (!s.chunks.empty()) {
    Chunk chunk = std::move(s.chunks.front());
    s.chunks.pop_front();
    queued_[s.worker] -= chunk.capacity();
    total_queued_ -= chunk.capacity();
    lock.unlock();
    workers_wake_.notify_all();
    return std::optional<Chunk>(std::move(chunk));
  }
  if (s.thrown) std::rethrow_exception(s.thrown);
  if (!s.result) return failure(s.result.error());
  return std::optional<Chunk>();
}

void DecodedEntries::release(std::size_t i) {
  {
    std::lock_guard lock(mutex_);
    if (i != head_ || slots_.empty()) return;
    slots_.pop_front();
    ++head_;
  }
  workers_wake_.notify_all();
}

void DecodedEntries::recycle(Chunk chunk) {
  if (chunk.capacity() < kRecycledChunk) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < max_spare_) spare_.push_back(std::move(chunk));
}

void DecodedEntries::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  workers_wake_.notify_all();
}

std::size_t DecodedEntries::peak_queued_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_queued_;
}

}  // namespace launcher::zip
