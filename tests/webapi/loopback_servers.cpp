#include "tests/webapi/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace launcher::test {

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address has port 0, so the kernel picks a free one and getsockname reads it back.
  // Listening begins before the constructor returns, so a client can connect at once.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("raw server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listener from its first step.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  // The order matters: the flag is set first so that pauses and late connections see it, and
  // shutting the listener down wakes the blocked accept. Once the acceptor is joined, no new
  // connection or thread can appear.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, since a serving thread may still need the mutex to record a head.
  for (auto& t : threads_) t.join();
  ::close(listener_);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::request_heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

std::size_t RawServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// send may take part of the data, so it repeats with the rest. MSG_NOSIGNAL turns a closed peer
// into a false result where SIGPIPE would end the whole test program.
bool RawServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Sleeps in steps of 5 ms to notice shutdown soon. True means the full time passed with the server
// still running.
bool RawServer::pause_for(std::chrono::milliseconds time) const {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

void RawServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Entries are never removed, so connection_count() is the number accepted over the server's
    // life, not the number open now.
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawServer::serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t end;
    // One recv may bring part of a head or more than one. What follows the blank line stays in the
    // buffer as the start of the next request, so requests with a body do not fit this server.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        ::close(fd);
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    std::string head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script answers, so a test that has its reply already finds the head in
      // the list.
      heads_.push_back(head);
    }
    if (!script_(fd, head, *this)) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Searches a lower-case copy and cuts the value from the original at the same position, which
// keeps its case. The line break before the name and the colon after it make "range" miss
// "If-Range". An absent header gives an empty string.
std::string header_value(const std::string& request_head, std::string_view name) {
  std::string lower_head;
  for (char c : request_head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n";
  for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key += ':';
  const auto at = lower_head.find(key);
  if (at == std::string::npos) return {};
  auto start = at + key.size();
  while (start < request_head.size() && request_head[start] == ' ') ++start;
  return request_head.substr(start, request_head.find("\r\n", start) - start);
}

TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : ca_file(folder / "ca.pem"), cert_file(folder / "server.pem"), key_file(folder / "server.key") {
  const std::string d = folder.string();
  // Makes a CA, then a server key and request, then signs that request with the CA. The address
  // goes in as a subjectAltName because clients check an IP host against that. The steps are
  // joined by &&, so the first failure stops the rest and reaches the check below.
  const std::string script =
      "cd '" + d +
      "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj /CN=emberfall-test-ca 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
      "-subj /CN=127.0.0.1 2>/dev/null && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext.cnf 2>/dev/null";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(const TestCertificates& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), tls_(true) {}

void HttpServer::start() {
  // Binding before the thread starts makes the port known here. The wait below lasts until the
  // server is running, so requests can follow start() directly.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  server_->stop();
  // A server that was never started has no thread to join.
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void serve_by_path(HttpServer& server, const std::map<std::string, std::string>& content) {
  // content is held by reference and read at each request, so the map must outlive the server. The
  // pattern drops the leading slash: /a/b.zip looks up "a/b.zip".
  server.routes().Get(R"(/(.+))", [&content](const httplib::Request& request, httplib::Response& response) {
    const auto found = content.find(request.matches[1]);
    if (found == content.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, "application/octet-stream");
  });
}

}  // namespace launcher::test
