// The block map's two costs on one machine, one line of figures per run:
//
//   delta_bench map FILE MAP [THREADS]       makes FILE's map into MAP: seconds,
//                                            CPU seconds, map bytes, peak RSS KiB
//   delta_bench scan OLD MAP [THREADS]       plans from OLD with MAP: seconds, CPU
//                                            seconds, bytes reused, bytes to fetch,
//                                            peak RSS KiB
//
//   delta_bench pack OLD NEW SIZE_MB         writes a pack of incompressible assets
//                                            (60 to 120 KiB each) of about SIZE_MB
//                                            as OLD, and its next version as NEW:
//                                            three assets replaced, one inserted a
//                                            third of the way in, one removed;
//                                            prints the bytes only NEW holds
//
// THREADS 0 (the default) is one per core.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// Asset `n`'s bytes: the same for the same n in both versions.
std::string asset(std::uint64_t n, std::size_t size) {
  std::mt19937_64 random(n);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

int write_pack(const std::filesystem::path& old_path, const std::filesystem::path& new_path, std::uint64_t size_mb) {
  constexpr std::size_t kSmallest = 60 * 1024;
  constexpr std::size_t kLargest = 120 * 1024;
  std::mt19937_64 random(1);
  std::uniform_int_distribution<std::size_t> size_of(kSmallest, kLargest);
  std::vector<std::size_t> sizes;
  for (std::uint64_t total = 0; total < (size_mb << 20); total += sizes.back()) sizes.push_back(size_of(random));
  const std::size_t count = sizes.size();
  const std::size_t replaced[] = {count / 10, count / 2, count * 17 / 20};
  const std::size_t removed = count * 7 / 10;
  const std::size_t inserted_before = count / 3;
  // Names of assets only the new version has start past the old ones.
  const std::uint64_t fresh = std::uint64_t{1} << 40;

  std::ofstream old_out(old_path, std::ios::binary);
  std::ofstream new_out(new_path, std::ios::binary);
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string old_asset = asset(i, sizes[i]);
    old_out.write(old_asset.data(), static_cast<std::streamsize>(old_asset.size()));
    if (i == inserted_before) {
      const std::string added = asset(fresh + count, (kSmallest + kLargest) / 2);
      new_out.write(added.data(), static_cast<std::streamsize>(added.size()));
      changed += added.size();
    }
    if (i == removed) continue;
    if (std::ranges::find(replaced, i) != std::end(replaced)) {
      const std::string replacement = asset(fresh + i, sizes[i]);
      new_out.write(replacement.data(), static_cast<std::streamsize>(replacement.size()));
      changed += replacement.size();
    } else {
      new_out.write(old_asset.data(), static_cast<std::streamsize>(old_asset.size()));
    }
  }
  old_out.close();
  new_out.close();
  if (!old_out || !new_out) {
    std::fprintf(stderr, "delta_bench: cannot write the packs\n");
    return 1;
  }
  std::printf("%ju\n", std::uintmax_t{changed});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: delta_bench map FILE MAP [THREADS] | delta_bench scan OLD MAP [THREADS] |"
                 " delta_bench pack OLD NEW SIZE_MB\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "pack") {
    if (argc != 5) return 2;
    return write_pack(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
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
