// The block map's two costs on one machine, one line of figures per run:
//
//   delta_bench map FILE MAP [THREADS]       makes FILE's map into MAP: seconds,
//                                            CPU seconds, map bytes, peak RSS KiB
//   delta_bench scan OLD MAP [THREADS]       plans from OLD with MAP: seconds, CPU
//                                            seconds, bytes reused, bytes to fetch,
//                                            peak RSS KiB
//
// THREADS 0 (the default) is one per core.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "launcher/delta/block_map.h"
#include "launcher/delta/make_block_map.h"
#include "launcher/delta/scan_old_file.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User and system time of every thread so far: on a machine others load
// too, what the work itself cost.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: delta_bench map FILE MAP [THREADS] | delta_bench scan OLD MAP [THREADS]\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::filesystem::path file = argv[2];
  const std::filesystem::path map_path = argv[3];
  const auto threads = static_cast<unsigned>(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0);

  if (mode == "map") {
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto map = launcher::delta::make_block_map(file, {.threads = threads});
    const double seconds = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_before;
    if (!map) {
      std::fprintf(stderr, "make_block_map: %s\n", map.error().c_str());
      return 1;
    }
    std::ofstream(map_path, std::ios::binary).write(map->data(), static_cast<std::streamsize>(map->size()));
    std::printf("%.4f %.4f %zu %ld\n", seconds, cpu, map->size(), peak_rss_kib());
    return 0;
  }
  if (mode == "scan") {
    std::ifstream in(map_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto map = launcher::delta::parse_block_map(bytes);
    if (!map) {
      std::fprintf(stderr, "%s\n", map.error().text().c_str());
      return 1;
    }
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto plan = launcher::delta::plan_delta(file, *map, {.threads = threads});
    const double seconds = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_before;
    if (!plan) {
      std::fprintf(stderr, "plan_delta: %s\n", plan.error().c_str());
      return 1;
    }
    std::printf("%.4f %.4f %ju %ju %ld\n", seconds, cpu, std::uintmax_t{plan->bytes_reused},
                std::uintmax_t{plan->bytes_to_fetch}, peak_rss_kib());
    return 0;
  }
  std::fprintf(stderr, "delta_bench: unknown mode '%s'\n", argv[1]);
  return 2;
}
