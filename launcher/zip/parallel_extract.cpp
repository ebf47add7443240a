/*
 * Decodes entries on worker threads while the calling thread writes them in index order. Each
 * worker claims an index, opens the entry with its own reader, announces the plan and pushes the
 * content into the shared DecodedEntries; the writer waits there for the same index and takes the
 * pieces out. Stored content skips the queue: the writer copies it with a reader of its own. The
 * write loop ends at the first failing index, and the workers are cancelled and joined before the
 * result is returned.
 */
#include "launcher/zip/parallel_extract.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/zip/decoded_entries.h"
#include "launcher/zip/entry_reader.h"

namespace launcher::zip {

namespace {

// Enough to keep workers busy through a run of small files while the writer
// opens and closes each one.
constexpr std::size_t kEntriesAheadPerThread = 64;

void decode_entries(EntryReader& reader, DecodedEntries& entries, std::size_t worker) {
  while (true) {
    const std::optional<std::size_t> claimed = entries.claim();
    if (!claimed.has_value()) break;
    const std::size_t i = *claimed;
    try {
      auto name = reader.open_entry(i);
      if (!name) {
        // The failure waits under its index until the writer gets there, so this worker can go on
        // with later entries.
        entries.opened(i, failure(std::move(name.error())), 0);
        continue;
      }
      EntryPlan plan = plan_entry(*name);
      // Both answers are taken before plan is moved away, and while entry i is still the reader's
      // current one.
      const bool has_content = plan.has_content();
      // Stored content costs more to hand over than to copy where it is
      // written: the writer reads it from the archive itself.
      const bool writer_reads = has_content && reader.current_is_stored();
      entries.opened(i, std::move(plan), reader.declared_size(i), writer_reads);
      if (!has_content || writer_reads) continue;
      auto read = reader.read_entry([&](std::string_view chunk) { return entries.push(worker, i, chunk); });
      entries.finish(i, std::move(read));
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is handed over under
      // its index instead.
      entries.finish_thrown(i, std::current_exception());
    }
  }
}

// Copies entry i's content from the archive with the writer's own reader.
Result<> copy_entry(EntryReader& reader, std::size_t i, platform::OutputFile& output) {
  // The worker opened entry i on its own reader, so this reader has to make it current too.
  auto opened = reader.open_entry(i);
  if (!opened) return failure(std::move(opened.error()));
  return reader.read_entry([&output](std::string_view chunk) { return output.write(chunk); });
}

// Takes the decoded content of entry i from the workers.
Result<> write_decoded(DecodedEntries& entries, std::size_t i, platform::OutputFile& output) {
  while (true) {
    auto piece = entries.next_piece(i);
    if (!piece) return failure(std::move(piece.error()));
    std::optional<DecodedEntries::Piece>& next = *piece;
    if (!next.has_value()) return {};
    auto written = next->scratch != nullptr ? output.write(*next->scratch, next->offset, next->length)
                                            : output.write(std::string_view(next->bytes.data(), next->bytes.size()));
    if (!written) return written;
    // Only after the write, which still looks into these bytes.
    entries.recycle(std::move(next->bytes));
  }
}

Result<> write_in_order(std::size_t count, DecodedEntries& entries, EntryReader& own, platform::OutputTree& tree) {
  for (std::size_t i = 0; i < count; ++i) {
    auto plan = entries.wait_opened(i);
    if (!plan) return failure(std::move(plan.error()));
    if (plan->directory && !plan->components.empty()) tree.make_directories(plan->components);
    if (plan->has_content()) {
      auto output = tree.create_file(plan->components);
      if (!output) return failure(output.error());
      auto written = entries.writer_reads(i) ? copy_entry(own, i, *output) : write_decoded(entries, i, *output);
      if (!written) return written;
    }
    entries.release(i);
  }
  return {};
}

}  // namespace

Result<> write_entries_in_parallel(ZipReader& reader, platform::OutputTree& tree, ParallelLimits limits,
                                   ParallelPeaks* peaks) {
  const std::size_t count = reader.size();
  // At least one, at most one per entry: 8 threads for 3 entries give 3, for an empty archive 1.
  const std::size_t workers = std::max<std::size_t>(std::min(limits.threads, count), 1);
  std::vector<std::unique_ptr<EntryReader>> readers;
  for (std::size_t w = 0; w < workers; ++w) readers.push_back(reader.another_reader());
  const std::unique_ptr<EntryReader> own = reader.another_reader();

  DecodedEntries entries(count, {.workers = workers,
                                 .queue_bytes = limits.queue_bytes,
                                 .entries_ahead = workers * kEntriesAheadPerThread,
                                 .scratch_bytes = limits.scratch_bytes,
                                 .create_scratch = [&tree] { return tree.create_scratch_file(); }});
  Result<> done;
  {
    std::vector<std::jthread> threads;
    // However the writer leaves, the workers stop before they are joined.
    struct CancelOnExit {
      // Declared after threads, so destroyed first: cancel() runs before the jthread destructors
      // wait for their workers.
      DecodedEntries& entries;
      ~CancelOnExit() { entries.cancel(); }
    } cancel_on_exit{entries};
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&entries, &readers, w] { decode_entries(*readers[w], entries, w); });
    }
    done = write_in_order(count, entries, *own, tree);
  }
  // The workers are joined by now, so the peaks are final; they are filled in after a failure too.
  if (peaks != nullptr)
    *peaks = {.queued_bytes = entries.peak_queued_bytes(),
              .scratch_bytes = entries.peak_scratch_bytes(),
              .decoding_threads = workers};
  return done;
}

}  // namespace launcher::zip
