// Hashing speed of emberfall-publish against one core's bare EVP loop over
// the same files, page cache warm for both. Prints, per run, the seconds of
// each and the bytes hashed:  ours_s bare_s bytes
//
//   publish_bench FOLDER RUNS

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/publish/client_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The plainest SHA-256 of every file there is: one thread, one buffer, one
// EVP context.
bool bare_loop(const std::vector<launcher::publish::PublishedFile>& files) {
  std::vector<char> buffer(1 << 20);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  bool ok = context != nullptr;
  for (const auto& file : files) {
    std::ifstream in(file.source, std::ios::binary);
    ok = ok && in && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    while (ok && in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      ok = EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount())) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(context, digest, nullptr) == 1;
  }
  EVP_MD_CTX_free(context);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: publish_bench FOLDER RUNS\n");
    return 2;
  }
  auto files = launcher::publish::list_files(argv[1]);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const auto& file : *files) bytes += file.size;
  (void)bare_loop(*files);  // the same warm cache for both
  for (int run = 0; run < std::stoi(argv[2]); ++run) {
    auto start = Clock::now();
    if (!launcher::publish::hash_files(*files)) return 1;
    const double ours = seconds_since(start);
    start = Clock::now();
    if (!bare_loop(*files)) return 1;
    const double bare = seconds_since(start);
    std::printf("%.4f %.4f %llu\n", ours, bare, static_cast<unsigned long long>(bytes));
    std::fflush(stdout);
  }
  return 0;
}
