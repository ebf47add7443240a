#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/thread_annotations.h"

namespace launcher::headless {

// The Host of the headless process: events, answers, opened URLs and copied
// texts become JSON lines on one output; folder pickers take their answers from a queue
// that the input script fills.
class HeadlessHost {
 public:
  explicit HeadlessHost(std::FILE* out) : out_(out) {}

  Host host();

  // One JSON line, written whole even when several threads write at once.
  void write_line(const Json& line);
  // A line already written as JSON text, in parts: a large answer is not
  // copied once more to make it one string.
  void write_line(std::initializer_list<std::string_view> parts);

  // A scripted picker answer (nothing = cancelled), consumed by the next
  // picker, or by one already waiting.
  void queue_pick(std::optional<std::string> folder);
  // No more script: pickers waiting now or later are cancelled.
  void end_of_script();

  void task_started();
  void task_finished();
  void wait_for_tasks();

 private:
  void pick_folder(std::function<void(std::optional<std::string>)> done);

  std::FILE* out_;
  Mutex out_mutex_;  // held for each whole line written to out_

  Mutex picks_mutex_;
  std::deque<std::optional<std::string>> queued_picks_ GUARDED_BY(picks_mutex_);
  std::deque<std::function<void(std::optional<std::string>)>> waiting_pickers_ GUARDED_BY(picks_mutex_);
  bool script_ended_ GUARDED_BY(picks_mutex_) = false;

  Mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  unsigned running_tasks_ GUARDED_BY(tasks_mutex_) = 0;
};

}  // namespace launcher::headless
