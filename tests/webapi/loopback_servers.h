#pragma once

// Servers that tests start on 127.0.0.1: a scripted raw-socket server for what
// a real HTTP server will not do (never answer, break off a body, ignore Range),
// an HTTP(S) server on cpp-httplib, and a throwaway CA for the HTTPS one.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace launcher::test {

// Accepts connections on an ephemeral port; each connection gets its own
// thread that reads request heads and hands them to the script. The script
// writes raw bytes with send_all and returns false to close the connection.
class RawServer {
 public:
  using Script = std::function<bool(int fd, const std::string& request_head, RawServer& server)>;

  explicit RawServer(Script script);
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer();

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<std::string> request_heads() const;
  std::size_t connection_count() const;
  // True once the test is ending: scripts that wait must watch it.
  bool stopping() const { return stopping_; }

  static bool send_all(int fd, std::string_view bytes);
  // Sleeps in small steps; false when the server is stopping.
  bool pause_for(std::chrono::milliseconds time) const;

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The value of a header in a raw request head (name matched in any case).
std::string header_value(const std::string& request_head, std::string_view name);

// A CA and a certificate for 127.0.0.1 signed by it (EC P-256, via openssl).
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& folder);
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// cpp-httplib on an ephemeral port of 127.0.0.1, plain or TLS, listening on
// its own thread until destroyed.
class HttpServer {
 public:
  HttpServer();
  explicit HttpServer(const TestCertificates& tls);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  httplib::Server& routes() { return *server_; }
  // Starts listening; add routes first.
  void start();
  int port() const { return port_; }
  std::string origin() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

// Answers GET /NAME with content[NAME] (read at request time), 404 for a
// name not in it. Call before start().
void serve_by_path(HttpServer& server, const std::map<std::string, std::string>& content);

}  // namespace launcher::test
