#pragma once

// The state of one download_client_files call, shared by its two files:
// client_download.cpp runs the files and fetches them whole,
// delta_download.cpp rebuilds those with a block map from their older copies.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/runtime.h"
#include "launcher/client/client_download.h"
#include "launcher/client/part_file.h"
#include "launcher/client/range_fetch.h"
#include "launcher/client/remaining_time.h"
#include "launcher/delta/block_map.h"
#include "launcher/delta/delta_plan.h"
#include "launcher/platform/file.h"
#include "launcher/state/hash_cache.h"
#include "launcher/webapi/http_client.h"

namespace launcher::download_detail {

// Wakes the one coroutine that waits on it; a notice given while it does
// not wait is kept for its next wait. On one strand only.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : timer_(executor, SteadyClock::time_point::max()) {}
  void notify() {
    raised_ = true;
    timer_.cancel();
  }
  asio::awaitable<void> wait() {
    while (!raised_) {
      asio::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    raised_ = false;
  }

 private:
  asio::steady_timer timer_;
  bool raised_ = false;
};

// The state of one download call. Every member is touched on the HTTP
// client's strand only: the run, its files and the body handlers run there.
// Only the run starts files, so how many run at once is one count checked in
// one place, never a race between coroutines.
class Run {
 public:
  Run(const std::vector<FileToDownload>& files, std::string game_path, ClientFilesReports reports,
      webapi::Client& client, Runtime& runtime, RetryTiming timing)
      : files_(files),
        game_path_(std::move(game_path)),
        reports_(std::move(reports)),
        client_(client),
        runtime_(runtime),
        timing_(timing),
        finished_(files.size(), false),
        in_file_(files.size(), 0),
        share_(files.size(), 0),
        before_(files.size(), 0),
        file_ended_(client.executor(), SteadyClock::time_point::max()),
        changed_(client.executor()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      share_[i] = files[i].size;
      total_bytes_ += files[i].size;
    }
  }

  asio::awaitable<ClientFilesEnd> run();

 private:
  // The missing ranges of one file being rebuilt: the file's own coroutine
  // works through them, and more workers join while the run has room.
  struct RangeWork {
    explicit RangeWork(const asio::any_io_executor& executor) : idle(executor) {}
    std::size_t index = 0;
    platform::File part;
    std::deque<delta::ByteRange> pieces;
    std::string validator;
    unsigned helpers = 0;          // workers besides the file's own coroutine
    bool shared = false;           // helpers may join
    std::optional<RangeEnd> stop;  // the first range that did not end done
    std::uint64_t fetched = 0;
    Signal idle;  // the last helper ended
  };

  void start_files();
  void start_range_helpers();
  asio::awaitable<void> run_file(std::size_t index);
  asio::awaitable<FetchEnd> fetch(std::size_t index);
  asio::awaitable<FetchEnd> fetch_whole(std::size_t index, PartFile& part);
  asio::awaitable<std::optional<FetchEnd>> fetch_delta(std::size_t index, PartFile& part);
  asio::awaitable<void> fetch_ranges(RangeWork& work, delta::ByteRange piece);
  asio::awaitable<std::optional<delta::BlockMap>> check_rebuilt(const PartFile& part, RangeWork& work,
                                                                delta::BlockMap map);
  static bool wants_delta(const FileToDownload& file, const PartFile& part);
  void fall_back(std::size_t index, const std::string& why);
  void set_share(std::size_t index, std::uint64_t bytes);
  // now: reported even within the interval (a total that changed).
  void report_bytes(std::size_t index, std::uint64_t in_file, bool at_once = false);
  void body_begins(const webapi::Head& head);
  void save_digests();

  const std::vector<FileToDownload>& files_;
  std::string game_path_;
  ClientFilesReports reports_;
  webapi::Client& client_;
  Runtime& runtime_;
  RetryTiming timing_;
  Throttle throttle_;

  std::uint64_t total_bytes_ = 0;
  std::uint64_t received_ = 0;  // in the files finished and in flight
  std::uint64_t fetched_ = 0;   // by this call: a continued file's rest only
  std::vector<bool> finished_;
  std::vector<std::uint64_t> in_file_;
  // Each file's part of total_bytes_: its size, or once its rebuild is
  // planned, the bytes it fetches. before_ holds the bytes fetched for it
  // ahead of its body (its block map, ranges of a rebuild given up).
  std::vector<std::uint64_t> share_;
  std::vector<std::uint64_t> before_;
  std::uint64_t bytes_reused_ = 0;
  bool rebuilt_any_ = false;
  std::vector<RangeWork*> range_work_;  // rebuilds whose ranges more workers may share
  std::size_t next_ = 0;
  std::size_t begun_ = 0;
  std::size_t files_done_ = 0;
  std::string current_file_;
  // A pause or a failure: no file begins. A pause ends those in flight too;
  // after a failure they finish, so their bytes are not wasted.
  bool stopped_ = false;
  std::optional<std::pair<std::size_t, TransferFailure>> failure_;
  std::vector<std::pair<std::string, HashCacheEntry>> digests_;

  std::set<std::string> in_flight_;     // destinations being written
  std::set<std::string> folders_made_;  // or found there
  asio::steady_timer file_ended_;
  // One file runs until a response head tells how many may: a file that
  // ends without one (whole already) leaves the choice to the next.
  bool protocol_known_ = false;
  std::size_t limit_ = 1;
  std::size_t running_ = 0;
  Signal changed_;  // a file ended or the limit rose
  std::exception_ptr broke_;

  unsigned bodies_flowing_ = 0;
  SteadyClock::time_point last_event_time_ = SteadyClock::now();
  std::uint64_t last_event_bytes_ = 0;
  RemainingTime remaining_time_;
};

}  // namespace launcher::download_detail
