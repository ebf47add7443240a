/*
 * Remembers which thread runs the main loop, and checks or moves work against that.
 * set_main_thread has to come first: until then the stored id matches no running thread, so
 * require_main_thread aborts everywhere and run_on_main only queues.
 */
#include "launcher/hosts/gtk/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace launcher::gtk {

namespace {

// Written once before any worker exists; read-only afterwards.
std::thread::id g_main_thread;

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, so the job is freed even if it never ran.
void delete_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void require_main_thread(const char* what, std::source_location where) {
  if (on_main_thread()) return;
  std::fprintf(stderr, "emberfall: %s ran off the GTK main thread, at %s:%u in %s\n", what, where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::fflush(stderr);
  std::abort();
}

void run_on_main(std::function<void()> fn) {
  // Runs before returning, ahead of jobs already queued by other threads.
  if (on_main_thread()) return fn();
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(fn)), delete_job);
}

}  // namespace launcher::gtk
