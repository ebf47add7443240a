#pragma once

// The hand-over between the threads that decode entries and the one that
// writes them: entries are claimed in archive order, their content waits
// in a bounded queue, and the writer takes them in archive order again.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/zip/entry_plan.h"

namespace launcher::zip {

class DecodedEntries {
 public:
  using Chunk = std::vector<char>;

  struct Limits {
    std::size_t workers = 1;
    // Decoded bytes waiting for the writer, shared evenly by the workers; a
    // worker may always queue one chunk, however small its share.
    std::size_t queue_bytes = 0;
    // Entries claimed beyond the one being written.
    std::size_t entries_ahead = 1;
  };

  DecodedEntries(std::size_t count, Limits limits);
  DecodedEntries(const DecodedEntries&) = delete;
  DecodedEntries& operator=(const DecodedEntries&) = delete;

  // For the decoding threads. The next entry to decode; none when all are
  // taken, when an earlier entry already failed, or after cancel().
  std::optional<std::size_t> claim();
  // Entry i was opened; an entry without content is then complete.
  void opened(std::size_t i, Result<EntryPlan> plan);
  // Queues decoded content of entry i, waiting while the worker's share is
  // full; fails once the work is cancelled, which ends the decoding.
  Result<> push(std::size_t worker, std::size_t i, std::string_view chunk);
  // The content of entry i is complete, or this is its failure.
  void finish(std::size_t i, Result<> result);
  // Entry i threw: the writer throws it again when it gets there.
  void finish_thrown(std::size_t i, std::exception_ptr thrown);

  // For the writer, one entry after another from the first. Waits until
  // entry i is opened; rethrows what its worker threw.
  Result<EntryPlan> wait_opened(std::size_t i);
  // The next piece of entry i's content; none at its end; the entry's
  // failure once the content before it has been handed out.
  Result<std::optional<Chunk>> next_chunk(std::size_t i);
  // The writer is done with entry i.
  void release(std::size_t i);
  // A written chunk's buffer, for a later chunk to use again.
  void recycle(Chunk chunk);

  // Stops every worker at its next step.
  void cancel();
  std::size_t peak_queued_bytes() const;

 private:
  struct Slot {
    bool opened = false;
    bool finished = false;
    Result<EntryPlan> plan;
    std::deque<Chunk> chunks;
    std::size_t worker = 0;  // who queued the chunks
    Result<> result;
    std::exception_ptr thrown;
  };

  Slot& slot(std::size_t i) { return slots_[i - head_]; }
  void stop_after(std::size_t i);

  const std::size_t share_;
  const std::size_t entries_ahead_;

  mutable std::mutex mutex_;
  std::condition_variable writer_wakes_;
  std::condition_variable workers_wake_;
  std::deque<Slot> slots_;  // entries head_ up to next_
  std::size_t head_ = 0;
  std::size_t next_ = 0;
  std::size_t stop_at_;  // no entry from here on is decoded: one before it failed
  bool cancelled_ = false;
  std::vector<std::size_t> queued_;  // bytes per worker
  std::size_t total_queued_ = 0;
  std::size_t peak_queued_ = 0;
  // Buffers of written chunks: large chunks reuse them rather than fault in
  // fresh pages each time.
  std::vector<Chunk> spare_;
  const std::size_t max_spare_;
};

}  // namespace launcher::zip
