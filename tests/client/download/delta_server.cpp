/*
 * Serves the files a test puts in, with the fault named by the first part of the path, and records
 * what each request asked for and got. RawServer hands a request head to answer(), which notes the
 * request, builds the reply, lets a ranged one wait in wait_for_company(), sends it and then
 * completes the record. One mutex guards the records, counters and hold settings, and is not held
 * while sending. contents_ is read without it, so files must be put in before requests start.
 */
#include "tests/client/download/delta_server.h"

#include <algorithm>
#include <chrono>

namespace launcher::test {

using namespace std::chrono_literals;

DeltaServer::DeltaServer()
    : server_([this](int fd, const std::string& head, RawServer& server) { return answer(fd, head, server); }) {}

// Returns a copy, so a test can look while answers are still going out; an unfinished request
// shows status 0 and 0 bytes sent.
std::vector<SeenRequest> DeltaServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Call before the first ranged request: the counters are not reset here. A side_by_side of 0 turns
// holding off.
void DeltaServer::hold_ranges(std::size_t side_by_side, std::size_t expected) {
  std::lock_guard lock(mutex_);
  side_by_side_ = side_by_side;
  expected_ = expected;
}

std::size_t DeltaServer::most_open() {
  std::lock_guard lock(mutex_);
  return most_open_;
}

bool DeltaServer::gave_up() {
  std::lock_guard lock(mutex_);
  return gave_up_;
}

void DeltaServer::wait_for_company(RawServer& server) {
  std::unique_lock lock(mutex_);
  const bool first = ranged_seen_++ == 0;
  ++open_;
  most_open_ = std::max(most_open_, open_);
  changed_.notify_all();
  if (first || side_by_side_ == 0) return;
  const auto enough = [&] {
    // With 3 side by side and 4 expected, 3 must be open at first; once 2 are done only 2 are
    // left, so 2 are enough. Beyond the expected count the 1 is met by the caller itself, so extra
    // requests do not wait.
    const std::size_t left = expected_ > ranged_done_ ? expected_ - ranged_done_ : 1;
    return gave_up_ || server.stopping() || open_ >= std::min(side_by_side_, left);
  };
  // gave_up_ stays set, so one timeout releases the present waiters and every later one.
  if (!changed_.wait_for(lock, 5s, enough)) gave_up_ = true;
  changed_.notify_all();
}

bool DeltaServer::answer(int fd, const std::string& head, RawServer& server) {
  const auto start = head.find(' ') + 1;
  const std::string target = head.substr(start, head.find(' ', start) - start);
  const std::string path = target.substr(0, target.find('?'));
  const auto second = path.find('/', 1);
  const std::string mode = path.substr(1, second - 1);
  const std::string name = second == std::string::npos ? "" : path.substr(second + 1);
  SeenRequest seen{.path = path, .range = header_value(head, "range"), .if_range = header_value(head, "if-range")};
  int answer_number = 0;
  bool first_of_range = false;
  std::size_t place = 0;  // kept in the order the requests came
  {
    std::lock_guard lock(mutex_);
    answer_number = ++answers_[path];
    // A range and its retries end at the same byte.
    first_of_range = ++answers_[path + " to " + seen.range.substr(seen.range.find('-') + 1)] == 1;
    // An index stays valid when other requests make the vector grow during this answer.
    place = requests_.size();
    requests_.push_back(seen);
  }
  const bool second_version = mode == "changing" && answer_number > 1;
  const std::string key = mode == "changing" && !second_version ? name + ".old" : name;
  const auto found = contents_.find(key);
  const bool known =
      found != contents_.end() && (mode == "ranges" || mode == "slow" || mode == "flaky" || mode == "ignore" ||
                                   mode == "misrange" || mode == "corrupt" || mode == "changing");
  const std::string etag = second_version ? "\"v2\"" : "\"v1\"";

  std::string status = "404 Not Found";
  std::string headers;
  std::string body = "not found";
  // An If-Range that names another ETag gets the whole file with 200, as when "v1" is sent after
  // /changing has moved to "v2".
  const bool ranged =
      known && !seen.range.empty() && mode != "ignore" && (seen.if_range.empty() || seen.if_range == etag);
  if (known) {
    const std::string& content = found->second;
    status = "200 OK";
    body = content;
    headers = "Accept-Ranges: bytes\r\nETag: " + etag + "\r\n";
    if (ranged && seen.range.starts_with("bytes=")) {
      const std::string spec = seen.range.substr(6);
      const std::size_t dash = spec.find('-');
      const std::size_t first = std::stoul(spec.substr(0, dash));
      const std::size_t last =
          dash + 1 < spec.size() ? std::min(std::stoul(spec.substr(dash + 1)), content.size() - 1) : content.size() - 1;
      status = "206 Partial Content";
      body = content.substr(first, last - first + 1);
      // For bytes=4-9 the misrange header says 5-10 while the body still holds bytes 4 to 9.
      const std::size_t shown = mode == "misrange" ? first + 1 : first;
      headers += "Content-Range: bytes " + std::to_string(shown) + "-" + std::to_string(shown + body.size() - 1) + "/" +
                 std::to_string(content.size()) + "\r\n";
      if (mode == "corrupt" && !body.empty()) body[0] = static_cast<char>(body[0] ^ 0x20);
    }
  }
  seen.status = std::stoi(status.substr(0, 3));
  if (ranged) wait_for_company(server);
  headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bool sent = RawServer::send_all(fd, "HTTP/1.1 " + status + "\r\n" + headers + "\r\n");
  const std::size_t step = mode == "slow" ? 8 * 1024 : body.size() + 1;
  // A flaky range breaks off half-way the first time it is asked for.
  const bool breaks = mode == "flaky" && ranged && first_of_range;
  // Cut after Content-Length was written: 100 bytes are promised and 50 sent, so the client can
  // tell the body is short.
  if (breaks) body.resize(body.size() / 2);
  for (std::size_t at = 0; sent && at < body.size(); at += step) {
    const std::string_view piece = std::string_view(body).substr(at, step);
    sent = RawServer::send_all(fd, piece);
    if (sent) seen.sent += piece.size();
    if (sent && mode == "slow") sent = server.pause_for(40ms);
  }
  std::lock_guard lock(mutex_);
  // Pairs with the count taken in wait_for_company(). A failed send also comes through here, or
  // open_ would stay too high.
  if (ranged) {
    --open_;
    ++ranged_done_;
    changed_.notify_all();
  }
  requests_[place] = std::move(seen);
  return sent && !breaks;
}

}  // namespace launcher::test
