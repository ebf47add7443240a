// How long the window's thread stalls while delete_game_folder empties a
// Cache folder of 50,000 files, run on demand. A GLib main loop runs on this
// thread as in the window, with a 1 ms timer that records how late it fires;
// the call goes through dispatch and a CallLane that hands answers back to
// the loop, as the window's bridge does. The peer is the same command run at
// once on the loop thread, as it ran before it became a blocking command.
//
//   window_freeze_bench [--files N] [--runs N] [--dir DIR]
// (defaults: 50000 files, 3 runs, /tmp/emberfall-freeze-bench)

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/app/call_lane.h"
#include "launcher/app/command_table.h"
#include "launcher/app/runtime.h"
#include "launcher/commands/command_list.h"
#include "launcher/commands/command_spec.h"
#include "launcher/commands/game_folder_commands.h"
#include "launcher/hosts/gtk/main_thread.h"
#include "launcher/state/settings_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using launcher::Json;

constexpr unsigned kTickMs = 1;
constexpr int kFilesPerFolder = 500;

// Cache/dNN/fNNNN, a few bytes each, as a game's cache holds many small files.
void fill_cache(const fs::path& cache, int files) {
  for (int i = 0; i < files; ++i) {
    const fs::path folder = cache / ("d" + std::to_string(i / kFilesPerFolder));
    if (i % kFilesPerFolder == 0) fs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i))) << "cache entry " << i;
  }
}

struct Measure {
  double longest_stall_ms = 0;  // the longest time the loop went without running its timer
  double answer_ms = 0;         // from the call to its answer on the loop thread
};

// One call on a running loop: the timer's longest gap from the call until
// the first tick after the answer.
struct Run {
  const launcher::CommandTable* table;
  launcher::Context* ctx;
  launcher::CallLane* lane;
  GMainLoop* loop = nullptr;
  Clock::time_point started, last_tick, answered_at;
  bool answered = false;
  Json answer;
  double longest = 0;

  static gboolean tick(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    const auto now = Clock::now();
    run.longest = std::max(run.longest, std::chrono::duration<double, std::milli>(now - run.last_tick).count());
    run.last_tick = now;
    if (!run.answered) return G_SOURCE_CONTINUE;
    g_main_loop_quit(run.loop);
    return G_SOURCE_REMOVE;
  }

  static gboolean call(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    // Only what the call costs the loop counts.
    run.started = run.last_tick = Clock::now();
    run.longest = 0;
    const launcher::ParsedJson args{.value = Json{{"folderName", "Cache"}}};
    launcher::dispatch(*run.table, *run.ctx, *run.lane, "delete_game_folder", args, [&run](launcher::Outcome outcome) {
      // The window's reply channel delivers on the main thread too.
      launcher::gtk::run_on_main([&run, outcome = std::move(outcome)] {
        run.answered_at = Clock::now();
        run.answer = outcome.answer;
        run.answered = true;
      });
    });
    return G_SOURCE_REMOVE;
  }
};

Measure measure(const launcher::CommandTable& table, launcher::Context& ctx, launcher::CallLane& lane) {
  Run run{.table = &table, .ctx = &ctx, .lane = &lane};
  run.loop = g_main_loop_new(nullptr, FALSE);
  run.last_tick = Clock::now();
  g_timeout_add(kTickMs, &Run::tick, &run);
  // From inside the loop, as the bridge's message handler runs.
  g_timeout_add(20, &Run::call, &run);
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  if (run.answer != Json{{"success", true}}) throw std::runtime_error("unexpected answer: " + run.answer.dump());
  return {.longest_stall_ms = run.longest,
          .answer_ms = std::chrono::duration<double, std::milli>(run.answered_at - run.started).count()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int files = 50000;
  int runs = 3;
  fs::path dir = "/tmp/emberfall-freeze-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--files") {
      files = std::max(1, std::atoi(argv[i + 1]));
    } else if (arg == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (arg == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: window_freeze_bench [--files N] [--runs N] [--dir DIR]\n");
      return 2;
    }
  }
  fs::remove_all(dir);
  const fs::path game = dir / "game";
  fs::create_directories(game);
  // Before the first settings lookup: the data folder is fixed on first use.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  launcher::save_settings_file(launcher::Settings{.game_path = game.string()});

  launcher::gtk::set_main_thread();
  launcher::Runtime runtime({});
  const launcher::Host host;
  const launcher::Config config;
  launcher::Context ctx{.runtime = runtime, .host = host, .config = config};
  // As the window: after a blocking call the rest goes on on the loop thread.
  launcher::CallLane lane([](std::function<void()> rest) { launcher::gtk::run_on_main(std::move(rest)); });

  launcher::CommandTable at_once;
  const auto old_mode =
      launcher::command<&launcher::delete_game_folder>("delete_game_folder", launcher::RunMode::at_once, "");
  old_mode.add_to(at_once, old_mode);
  const launcher::CommandTable& blocking = launcher::command_table();

  std::vector<double> peer_stall, peer_answer, ours_stall, ours_answer;
  try {
    for (int run = 0; run < runs; ++run) {
      for (const bool ours : {false, true}) {
        fill_cache(game / "Cache", files);
        // Settles the disk's write-back before the clock starts.
        ::sync();
        const Measure m = measure(ours ? blocking : at_once, ctx, lane);
        if (fs::exists(game / "Cache")) throw std::runtime_error("Cache is still there");
        (ours ? ours_stall : peer_stall).push_back(m.longest_stall_ms);
        (ours ? ours_answer : peer_answer).push_back(m.answer_ms);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_freeze_bench: %s\n", e.what());
    return 1;
  }

  const double peer = median(peer_stall), new_stall = median(ours_stall);
  std::printf("delete_game_folder of a Cache of %d files, GLib loop with a %u ms timer, median of %d runs\n", files,
              kTickMs, runs);
  std::printf("  run at once on the loop thread (peer)  longest stall %8.1f ms  answer after %8.1f ms\n", peer,
              median(peer_answer));
  std::printf("  blocking pool, answer posted back      longest stall %8.1f ms  answer after %8.1f ms\n", new_stall,
              median(ours_answer));
  std::printf("  longest stall, peer / blocking: %.0fx\n", peer / new_stall);
  return 0;
}
