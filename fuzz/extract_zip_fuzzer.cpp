// Extracts each input as a ZIP archive into a fresh folder and removes it
// again, the whole path a downloaded client archive takes.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fuzz/scratch_folder.h"
#include "launcher/zip/extract_zip.h"

namespace {

// Every file the process writes stops growing here: a small archive can
// expand a millionfold, which would otherwise fill the disk long before the
// fuzzer's time-out. The writer then sees EFBIG instead of a signal.
constexpr rlim_t kMaxFileSize = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = std::min(limit.rlim_max, kMaxFileSize);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("setrlimit");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const launcher::fuzz::ScratchFolder scratch;
  const auto archive = scratch.path() / "archive.zip";
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", archive.c_str());
      std::abort();
    }
  }
  (void)launcher::zip::extract_zip(archive, scratch.path() / "out");
  return 0;
}
