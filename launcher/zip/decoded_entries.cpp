/*
 * Passes decoded content from several worker threads to one writer while keeping entry order. A
 * worker takes an index from claim(), reports opened(), pushes chunks and ends with finish() or
 * finish_thrown(); the writer follows with wait_opened(), next_piece() until it comes back empty,
 * then release(). One mutex guards the slots and byte counts, and is let go while chunks are
 * copied or written to scratch files. Two condition variables split the wake-ups: workers wait for
 * room, the writer waits for content.
 */
#include "launcher/zip/decoded_entries.h"

#include <algorithm>
#include <utility>

namespace launcher::zip {

namespace {
// Smaller chunks are allocated to size: a spare buffer would count for more.
constexpr std::size_t kRecycledChunk = 64 << 10;
std::unexpected<std::string> cancelled() { return failure("extraction cancelled"); }
}  // namespace

// scratch_limit_ has to be set before create_scratch_, which moves the function out of limits.
// Example: 64 MiB of queue for 4 workers gives each a share of 16 MiB.
DecodedEntries::DecodedEntries(std::size_t count, Limits limits)
    : share_(limits.queue_bytes / std::max<std::size_t>(limits.workers, 1)),
      entries_ahead_(std::max<std::size_t>(limits.entries_ahead, 1)),
      scratch_limit_(limits.create_scratch ? limits.scratch_bytes : 0),
      create_scratch_(std::move(limits.create_scratch)),
      stop_at_(count),
      queued_(std::max<std::size_t>(limits.workers, 1)),
      max_spare_(2 * std::max<std::size_t>(limits.workers, 1)) {}

std::optional<std::size_t> DecodedEntries::claim() {
  std::unique_lock lock(mutex_);
  // With entries_ahead_ 4 and head_ 2, entries 2 to 5 can be claimed; entry 6 waits until
  // release(2) moves head_ on.
  workers_wake_.wait(lock, [this] { return cancelled_ || next_ >= stop_at_ || next_ - head_ < entries_ahead_; });
  if (cancelled_ || next_ >= stop_at_) return std::nullopt;
  // Added under the same lock as next_ grows, since slot(i) finds entry i at slots_[i - head_].
  slots_.emplace_back();
  return next_++;
}

// Called with the mutex held. The limit only goes down: a failure at 3 sets it to 4, and a later
// one at 7 leaves it there.
void DecodedEntries::stop_after(std::size_t i) {
  if (i + 1 < stop_at_) {
    stop_at_ = i + 1;
    workers_wake_.notify_all();
  }
}

void DecodedEntries::opened(std::size_t i, Result<EntryPlan> plan, std::uint64_t declared_size, bool writer_reads) {
  {
    std::lock_guard lock(mutex_);
    Slot& s = slot(i);
    s.opened = true;
    s.writer_reads = writer_reads;
    // Has to look at plan before it is moved into the slot below.
    s.finished = !plan || !plan->has_content() || writer_reads;
    if (!plan) stop_after(i);
    s.plan = std::move(plan);
    s.declared_size = declared_size;
  }
  writer_wakes_.notify_one();
}

// Has to pick the same spare buffer as queue_in_memory(): a 100 KiB chunk that takes a 1 MiB spare
// counts as 1 MiB.
std::size_t DecodedEntries::queued_size(std::size_t size) const {
  if (size >= kRecycledChunk && !spare_.empty()) return std::max(spare_.back().capacity(), size);
  return size;
}

bool DecodedEntries::fits_in_share(std::size_t worker, std::size_t size) const {
  return queued_[worker] == 0 || queued_[worker] + queued_size(size) <= share_;
}

// Only an entry bigger than a share would hold its worker up; the one being
// written is drained as it is decoded and needs no scratch file.
bool DecodedEntries::may_set_aside(std::size_t i, const Slot& s, std::size_t size) const {
  return i != head_ && s.declared_size > share_ && !s.scratch_failed && scratch_held_ + size <= scratch_limit_;
}

Result<> DecodedEntries::push(std::size_t worker, std::size_t i, std::string_view chunk) {
  std::unique_lock lock(mutex_);
  // The reference stays valid while the lock is let go: a deque keeps references to its other
  // elements when slots are added or removed at its ends.
  Slot& s = slot(i);
  while (true) {
    workers_wake_.wait(
        lock, [&] { return cancelled_ || fits_in_share(worker, chunk.size()) || may_set_aside(i, s, chunk.size()); });
    if (cancelled_) return cancelled();
    if (fits_in_share(worker, chunk.size())) return queue_in_memory(lock, worker, s, chunk);
    // Held from here, before the bytes reach the disk.
    scratch_held_ += chunk.size();
    peak_scratch_ = std::max(peak_scratch_, scratch_held_);
    lock.unlock();
    auto offset = set_aside(s, chunk);
    lock.lock();
    if (offset) {
      // Chunks that lie back to back become one piece: 1 MiB at offset 0 and 1 MiB right after it
      // are handed out as 2 MiB at 0.
      const bool follows = !s.pieces.empty() && s.pieces.back().scratch != nullptr &&
                           s.pieces.back().offset + s.pieces.back().length == *offset;
      if (follows) {
        s.pieces.back().length += chunk.size();
      } else {
        s.pieces.push_back({.scratch = s.scratch.get(), .offset = *offset, .length = chunk.size()});
      }
      s.worker = worker;
      lock.unlock();
      writer_wakes_.notify_one();
      return {};
    }
    // A full disk or a folder without scratch files: the entry's other
    // chunks wait in memory like any other's.
    scratch_held_ -= chunk.size();
    // Makes may_set_aside() false for this entry, so the next round waits for room in the share.
    s.scratch_failed = true;
  }
}

Result<> DecodedEntries::queue_in_memory(std::unique_lock<std::mutex>& lock, std::size_t worker, Slot& s,
                                         std::string_view chunk) {
  // A buffer is counted as queued from here, before the copy is made.
  Chunk copy;
  if (chunk.size() >= kRecycledChunk && !spare_.empty()) {
    copy = std::move(spare_.back());
    spare_.pop_back();
  }
  const std::size_t size = std::max(copy.capacity(), chunk.size());
  queued_[worker] += size;
  total_queued_ += size;
  peak_queued_ = std::max(peak_queued_, total_queued_);
  lock.unlock();
  copy.assign(chunk.begin(), chunk.end());
  lock.lock();
  s.worker = worker;
  s.pieces.push_back({.bytes = std::move(copy)});
  lock.unlock();
  writer_wakes_.notify_one();
  return {};
}

// As no lock is held, several workers can be in create_scratch_ at once.
Result<std::uint64_t> DecodedEntries::set_aside(Slot& s, std::string_view chunk) {
  if (!s.scratch) {
    auto made = create_scratch_();
    if (!made) return failure(std::move(made.error()));
    s.scratch = std::make_unique<platform::ScratchFile>(std::move(*made));
  }
  return s.scratch->append(chunk);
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
    // The throw may have come before opened(), and wait_opened() would then wait forever.
    s.opened = true;
    s.finished = true;
  }
  writer_wakes_.notify_one();
}

Result<EntryPlan> DecodedEntries::wait_opened(std::size_t i) {
  std::unique_lock lock(mutex_);
  // The index is tested first: an unclaimed entry has no slot yet.
  writer_wakes_.wait(lock, [&] { return i < next_ && slot(i).opened; });
  Slot& s = slot(i);
  if (s.thrown) std::rethrow_exception(s.thrown);
  return s.plan;
}

bool DecodedEntries::writer_reads(std::size_t i) {
  std::lock_guard lock(mutex_);
  return slot(i).writer_reads;
}

Result<std::optional<DecodedEntries::Piece>> DecodedEntries::next_piece(std::size_t i) {
  std::unique_lock lock(mutex_);
  Slot& s = slot(i);
  writer_wakes_.wait(lock, [&] { return !s.pieces.empty() || s.finished; });
  if (!s.pieces.empty()) {
    Piece piece = std::move(s.pieces.front());
    s.pieces.pop_front();
    if (piece.scratch == nullptr) {
      queued_[s.worker] -= piece.bytes.capacity();
      total_queued_ -= piece.bytes.capacity();
      lock.unlock();
      // All are woken, because the room belongs to one worker's share and notify_one could pick
      // another.
      workers_wake_.notify_all();
    }
    return std::optional<Piece>(std::move(piece));
  }
  if (s.thrown) std::rethrow_exception(s.thrown);
  if (!s.result) return failure(s.result.error());
  return std::optional<Piece>();
}

void DecodedEntries::release(std::size_t i) {
  std::unique_ptr<platform::ScratchFile> scratch;  // closed outside the lock: freeing it takes a while
  {
    std::lock_guard lock(mutex_);
    // Entries go from the front only; a call for another index does nothing.
    if (i != head_ || slots_.empty()) return;
    scratch = std::move(slots_.front().scratch);
    if (scratch) scratch_held_ -= scratch->size();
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
    // Tested by claim() and push(); the writer's waits do not look at it.
    cancelled_ = true;
  }
  workers_wake_.notify_all();
}

std::size_t DecodedEntries::peak_queued_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_queued_;
}

std::uint64_t DecodedEntries::peak_scratch_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_scratch_;
}

}  // namespace launcher::zip
