// How long a large manifest takes to become the page's answer, run on demand:
// parse_server_document (the value) and server_document_text (the text the
// page is sent) against simdjson's parse alone and the JSON library's own
// parser, over one generated manifest.
//
//   document_bench [--files N] [--runs N]     (defaults: 300000 files, 5 runs)

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/webapi/server_document.h"

namespace {

std::string manifest(std::size_t files) {
  std::string text = R"({"launcher_version":"1.1.1","launcher_url":"https://emberfall.ru/Emberfall-Setup.exe",)"
                     R"("client":{"base_url":"https://emberfall.ru/client/","files":[)";
  for (std::size_t i = 0; i < files; ++i) {
    if (i > 0) text += ',';
    text += R"({"path":"Interface/AddOns/Addon )" + std::to_string(i % 500) + "/File" + std::to_string(i) +
            R"(.lua","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":)" +
            std::to_string(1000 + i * 7) + "}";
  }
  return text + "]}}";
}

// The median wall time of runs calls, in seconds.
double median_seconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 300'000;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--files") files = std::strtoul(argv[i + 1], nullptr, 10);
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string text = manifest(files);

  const double ours = median_seconds(runs, [&] {
    if (!launcher::webapi::parse_server_document(text)) std::abort();
  });
  const double as_text = median_seconds(runs, [&] {
    if (!launcher::webapi::server_document_text(text)) std::abort();
  });
  const double floor = median_seconds(runs, [&] {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) std::abort();
  });
  const double library = median_seconds(runs, [&] {
    if (launcher::Json::parse(text).is_discarded()) std::abort();
  });
  std::printf("manifest of %zu files, %.1f MiB, median of %d runs\n", files, text.size() / 1048576.0, runs);
  std::printf("webapi::parse_server_document      %.3f s\n", ours);
  std::printf("webapi::server_document_text       %.3f s  (what the page is sent; a copy of the text included)\n",
              as_text);
  std::printf("simdjson parse alone       %.3f s  (ours is %.2fx)\n", floor, ours / floor);
  std::printf("JSON library's own parser  %.3f s  (ours is %.2fx)\n", library, ours / library);
}
