#pragma once

// The hand-over between the threads that decode entries and the one that
// writes them: entries are claimed in archive order, their content waits
// in a bounded queue, and the writer takes them in archive order again.
// An entry too big for the queue that is not being written yet waits in a
// scratch file instead, so that big entries decode side by side rather
// than one after another.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"
#include "launcher/zip/entry_plan.h"

namespace launcher::zip {

class DecodedEntries {
 public:
  using Chunk = std::vector<char>;

  // A piece of an entry's content: decoded bytes, or where they wait in
  // the entry's scratch file.
  struct Piece {
    Chunk bytes;
    const platform::ScratchFile* scratch = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  struct Limits {
    std::size_t workers = 1;
    // Decoded bytes waiting for the writer, shared evenly by the workers; a
    // worker may always queue one chunk, however small its share.
    std::size_t queue_bytes = 0;
    // Entries claimed beyond the one being written.
    std::size_t entries_ahead = 1;
    // Decoded bytes that may wait in scratch files, all entries together;
    // 0: none do.
    std::uint64_t scratch_bytes = 0;
    // Makes an entry's scratch file; called by the decoding threads.
    std::function<Result<platform::ScratchFile>()> create_scratch;
  };

  DecodedEntries(std::size_t count, Limits limits);
  DecodedEntries(const DecodedEntries&) = delete;
  DecodedEntries& operator=(const DecodedEntries&) = delete;

  // For the decoding threads. The next entry to decode; none when all are
  // taken, when an earlier entry already failed, or after cancel().
  std::optional<std::size_t> claim();
  // Entry i was opened, declaring declared_size bytes of content; an entry
  // without content, or whose content the writer reads itself, is then
  // complete.
  void opened(std::size_t i, Result<EntryPlan> plan, std::uint64_t declared_size, bool writer_reads = false);
  // Queues decoded content of entry i. While the worker's share is full it
  // goes to a scratch file if the entry may use one, else it waits; fails
  // once the work is cancelled, which ends the decoding.
  Result<> push(std::size_t worker, std::size_t i, std::string_view chunk);
  // The content of entry i is complete, or this is its failure.
  void finish(std::size_t i, Result<> result);
  // Entry i threw: the writer throws it again when it gets there.
  void finish_thrown(std::size_t i, std::exception_ptr thrown);

  // For the writer, one entry after another from the first. Waits until
  // entry i is opened; rethrows what its worker threw.
  Result<EntryPlan> wait_opened(std::size_t i);
  // Entry i's content is left for the writer to read from the archive.
  bool writer_reads(std::size_t i);
  // The next piece of entry i's content; none at its end; the entry's
  // failure once the content before it has been handed out. A piece in a
  // scratch file stays readable until release(i).
  Result<std::optional<Piece>> next_piece(std::size_t i);
  // The writer is done with entry i; its scratch file goes.
  void release(std::size_t i);
  // A written piece's buffer, for a later chunk to use again.
  void recycle(Chunk chunk);

  // Stops every worker at its next step.
  void cancel();
  std::size_t peak_queued_bytes() const;
  std::uint64_t peak_scratch_bytes() const;

 private:
  struct Slot {
    bool opened = false;
    bool finished = false;
    bool writer_reads = false;
    Result<EntryPlan> plan;
    std::uint64_t declared_size = 0;
    std::deque<Piece> pieces;
    std::size_t worker = 0;  // who queued the pieces
    Result<> result;
    std::exception_ptr thrown;
    // Made by the worker on the first piece set aside.
    std::unique_ptr<platform::ScratchFile> scratch;
    bool scratch_failed = false;  // then the rest waits in memory
  };

  Slot& slot(std::size_t i) { return slots_[i - head_]; }
  void stop_after(std::size_t i);
  // What a chunk of size bytes counts for in the queue: the spare buffer
  // it will be copied to, when it takes one.
  std::size_t queued_size(std::size_t size) const;
  bool fits_in_share(std::size_t worker, std::size_t size) const;
  bool may_set_aside(std::size_t i, const Slot& s, std::size_t size) const;
  Result<> queue_in_memory(std::unique_lock<std::mutex>& lock, std::size_t worker, Slot& s, std::string_view chunk);
  // Adds chunk to the slot's scratch file; called without the lock.
  Result<std::uint64_t> set_aside(Slot& s, std::string_view chunk);

  const std::size_t share_;
  const std::size_t entries_ahead_;
  const std::uint64_t scratch_limit_;
  const std::function<Result<platform::ScratchFile>()> create_scratch_;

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
  std::uint64_t scratch_held_ = 0;  // set aside by entries not yet released
  std::uint64_t peak_scratch_ = 0;
  // Buffers of written chunks: large chunks reuse them rather than fault in
  // fresh pages each time.
  std::vector<Chunk> spare_;
  const std::size_t max_spare_;
};

}  // namespace launcher::zip
