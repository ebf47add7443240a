#include "tests/support/test_network.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/support/delay_relay.h"
#include "tests/support/nginx_process.h"
#include "tests/support/run_command.h"
#include "tests/webapi/loopback_servers.h"

namespace launcher::test {

namespace {

// Room for 16384 links of four addresses each, far from common LAN ranges.
constexpr int kSubnets = 16384;
constexpr int kNameTries = 64;
constexpr std::uint64_t kMinBurstBytes = 64 * 1024;
constexpr auto kLogWait = std::chrono::seconds(5);

// Shared by all networks of this process, so each one starts from a different number.
std::atomic<int> next_link{0};

// The relay's routes, in the order of its ports.
enum Route : std::size_t { kHttp, kHttps, kHttpsH1 };

// remove_leftovers() parses this format, so the two must change together.
std::string netns_name(int pid, int n) { return "emberfall-" + std::to_string(pid) + "-" + std::to_string(n); }

// Linux allows 15 characters in an interface name. The longest here is 2 + 7 digits of pid + 1 + 3
// digits of n + 1 = 14, which is why make_link() keeps n below 1000.
std::string link_name(int pid, int n, char end) { return "ef" + std::to_string(pid) + "x" + std::to_string(n) + end; }

// Signal 0 only asks whether the process exists. EPERM means it lives under another user, so ESRCH
// alone counts as gone.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// A run killed before it could clean up leaves its namespace, link and
// folder behind; the pid in their names tells whose they were.
void remove_leftovers() {
  std::error_code ignored;
  // Collected first and deleted afterwards, so the directory does not change while it is being
  // read.
  std::vector<std::pair<int, int>> stale;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
    int pid = 0;
    int n = 0;
    if (std::sscanf(entry.path().filename().c_str(), "emberfall-%d-%d", &pid, &n) == 2 && process_gone(pid)) {
      stale.emplace_back(pid, n);
    }
  }
  for (const auto& [pid, n] : stale) {
    (void)run_command({"ip", "link", "del", link_name(pid, n, 'o')});
    (void)run_command({"ip", "netns", "del", netns_name(pid, n)});
  }
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
    int pid = 0;
    if (std::sscanf(entry.path().filename().c_str(), "emberfall-net-%d-", &pid) == 1 && process_gone(pid)) {
      folders.push_back(entry.path());
    }
  }
  for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::expected<std::unique_ptr<TestNetwork>, std::string> TestNetwork::start(const Options& options) {
  remove_leftovers();
  // From here on an early return destroys net, and its destructor undoes just the steps that were
  // completed.
  std::unique_ptr<TestNetwork> net(new TestNetwork());
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("emberfall-net-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return failure("cannot make a temp folder for the test network");
  net->folder_ = pattern;

  if (auto made = net->make_link(); !made) return std::unexpected(made.error());
  if (auto rate = net->apply_rate(options.rate_bits_per_second); !rate) return std::unexpected(rate.error());

  const auto tls_folder = net->folder_ / "tls";
  std::filesystem::create_directories(tls_folder);
  // Optional because the constructor can throw inside the try block while the result is still
  // needed after it.
  std::optional<TestCertificates> tls;
  try {
    tls.emplace(tls_folder);
  } catch (const std::runtime_error& error) {
    return failure(error.what());
  }
  net->ca_file_ = tls->ca_file;

  // nginx can bind its address only once make_link() has put it on the inner end. The served
  // folder is made absolute because nginx would resolve a relative root against its own prefix.
  auto nginx = NginxProcess::start({.netns = net->netns_,
                                    .address = net->inner_address_,
                                    .www = std::filesystem::absolute(options.www),
                                    .folder = net->folder_,
                                    .cert_file = tls->cert_file,
                                    .key_file = tls->key_file,
                                    .locations = options.nginx_locations});
  if (!nginx) return std::unexpected(nginx.error());
  net->nginx_ = std::move(*nginx);

  // The order must match Route, whose values index the relay's ports in the origin methods.
  auto relay = DelayRelay::start({{.host = net->inner_address_, .port = NginxProcess::kHttpPort, .plain_http = true},
                                  {.host = net->inner_address_, .port = NginxProcess::kHttpsPort},
                                  {.host = net->inner_address_, .port = NginxProcess::kHttpsH1Port}},
                                 options.rtt);
  if (!relay) return std::unexpected(relay.error());
  net->relay_ = std::move(*relay);
  return net;
}

// Names and addresses come from the pid and a counter, so parallel runs do
// not meet and leftovers of a crashed run are stepped over.
Result<> TestNetwork::make_link() {
  const int pid = static_cast<int>(::getpid());
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const int n = next_link++ % 1000;
    const std::string netns = netns_name(pid, n);
    const std::string outer = link_name(pid, n, 'o');
    const std::string inner = link_name(pid, n, 'i');
    const int subnet = (pid * 7 + n) % kSubnets;
    const std::string prefix = "10.251." + std::to_string(subnet / 64) + ".";
    const std::string outer_address = prefix + std::to_string(subnet % 64 * 4 + 1);
    const std::string inner_address = prefix + std::to_string(subnet % 64 * 4 + 2);
    std::error_code ignored;
    if (std::filesystem::exists("/run/netns/" + netns, ignored) ||
        std::filesystem::exists("/sys/class/net/" + outer, ignored)) {
      continue;
    }
    const auto used = run_command({"ip", "-o", "-4", "addr", "show", "to", prefix + "0/16"});
    if (used && used->find(outer_address + "/") != std::string::npos) continue;

    if (auto made = run_command({"ip", "netns", "add", netns}); !made) {
      return failure(std::string(kNoNamespacesText) + ": " + made.error());
    }
    // Recorded as soon as the namespace exists, so the destructor removes it even if a step below
    // fails.
    netns_ = netns;
    netns_made_ = true;
    outer_link_ = outer;
    inner_link_ = inner;
    outer_address_ = outer_address;
    inner_address_ = inner_address;
    // The inner end moves into the namespace before it gets its address, since a move between
    // namespaces drops addresses and takes the link down.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "add", outer, "type", "veth", "peer", "name", inner},
        {"ip", "link", "set", inner, "netns", netns},
        {"ip", "addr", "add", outer_address + "/30", "dev", outer},
        {"ip", "link", "set", outer, "up"},
        {"ip", "-n", netns, "addr", "add", inner_address + "/30", "dev", inner},
        {"ip", "-n", netns, "link", "set", inner, "up"},
        {"ip", "-n", netns, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
      auto done = run_command(step);
      if (!done) return failure("cannot set up the test network: " + done.error());
      // True from the first step on, which creates the pair. If that step fails, there is no link
      // to delete.
      link_made_ = true;
    }
    return {};
  }
  return failure("no free name for a test network after " + std::to_string(kNameTries) + " tries");
}

Result<> TestNetwork::apply_rate(std::uint64_t bits_per_second) {
  // tbf shapes only what a device sends, so each end needs its own limit: the outer one for
  // requests, the inner one for responses. devices[i] belongs to links[i].
  const std::vector<std::vector<std::string>> devices = {{"tc", "qdisc"}, {"tc", "-n", netns_, "qdisc"}};
  const std::string links[] = {outer_link_, inner_link_};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    std::vector<std::string> command = devices[i];
    if (bits_per_second == 0) {
      command.insert(command.end(), {"del", "dev", links[i], "root"});
      // Nothing to delete is fine: the link was unlimited already.
      (void)run_command(command);
      continue;
    }
    // The burst covers 20 ms at the rate so that fast links are not held
    // back by timer ticks.
    const std::uint64_t burst = std::max(kMinBurstBytes, bits_per_second / 8 / 50);
    // At 100 Mbit/s the burst is 100,000,000 / 8 / 50 = 250,000 bytes; at 10 Mbit/s that would be
    // 25,000, so the 65,536 minimum applies. "replace" works with or without an earlier limit,
    // which lets set_rate() call this on a running network.
    command.insert(command.end(),
                   {"replace", "dev", links[i], "root", "tbf", "rate", std::to_string(bits_per_second) + "bit", "burst",
                    std::to_string(burst), "latency", "100ms"});
    if (auto done = run_command(command); !done) return failure("cannot limit the link's rate: " + done.error());
  }
  return {};
}

// The relay goes first because it forwards to nginx, and nginx goes before the namespace and
// folder it is using. Deleting the outer link also removes its inner peer.
TestNetwork::~TestNetwork() {
  relay_.reset();
  nginx_.reset();
  if (link_made_) (void)run_command({"ip", "link", "del", outer_link_});
  if (netns_made_) (void)run_command({"ip", "netns", "del", netns_});
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string TestNetwork::http_origin() const { return "http://127.0.0.1:" + std::to_string(relay_->port(kHttp)); }

std::string TestNetwork::https_origin() const { return "https://127.0.0.1:" + std::to_string(relay_->port(kHttps)); }

std::string TestNetwork::https_h1_origin() const {
  return "https://127.0.0.1:" + std::to_string(relay_->port(kHttpsH1));
}

const std::filesystem::path& TestNetwork::access_log_file() const { return nginx_->access_log(); }

// After kLogWait this returns what is there, so a caller must still check the count. With at_least
// 0 the first read is returned at once.
std::vector<AccessRecord> TestNetwork::access_log(std::size_t at_least) const {
  const auto deadline = std::chrono::steady_clock::now() + kLogWait;
  for (;;) {
    auto records = read_access_log(nginx_->access_log());
    if (records.size() >= at_least || std::chrono::steady_clock::now() > deadline) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TestNetwork::set_rtt(std::chrono::milliseconds rtt) { relay_->set_rtt(rtt); }

Result<> TestNetwork::set_rate(std::uint64_t bits_per_second) { return apply_rate(bits_per_second); }

void TestNetwork::stall(std::chrono::milliseconds duration) { relay_->stall(duration); }

void TestNetwork::cut() { relay_->cut(); }

void TestNetwork::cut_after(std::uint64_t bytes, int times) { relay_->cut_after(bytes, times); }

void TestNetwork::cut_every(std::uint64_t bytes) { relay_->cut_every(bytes); }

void TestNetwork::corrupt_body(int times) { relay_->corrupt_body(times); }

std::size_t TestNetwork::connections() const { return relay_->connections(); }

}  // namespace launcher::test
