// Verification benchmarks, run on demand:
//   cold: a ~2 GiB client with no hash cache, against a bare read-and-hash
//         loop with OpenSSL EVP over the same files, and against sha256sum;
//   warm: 100,000 files that are all in the hash cache, against a bare stat
//         of those files plus one parse of the cache file with simdjson, the
//         library the launcher reads it with.
// Both drive check_client_updates through emberfall-headless.
//
//   verify_bench [--dir DIR] [--only cold|warm] [--runs N]
// DIR (default /tmp/emberfall-verify-bench) keeps the generated files for
// later runs.

#include <fcntl.h>
#include <openssl/evp.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Fills a buffer with cheap pseudo-random bytes so that no file compresses
// or repeats another.
void fill(std::vector<char>& bytes, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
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
      fill(bytes, seed);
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
      fill(bytes, i);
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

  double best_bare = 1e9, best_ours = 1e9, best_sum = 1e9;
  for (int run = 0; run < runs; ++run) {
    best_bare = std::min(best_bare, bare());
    {
      bench::HeadlessPipe host(config);
      set_game_path(host, game);
      fs::remove(cache_file);
      best_ours = std::min(best_ours, timed_check(host, line));
    }
    const auto start = Clock::now();
    if (std::system(sha256sum_command.c_str()) != 0) throw std::runtime_error("sha256sum failed");
    best_sum = std::min(best_sum, seconds_since(start));
  }
  std::printf("cold verification: %zu files, %.0f MiB, page cache warm, best of %d\n", files.size(), mib, runs);
  std::printf("  bare EVP read-and-hash loop  %7.3f s  %7.0f MiB/s\n", best_bare, mib / best_bare);
  std::printf("  check_client_updates         %7.3f s  %7.0f MiB/s\n", best_ours, mib / best_ours);
  std::printf("  sha256sum                    %7.3f s  %7.0f MiB/s\n", best_sum, mib / best_sum);
  std::printf("  throughput vs bare loop: %.3f (goal >= 0.90); vs sha256sum: %.2f\n", best_bare / best_ours,
              best_sum / best_ours);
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

  double best_ours = 1e9;
  std::uint64_t pass_read = 0;
  {
    bench::HeadlessPipe host(config);
    set_game_path(host, game);
    const auto before = host.bytes_read();
    best_ours = timed_check(host, line);
    pass_read = host.bytes_read() - before;
    for (int run = 1; run < runs; ++run) best_ours = std::min(best_ours, timed_check(host, line));
  }

  double best_stat = 1e9, best_parse = 1e9, best_peer = 1e9, best_tree = 1e9;
  for (int run = 0; run < runs; ++run) {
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
    best_stat = std::min(best_stat, stat_took);
    best_parse = std::min(best_parse, parse_took);
    best_peer = std::min(best_peer, stat_took + parse_took);

    // For scale: the value type the launcher hands its commands.
    const auto tree_start = Clock::now();
    std::ifstream in(cache_file, std::ios::binary);
    const auto tree = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (tree.size() != files.size()) throw std::runtime_error("cache holds " + std::to_string(tree.size()));
    best_tree = std::min(best_tree, seconds_since(tree_start));
  }

  std::printf("warm re-verification: %zu files, all cached; cache file %.1f MiB, request %.1f MiB, best of %d\n",
              files.size(), static_cast<double>(cache_size) / (1 << 20), static_cast<double>(line.size()) / (1 << 20),
              runs);
  std::printf("  check_client_updates (request to answer)  %7.1f ms\n", best_ours * 1e3);
  std::printf("  peer: stat of every file %.1f ms + simdjson parse of the cache %.1f ms = %.1f ms\n", best_stat * 1e3,
              best_parse * 1e3, best_peer * 1e3);
  std::printf("  ratio to peer: %.2f (goal <= 1.50)\n", best_ours / best_peer);
  std::printf("  for scale: nlohmann parse of the cache %.1f ms; ratio to stat + that parse: %.2f\n", best_tree * 1e3,
              best_ours / (best_stat + best_tree));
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
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir") {
      dir = argv[i + 1];
    } else if (arg == "--only") {
      only = argv[i + 1];
    } else if (arg == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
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
