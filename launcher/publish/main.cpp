// emberfall-publish: makes the signing key, publishes a signed release, and
// checks a published one as the launcher would. See emberfall-publish(1).

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "launcher/publish/publish_options.h"
#include "launcher/publish/release_command.h"
#include "launcher/publish/signing_key.h"
#include "launcher/publish/verify_command.h"

namespace {

using namespace launcher::publish;

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

int fail(const std::string& text, int code) {
  std::fprintf(stderr, "emberfall-publish: %s\n", text.c_str());
  return code;
}

struct Run {
  int operator()(const HelpRequest& help) const {
    std::fputs(help.text.c_str(), stdout);
    return 0;
  }
  int operator()(const KeygenOptions& options) const {
    const auto key = write_key_pair(options.folder);
    if (!key) return fail(key.error(), kFailed);
    std::fprintf(stderr, "emberfall-publish: the private key is %s; keep it offline\n",
                 (options.folder / kPrivateKeyName).c_str());
    // Alone on standard output, for -DEMBERFALL_RELEASE_PUBLIC_KEYS=...
    std::printf("%s\n", key->c_str());
    return 0;
  }
  int operator()(const ReleaseOptions& options) const {
    const auto summary = publish_release(options);
    if (!summary) return fail(summary.error(), kFailed);
    std::printf("%s\n", summary->c_str());
    return 0;
  }
  int operator()(const VerifyOptions& options) const {
    const auto report = verify_release(options);
    std::fputs(report.text.c_str(), report.valid ? stdout : stderr);
    return report.valid ? 0 : kFailed;
  }
};

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception that reaches here is a bug, and ending the process is right
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto command = parse_command_line(args);
  if (!command) return fail(command.error(), kBadUsage);
  return std::visit(Run{}, *command);
}
