// emberfall-test-network: the test network for benchmark scripts. Prints the
// origins as one JSON line, then takes one command per line on stdin and
// answers "ok"; tears everything down on "quit", at the end of stdin, and on
// SIGINT or SIGTERM. With --loopback: the same nginx on 127.0.0.1 in this
// namespace, plain HTTP only, no link and no commands.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/app/json.h"
#include "tests/support/nginx_process.h"
#include "tests/support/test_network.h"

namespace {

using launcher::Json;
using launcher::test::NginxProcess;
using launcher::test::TestNetwork;

constexpr std::string_view kUsage =
    "usage: emberfall-test-network --www DIR [--rtt-ms N] [--rate-mbit N]\n"
    "       emberfall-test-network --www DIR --loopback";

template <class T>
bool parse_number(std::string_view text, T& value) {
  // The whole text must be a number: "20" passes, while "20ms" and an empty text fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

struct ToolOptions {
  TestNetwork::Options net;
  bool loopback = false;
};

std::optional<ToolOptions> parse_options(int argc, char** argv) {
  ToolOptions tool;
  TestNetwork::Options& options = tool.net;
  int values = 0;
  // Options come as name and value, hence the step of two.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--loopback") {
      tool.loopback = true;
      // The flag has no value, so half of the loop's step is taken back: at i = 3 this gives 2,
      // and the next name is read at 4.
      --i;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    ++values;
    const std::string_view value = argv[i + 1];
    std::uint64_t number = 0;
    if (name == "--www") {
      options.www = value;
    } else if (name == "--rtt-ms" && parse_number(value, number)) {
      options.rtt = std::chrono::milliseconds(number);
    } else if (name == "--rate-mbit" && parse_number(value, number)) {
      // A megabit is 1,000,000 bits here, so 20 becomes 20,000,000 bits per second.
      options.rate_bits_per_second = number * 1'000'000;
    } else {
      // An unknown name and a value that is no number both end here and lead to the usage text.
      return std::nullopt;
    }
  }
  if (values == 0 || options.www.empty()) return std::nullopt;
  return tool;
}

// nginx alone on 127.0.0.1, its files in a folder of its own.
class Loopback {
 public:
  static std::expected<std::unique_ptr<Loopback>, std::string> start(const std::filesystem::path& www) {
    std::string pattern = (std::filesystem::temp_directory_path() / "emberfall-loopback-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot make a temp folder for nginx");
    // The object owns the folder before nginx starts, so a failed start removes it too.
    auto loopback = std::unique_ptr<Loopback>(new Loopback(pattern));
    // netns stays empty, which makes NginxProcess choose a free port and leave out HTTPS.
    auto nginx = NginxProcess::start(
        {.address = "127.0.0.1", .www = std::filesystem::absolute(www), .folder = loopback->folder_});
    if (!nginx) return std::unexpected(nginx.error());
    loopback->nginx_ = std::move(*nginx);
    return loopback;
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  ~Loopback() {
    // nginx is stopped first, because it keeps its logs and temp files in the folder removed next.
    nginx_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(nginx_->http_port()); }
  const std::filesystem::path& access_log() const { return nginx_->access_log(); }

 private:
  explicit Loopback(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  std::unique_ptr<NginxProcess> nginx_;
};

// One command line; the answer to print.
std::string run(TestNetwork& net, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  // An empty line leaves command empty, but main() filters those out. Words after the expected
  // arguments are ignored.
  words >> command;
  if (command == "cut") {
    net.cut();
    return "ok";
  }
  if (command == "stall") {
    double seconds = 0;
    if (!(words >> seconds) || seconds < 0) return "error: stall SECONDS";
    // Fractions of a second work down to a millisecond: 1.5 gives 1500 ms, and anything finer is
    // cut off.
    net.stall(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
    return "ok";
  }
  if (command == "cut-every") {
    std::uint64_t bytes = 0;
    if (!(words >> bytes)) return "error: cut-every BYTES";
    net.cut_every(bytes);
    return "ok";
  }
  if (command == "cut-after") {
    std::uint64_t bytes = 0;
    int times = 0;
    if (!(words >> bytes >> times)) return "error: cut-after BYTES TIMES";
    net.cut_after(bytes, times);
    return "ok";
  }
  if (command == "rtt") {
    std::uint64_t ms = 0;
    if (!(words >> ms)) return "error: rtt MS";
    net.set_rtt(std::chrono::milliseconds(ms));
    return "ok";
  }
  if (command == "rate") {
    std::uint64_t mbit = 0;
    if (!(words >> mbit)) return "error: rate MBIT";
    auto done = net.set_rate(mbit * 1'000'000);
    // The rate is the one command whose action can fail after its arguments were read, since it
    // runs tc; the error text is passed on.
    return done ? "ok" : "error: " + done.error();
  }
  return "error: unknown command '" + command + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage << "\n";
    // Exit status 2 means wrong usage; 1 below means that the network or nginx did not start.
    return 2;
  }
  // Blocked before any thread starts, so that only the signalfd sees them
  // and the teardown below always runs.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  // Child processes inherit the blocked signals, so NginxProcess clears the mask in its child
  // before exec.
  const int signals = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);

  // One of these two is set, depending on the mode. The teardown is their destructors, so every
  // way out of the loop below must end in a normal return from main().
  std::unique_ptr<TestNetwork> net;
  std::unique_ptr<Loopback> loopback;
  Json origins;
  if (options->loopback) {
    auto started = Loopback::start(options->net.www);
    if (!started) {
      std::cerr << "emberfall-test-network: " << started.error() << "\n";
      return 1;
    }
    loopback = std::move(*started);
    origins = {{"http", loopback->origin()}, {"access_log", loopback->access_log().string()}};
  } else {
    auto started = TestNetwork::start(options->net);
    if (!started) {
      std::cerr << "emberfall-test-network: " << started.error() << "\n";
      return 1;
    }
    net = std::move(*started);
    origins = {{"http", net->http_origin()},
               {"https", net->https_origin()},
               {"https_h1", net->https_h1_origin()},
               {"ca_file", net->ca_file().string()},
               {"access_log", net->access_log_file().string()}};
  }
  // endl flushes, which a script reading through a pipe depends on: it waits for this line before
  // it sends requests or commands.
  std::cout << origins.dump() << std::endl;

  // Holds input that has no newline yet. A read of "cut" and a newline followed by "sta" runs cut
  // and keeps "sta" until the rest arrives.
  std::string pending;
  for (;;) {
    pollfd ready[2] = {{.fd = STDIN_FILENO, .events = POLLIN}, {.fd = signals, .events = POLLIN}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
    // A stop signal wins over commands that arrived at the same moment. It need not be read from
    // the descriptor, as the process is about to end.
    if (ready[1].revents != 0) break;
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input stops the network like "quit" does; a last line without a newline is not run.
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    bool quit = false;
    // One read can bring several lines, and they are answered in order. After "quit" the remaining
    // ones are dropped.
    for (auto newline = pending.find('\n'); newline != std::string::npos && !quit; newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      // Blank lines get no answer, so a script must not wait for one.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // A prefix test, so a carriage return after the word does no harm.
      quit = line.starts_with("quit");
      // Each command gets one flushed answer line, so a script can send a command and wait for its
      // result. net is null in loopback mode, where every command but "quit" is refused.
      std::cout << (quit ? "ok" : net ? run(*net, line) : "error: loopback has no link to change") << std::endl;
    }
    if (quit) break;
  }
  return 0;
}
