// Unpacks one archive with extract_zip and prints the seconds, the bytes
// written, the peak resident memory, the most bytes that waited in
// scratch files and how many threads decoded. The archive is
// hard-linked first, since a successful extraction deletes it. THREADS
// (default 0: chosen by what the entries need) is how many threads decode;
// 1 is the one-thread path.
//
//   extract_bench ARCHIVE DEST [THREADS]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "launcher/zip/extract_zip.h"
#include "launcher/zip/parallel_extract.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: extract_bench ARCHIVE DEST [THREADS]\n");
    return 2;
  }
  const fs::path archive = argv[1];
  const fs::path dest = argv[2];
  const fs::path link = fs::path(archive).concat(".bench-link");
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_hard_link(archive, link);

  const auto start = std::chrono::steady_clock::now();
  launcher::zip::ParallelPeaks peaks;
  const launcher::zip::ExtractOptions options{.threads = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0,
                                              .peaks = &peaks};
  auto done = launcher::zip::extract_zip(link, dest, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove(link, ignored);
  if (!done) {
    std::fprintf(stderr, "extract_zip failed: %s\n", done.error().c_str());
    return 1;
  }
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // seconds, bytes, peak RSS in KiB, most bytes waiting in scratch files,
  // threads that decoded (0: the calling thread did all the work)
  std::printf("%.3f %ju %ld %ju %zu\n", seconds, bytes, usage.ru_maxrss, std::uintmax_t{peaks.scratch_bytes},
              peaks.decoding_threads);
  return 0;
}
