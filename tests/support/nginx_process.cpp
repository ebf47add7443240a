/*
 * Writes an nginx configuration, runs nginx as a child process and keeps hold of it until the
 * object is destroyed. start() picks the plain HTTP port and start_once() does the work: it writes
 * the configuration, forks, execs and then polls until the ports accept connections, the child
 * exits or time runs out. An object is therefore handed out only after nginx has answered, and its
 * destructor ends the process through stop(). The options' folder must exist beforehand and stay
 * until then, because the logs, pid and temp files live there.
 */
#include "tests/support/nginx_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "launcher/app/os_error.h"
#include "tests/support/access_log.h"

namespace launcher::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 5s;

// Builds the whole nginx.conf. nginx stays in the foreground (daemon off), so the pid that
// start_once() forked is the master process itself, and waitpid and SIGTERM reach it directly.
std::string config_text(const NginxProcess::Options& o, const std::filesystem::path& access_log, int http_port) {
  // Quoted: the served folder is the caller's and may hold spaces.
  const auto quoted = [](const std::filesystem::path& path) { return '"' + path.string() + '"'; };
  std::ostringstream c;
  // Root workers: the served folder is the test's own temp folder.
  c << "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root;\n"
    << "pid " << quoted(o.folder / "nginx.pid") << ";\nerror_log " << quoted(o.folder / "error.log") << " warn;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  log_format fixture escape=json " << access_log_format() << ";\n"
    << "  access_log " << quoted(access_log) << " fixture;\n"
    << "  client_body_temp_path " << quoted(o.folder / "body") << ";\n"
    << "  proxy_temp_path " << quoted(o.folder / "proxy") << ";\n"
    << "  fastcgi_temp_path " << quoted(o.folder / "fastcgi") << ";\n"
    << "  uwsgi_temp_path " << quoted(o.folder / "uwsgi") << ";\n"
    << "  scgi_temp_path " << quoted(o.folder / "scgi") << ";\n"
    << "  default_type application/octet-stream;\n  sendfile on;\n"
    << "  keepalive_timeout 300s;\n  keepalive_requests 100000;\n"
    << "  server {\n"
    << "    listen " << o.address << ":" << http_port << ";\n";
  // Without a namespace the certificate options are not used, so cert_file and key_file may stay
  // empty.
  if (!o.netns.empty()) {
    c << "    listen " << o.address << ":" << NginxProcess::kHttpsPort << " ssl http2;\n"
      << "    listen " << o.address << ":" << NginxProcess::kHttpsH1Port << " ssl;\n"
      << "    ssl_certificate " << quoted(o.cert_file) << ";\n"
      << "    ssl_certificate_key " << quoted(o.key_file) << ";\n";
  }
  // The caller's locations go in verbatim, so a syntax error in them surfaces as a failed start
  // that carries nginx's own message.
  c << "    root " << quoted(o.www) << ";\n" << o.locations << "\n  }\n}\n";
  return c.str();
}

// The child uses execv, which does not search PATH, so the usual absolute paths are probed and the
// first executable one wins.
std::filesystem::path find_nginx_program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "nginx";
}

std::filesystem::path find_ip_program() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "ip";
}

// A port nobody listens on now; nginx may still lose it to another process
// before it binds, which start() retries.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  int port = 0;
  // Port 0 in the bind makes the kernel pick a free port, and getsockname then reads back which
  // one. If either call fails, port stays 0 and start() counts a lost try. The socket never
  // listens, so nginx can bind the port as soon as it is closed.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    port = ntohs(at.sin_port);
  }
  ::close(fd);
  return port;
}

// One connect, closed again without sending anything. A refusal is just false, so start_once() can
// ask again and again while nginx comes up.
bool port_answers(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// A missing or empty file gives an empty string. Trailing newlines and spaces are dropped so that
// the text can end an error message.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Ends and reaps a child that has not been waited for yet. waitpid returns 0 while the child still
// runs; after kStopTimeout SIGKILL follows, and the blocking waitpid then leaves no zombie.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

Result<std::unique_ptr<NginxProcess>> NginxProcess::start(const Options& options) {
  if (!options.netns.empty()) return start_once(options, kHttpPort);
  constexpr int kPortTries = 5;
  // This error survives only if no try finds a port; otherwise the caller gets the last try's own
  // error. Every failure is retried, not just a lost port, so five tries that each run into the 10
  // s start timeout take about 50 s.
  Result<std::unique_ptr<NginxProcess>> started = failure("no free port on 127.0.0.1");
  for (int attempt = 0; attempt < kPortTries && !started; ++attempt) {
    const int port = free_loopback_port();
    if (port != 0) started = start_once(options, port);
  }
  return started;
}

Result<std::unique_ptr<NginxProcess>> NginxProcess::start_once(const Options& options, int http_port) {
  const auto config = options.folder / "nginx.conf";
  const auto access_log = options.folder / "access.log";
  const auto output = options.folder / "nginx.out";
  {
    // The block closes the stream, so the text is flushed to disk before nginx is forked to read
    // it.
    std::ofstream out(config);
    out << config_text(options, access_log, http_port);
    if (!out) return failure("cannot write " + config.string());
  }

  // Everything the child needs is prepared first: after fork only
  // async-signal-safe calls are allowed.
  std::vector<std::string> words;
  // With a namespace the command is "ip netns exec NAME nginx ...". ip replaces itself with nginx
  // through exec, so the forked pid still names nginx.
  if (!options.netns.empty()) words = {find_ip_program().string(), "netns", "exec", options.netns};
  words.insert(words.end(), {find_nginx_program().string(), "-c", config.string(), "-e", output.string()});
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here on.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string output_path = output.string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return failure("cannot start nginx: " + last_system_error_text());
  if (pid == 0) {
    // nginx must not outlive a test that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // A caller that waits for signals on a thread of its own blocks them;
    // nginx must still take SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // stdout and stderr go to the file that -e also names, which is where the error messages below
    // read nginx's complaint from.
    const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    int status = 0;
    // The child has exited, a failed exec included, and this call has reaped it. stop() must not
    // follow, as the pid may already belong to another process.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      const std::string said = file_text(output);
      return failure("nginx did not start" + (said.empty() ? std::string() : ": " + said));
    }
    // The connects come from this process's namespace even when nginx runs in another one, so
    // success also proves that the link between them works.
    if (port_answers(options.address, http_port) &&
        (options.netns.empty() ||
         (port_answers(options.address, kHttpsPort) && port_answers(options.address, kHttpsH1Port)))) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop(pid);
      return failure("nginx did not answer on " + options.address + " in time: " + file_text(output));
    }
    std::this_thread::sleep_for(5ms);
  }
  // The constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<NginxProcess>(new NginxProcess(pid, access_log, http_port));
}

NginxProcess::~NginxProcess() { stop(pid_); }

}  // namespace launcher::test
