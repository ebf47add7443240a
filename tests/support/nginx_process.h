#pragma once

// nginx serving one folder: inside a network namespace on the namespace's
// own address with plain HTTP/1.1, HTTPS with HTTP/2 and HTTPS with HTTP/1.1
// only; or in this namespace on 127.0.0.1, plain HTTP on a free port.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher/app/result.h"

namespace launcher::test {

class NginxProcess {
 public:
  // Fixed ports do not collide: the address belongs to one test's namespace.
  static constexpr int kHttpPort = 8080;
  static constexpr int kHttpsPort = 8443;
  static constexpr int kHttpsH1Port = 8444;

  struct Options {
    std::string netns;             // empty: this namespace, plain HTTP only
    std::string address;           // inside the namespace
    std::filesystem::path www;     // what it serves
    std::filesystem::path folder;  // configuration, logs, pid and temp files
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    // More of the server block, e.g. a location that ignores Range.
    std::string locations;
  };

  // Returns once every port answers a TCP connect from the host.
  static Result<std::unique_ptr<NginxProcess>> start(const Options& options);
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;
  ~NginxProcess();

  const std::filesystem::path& access_log() const { return access_log_; }
  // The plain HTTP port.
  int http_port() const { return http_port_; }

 private:
  static Result<std::unique_ptr<NginxProcess>> start_once(const Options& options, int http_port);
  NginxProcess(pid_t pid, std::filesystem::path access_log, int http_port)
      : pid_(pid), access_log_(std::move(access_log)), http_port_(http_port) {}

  pid_t pid_;
  std::filesystem::path access_log_;
  int http_port_;
};

}  // namespace launcher::test
