/*
 * Stands in for a desktop by writing JSON lines to one stream and answering folder pickers from a
 * script. A picker and its answer may come in either order: whichever is first waits in its own
 * queue, so the two queues are never both filled. Output, picks and the task count each have their
 * own mutex, and picker callbacks run after the lock is released.
 */
#include "launcher/hosts/headless/headless_host.h"

#include <cstdlib>

namespace launcher::headless {

// The callbacks capture this object, so it must outlive the returned Host.
Host HeadlessHost::host() {
  return Host{
      .emit =
          [this](std::string_view event, Json payload) {
            write_line(Json{{"event", event}, {"payload", std::move(payload)}});
          },
      .pick_folder = [this](const std::string&,
                            std::function<void(std::optional<std::string>)> done) { pick_folder(std::move(done)); },
      .open_url =
          [this](std::string url, const std::function<void(bool)>& done) {
            write_line(Json{{"opened", std::move(url)}});
            done(true);
          },
      .exit_process =
          [this](int code) {
            // Held until the process ends, so no other thread's line is cut short. _Exit does not
            // flush streams, hence the explicit flush.
            MutexLock lock(out_mutex_);
            std::fflush(out_);
            std::_Exit(code);
          },
      .copy_text =
          [this](std::string text) {
            write_line(Json{{"clipboard", std::move(text)}});
          },
  };
}

void HeadlessHost::write_line(const Json& line) {
  // Texts from the disk may hold invalid UTF-8; they are shown with
  // replacement characters rather than losing the whole line.
  write_line({line.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

void HeadlessHost::write_line(std::initializer_list<std::string_view> parts) {
  // One lock spans all parts and the newline, so lines from other threads cannot mix in.
  MutexLock lock(out_mutex_);
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void HeadlessHost::queue_pick(std::optional<std::string> folder) {
  std::function<void(std::optional<std::string>)> waiting;
  {
    MutexLock lock(picks_mutex_);
    if (waiting_pickers_.empty()) {
      queued_picks_.push_back(std::move(folder));
      return;
    }
    // Taken out under the lock but called after it, so the callback may ask for another folder
    // without deadlock.
    waiting = std::move(waiting_pickers_.front());
    waiting_pickers_.pop_front();
  }
  waiting(std::move(folder));
}

void HeadlessHost::end_of_script() {
  std::deque<std::function<void(std::optional<std::string>)>> waiting;
  {
    MutexLock lock(picks_mutex_);
    // Set under the same lock as the swap, so no picker can start waiting in between.
    script_ended_ = true;
    waiting.swap(waiting_pickers_);
  }
  for (auto& done : waiting) done(std::nullopt);
}

// Answers queued before the script ended are still used up first; only then is a picker cancelled.
void HeadlessHost::pick_folder(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    MutexLock lock(picks_mutex_);
    if (!queued_picks_.empty()) {
      answer = std::move(queued_picks_.front());
      queued_picks_.pop_front();
    } else if (!script_ended_) {
      waiting_pickers_.push_back(std::move(done));
      return;
    }
  }
  done(std::move(answer));
}

void HeadlessHost::task_started() {
  MutexLock lock(tasks_mutex_);
  ++running_tasks_;
}

// Needs an earlier task_started for each call, as the count is unsigned and would wrap below zero.
void HeadlessHost::task_finished() {
  MutexLock lock(tasks_mutex_);
  if (--running_tasks_ == 0) tasks_done_.notify_all();
}

void HeadlessHost::wait_for_tasks() {
  MutexLock lock(tasks_mutex_);
  while (running_tasks_ != 0) tasks_done_.wait(lock.native());
}

}  // namespace launcher::headless
