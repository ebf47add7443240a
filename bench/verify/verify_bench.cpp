// Verification benchmarks, run on demand:
//   cold: a ~2 GiB client with no hash cache, against a bare read-and-hash
//         loop with OpenSSL EVP over the same files, and against sha256sum;
//   warm: 100,000 files that are all in the hash cache, against a bare stat
//         of those files plus one parse of the cache file with simdjson, the
//         library the launcher reads it with.
// Both drive check_client_updates through emberfall-headless. Every figure
// is the median of the runs; the pass uses the machine's cores, so its core
// count is printed with the figures. The warm section also times a bare
// stat of every file on 1, 2, 4 and 8 threads.
//
//   verify_bench [--dir DIR] [--only cold|warm] [--runs N (5 or more)]
// DIR (default /tmp/emberfall-verify-bench) keeps the generated files for
// later runs.

#include <fcntl.h>
#include <openssl/evp.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/verify/headless_pipe.h"
#include "launcher/app/json.h"

namespace {

namespace fs = std::filesystem;
using launcher::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 65536;
constexpr const char* kBaseUrl = "https://cdn.example/client/";

struct ClientFile {
  std::string path;  // as published, "\" separated
  std::uint64_t size = 0;
  std::string sha256;
};

std::string local_path(const fs::path& root, std::string path) {
  std::ranges::replace(path, '\\', '/');
  return (root / path).string();
}

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

// The peer: open, read 64 KiB blocks into one buffer, EVP update, final.
std::string bare_sha256(const std::string& path, unsigned char* buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, kBlock);
    if (got <= 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  return hex(digest, length);
}

// Fills the first size bytes of a buffer with cheap pseudo-random bytes so
// that no file compresses or repeats another; only what a file takes is
// filled, so a small file costs no more than its length.
void fill(std::vector<char>& bytes, std::uint64_t seed, std::size_t size) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= std::min(size + 7, bytes.size()); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&bytes[i], &x, 8);
  }
}

void write_bytes(const std::string& path, const char* data, std::size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Generates the client once (or reads its manifest back from an earlier run).
std::vector<ClientFile> client(const fs::path& root, const std::function<void(std::vector<ClientFile>&)>& generate) {
  const auto manifest = root / "manifest.json";
  std::vector<ClientFile> files;
  if (fs::exists(manifest)) {
    for (const auto& item : nlohmann::json::parse(std::ifstream(manifest))) {
      files.push_back({item["path"], item["size"], item["sha256"]});
    }
    return files;
  }
  std::printf("generating %s ...\n", root.c_str());
  std::fflush(stdout);
  generate(files);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
  std::ofstream(manifest) << list.dump();
  return files;
}

std::vector<ClientFile> cold_client(const fs::path& root) {
  return client(root, [&](std::vector<ClientFile>& files) {
    std::vector<char> bytes(448ull << 20);
    auto buffer = std::make_unique<unsigned char[]>(kBlock);
    auto add = [&](std::string path, std::size_t size, std::uint64_t seed) {
      fill(bytes, seed, size);
      const auto local = local_path(root, path);
      write_bytes(local, bytes.data(), size);
      files.push_back({std::move(path), size, bare_sha256(local, buffer.get())});
    };
    for (int i = 0; i < 4; ++i) add("Data\\common-" + std::to_string(i) + ".MPQ", bytes.size(), 1000 + i);
    std::uint64_t x = 42;
    for (int i = 0; i < 3000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const std::size_t size = 1 + (x >> 33) % (160 << 10);
      add("Interface\\d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".blp", size, i);
    }
  });
}

std::vector<ClientFile> warm_client(const fs::path& root) {
  return client(root, [&](std::vector<ClientFile>& files) {
    std::vector<char> bytes(4096 + 8);
    std::uint64_t x = 7;
    for (int i = 0; i < 100000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const std::size_t size = 1 + (x >> 33) % 4096;
      fill(bytes, i, size);
      std::string path = "Data\\d" + std::to_string(i / 1000) + "\\file" + std::to_string(i) + ".bin";
      write_bytes(local_path(root, path), bytes.data(), size);
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned length = 0;
      EVP_Digest(bytes.data(), size, digest, &length, EVP_sha256(), nullptr);
      files.push_back({std::move(path), size, hex(digest, length)});
    }
  });
}

std::string check_line(const std::vector<ClientFile>& files) {
  Json list = Json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}});
  return Json{{"id", 1}, {"cmd", "check_client_updates"}, {"args", {{"files", std::move(list)}, {"baseUrl", kBaseUrl}}}}
      .dump();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A bare stat of every file, the files shared out between threads in
// blocks of 256 as the pass shares them.
double timed_stats(const std::vector<std::string>& locals, unsigned threads) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    struct stat info {};
    for (std::size_t block; (block = next.fetch_add(256)) < locals.size();) {
      for (std::size_t i = block; i < std::min(block + 256, locals.size()); ++i) {
        if (::stat(locals[i].c_str(), &info) != 0) throw std::runtime_error("stat failed");
      }
    }
  };
  const auto start = Clock::now();
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  return seconds_since(start);
}

// Times one check_client_updates call; the process is already running.
double timed_check(bench::HeadlessPipe& host, const std::string& line) {
  const auto start = Clock::now();
  host.send_line(line);
  const Json answer = host.read_answer();
  const double took = seconds_since(start);
  if (!answer.contains("answer") || answer["answer"].value("needs_update", true)) {
    throw std::runtime_error("unexpected answer: " + answer.dump().substr(0, 300));
  }
  return took;
}

void set_game_path(bench::HeadlessPipe& host, const fs::path& game) {
  host.call("save_settings", {{"gamePath", game.string()}});
}

void cold(const fs::path& dir, int runs) {
  const auto game = dir / "cold";
  const auto files = cold_client(game);
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  const double mib = static_cast<double>(total) / (1 << 20);

  std::vector<std::string> locals;
  for (const auto& f : files) locals.push_back(local_path(game, f.path));
  const auto list_file = dir / "cold-files.txt";
  {
    std::ofstream list(list_file, std::ios::binary);
    for (const auto& l : locals) list << l << '\0';
  }
  const std::string sha256sum_command = "xargs -0 sha256sum < '" + list_file.string() + "' > /dev/null";
  const auto config = dir / "cold-config";
  const auto cache_file = config / "EmberfallLauncher" / "hash_cache.json";
  const std::string line = check_line(files);

  auto buffer = std::make_unique<unsigned char[]>(kBlock);
  auto bare = [&] {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < locals.size(); ++i) {
      if (bare_sha256(locals[i], buffer.get()) != files[i].sha256) throw std::runtime_error("digest mismatch");
    }
    return seconds_since(start);
  };
  bare();  // brings every file into the page cache

  std::vector<double> bare_runs, our_runs, sum_runs;
  for (int run = 0; run < runs; ++run) {
    bare_runs.push_back(bare());
    {
      bench::HeadlessPipe host(config);
      set_game_path(host, game);
      fs::remove(cache_file);
      our_runs.push_back(timed_check(host, line));
    }
    const auto start = Clock::now();
    if (std::system(sha256sum_command.c_str()) != 0) throw std::runtime_error("sha256sum failed");
    sum_runs.push_back(seconds_since(start));
  }
  const double bare_took = median(bare_runs), ours = median(our_runs), sum = median(sum_runs);
  std::printf("cold verification: %zu files, %.0f MiB, page cache warm, median of %d, %u cores\n", files.size(), mib,
              runs, std::thread::hardware_concurrency());
  std::printf("  one core's bare EVP loop     %7.3f s  %7.0f MiB/s\n", bare_took, mib / bare_took);
  std::printf("  check_client_updates         %7.3f s  %7.0f MiB/s\n", ours, mib / ours);
  std::printf("  sha256sum (one core)         %7.3f s  %7.0f MiB/s\n", sum, mib / sum);
  std::printf("  throughput vs one core's bare EVP loop: %.2f (goal >= 1.80); vs sha256sum: %.2f\n", bare_took / ours,
              sum / ours);
}

void warm(const fs::path& dir, int runs) {
  const auto game = dir / "warm";
  const auto files = warm_client(game);
  std::uint64_t content = 0;
  for (const auto& f : files) content += f.size;
  std::vector<std::string> locals;
  for (const auto& f : files) locals.push_back(local_path(game, f.path));
  const auto config = dir / "warm-config";
  const auto cache_file = config / "EmberfallLauncher" / "hash_cache.json";
  const std::string line = check_line(files);

  {
    // Fills the cache (and the page cache) once.
    bench::HeadlessPipe host(config);
    set_game_path(host, game);
    fs::remove(cache_file);
    timed_check(host, line);
  }
  const auto cache_size = fs::file_size(cache_file);

  // Each run times the check, then the peer, so that both see the same
  // load on a shared machine.
  std::vector<double> our_runs, stat_runs, parse_runs, peer_runs, tree_runs;
  std::uint64_t pass_read = 0;
  bench::HeadlessPipe host(config);
  set_game_path(host, game);
  for (int run = 0; run < runs; ++run) {
    const auto before = host.bytes_read();
    our_runs.push_back(timed_check(host, line));
    if (run == 0) pass_read = host.bytes_read() - before;

    const auto start = Clock::now();
    struct stat info {};
    for (const auto& l : locals) {
      if (::stat(l.c_str(), &info) != 0) throw std::runtime_error("stat failed");
    }
    const double stat_took = seconds_since(start);
    // The same library the launcher reads its cache with.
    const auto parse_start = Clock::now();
    simdjson::padded_string text;
    if (simdjson::padded_string::load(cache_file.string()).get(text) != simdjson::SUCCESS) {
      throw std::runtime_error("cannot read the cache");
    }
    simdjson::dom::parser parser;
    simdjson::dom::object parsed;
    if (parser.parse(text).get(parsed) != simdjson::SUCCESS) throw std::runtime_error("cannot parse the cache");
    if (parsed.size() != files.size()) throw std::runtime_error("cache holds " + std::to_string(parsed.size()));
    const double parse_took = seconds_since(parse_start);
    stat_runs.push_back(stat_took);
    parse_runs.push_back(parse_took);
    peer_runs.push_back(stat_took + parse_took);

    // For scale: the value type the launcher hands its commands.
    const auto tree_start = Clock::now();
    std::ifstream in(cache_file, std::ios::binary);
    const auto tree = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (tree.size() != files.size()) throw std::runtime_error("cache holds " + std::to_string(tree.size()));
    tree_runs.push_back(seconds_since(tree_start));
  }
  const double ours = median(our_runs), stat_took = median(stat_runs), parse_took = median(parse_runs),
               peer = median(peer_runs), tree = median(tree_runs);

  std::printf(
      "warm re-verification: %zu files, all cached; cache file %.1f MiB, request %.1f MiB, median of %d interleaved "
      "runs, %u cores\n",
      files.size(), static_cast<double>(cache_size) / (1 << 20), static_cast<double>(line.size()) / (1 << 20), runs,
      std::thread::hardware_concurrency());
  std::printf("  check_client_updates (request to answer)  %7.1f ms\n", ours * 1e3);
  std::printf("  peer: stat of every file %.1f ms + simdjson parse of the cache %.1f ms = %.1f ms\n", stat_took * 1e3,
              parse_took * 1e3, peer * 1e3);
  std::printf("  ratio to stat + simdjson parse: %.2f (goal <= 1.50)\n", ours / peer);
  std::printf("  for scale: nlohmann parse of the cache %.1f ms; ratio to stat + that parse: %.2f\n", tree * 1e3,
              ours / (stat_took + tree));
  std::printf("  bare stat of every file on");
  for (const unsigned threads : {1u, 2u, 4u, 8u}) {
    std::vector<double> took;
    for (int run = 0; run < runs; ++run) took.push_back(timed_stats(locals, threads));
    std::printf("  %u: %.1f ms", threads, median(took) * 1e3);
  }
  std::printf("\n");
  const std::uint64_t allowed = line.size() + cache_size + (64 << 10);
  std::printf(
      "  bytes read by the pass: %llu (request + cache file + settings: about %llu; client content: %llu): %s\n",
      static_cast<unsigned long long>(pass_read), static_cast<unsigned long long>(line.size() + cache_size),
      static_cast<unsigned long long>(content), pass_read <= allowed ? "no file content read" : "FILE CONTENT READ");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "/tmp/emberfall-verify-bench";
  std::string only;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir") {
      dir = argv[i + 1];
    } else if (arg == "--only") {
      only = argv[i + 1];
    } else if (arg == "--runs") {
      runs = std::max(5, std::atoi(argv[i + 1]));  // a median needs a few runs on a busy machine
    } else {
      std::fprintf(stderr, "usage: verify_bench [--dir DIR] [--only cold|warm] [--runs N]\n");
      return 2;
    }
  }
  fs::create_directories(dir);
  try {
    if (only.empty() || only == "cold") cold(dir, runs);
    if (only.empty() || only == "warm") warm(dir, runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "verify_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
