#include "launcher/hosts/gtk/window_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "launcher/app/build_config.h"
#include "launcher/app/call_lane.h"
#include "launcher/app/identity.h"
#include "launcher/app/runtime.h"
#include "launcher/hosts/gtk/app_scheme.h"
#include "launcher/hosts/gtk/event_queue.h"
#include "launcher/hosts/gtk/folder_picker.h"
#include "launcher/hosts/gtk/main_window.h"
#include "launcher/hosts/gtk/shell.h"
#include "launcher/release/release_keys.h"

namespace launcher::gtk {

namespace {

constexpr std::size_t kStartupStackSize = std::size_t{8} << 20;

[[noreturn]] void fatal(const char* why) {
  std::fprintf(stderr, "emberfall: running the application failed: %s\n", why);
  std::exit(1);
}

std::string version_text(unsigned major, unsigned minor, unsigned micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

void* assemble(void* out) {
  auto& config = *static_cast<Config*>(out);
  // The build refuses a malformed list; this holds only if that check was bypassed.
  auto release_keys = parse_release_keys(kReleasePublicKeys);
  if (!release_keys) fatal("the built-in release key list is malformed");
  config = Config{.site_origin = std::move(config.site_origin),
                  .update_public_key = kUpdatePublicKey,
                  .release_keys = std::move(*release_keys),
                  .shell_libraries =
                      "GTK " + version_text(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()) +
                      ", WebKitGTK " +
                      version_text(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())};
  return nullptr;
}

// The configuration is put together on a short-lived thread with a large
// stack, as on the other platform; the main thread waits for it.
Config assemble_configuration(std::string site_origin) {
  Config config{.site_origin = std::move(site_origin)};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kStartupStackSize) != 0 ||
      pthread_create(&thread, &attributes, assemble, &config) != 0) {
    fatal("cannot start the start-up thread");
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return config;
}

// The CLIPBOARD selection (what Ctrl+V pastes), kept while the launcher runs.
void put_on_clipboard(const std::string& text) {
  require_main_thread("put_on_clipboard");
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
}

}  // namespace

int run_window_app(std::string site_origin, const CommandTable& commands, void (*start_log)()) {
  set_main_thread();
  // The page is drawn in software (see the web view's settings): WebKit's
  // DMA-BUF renderer would only add its EGL set-up to the start-up. Set before
  // any other thread runs; a value the player set stays.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  const Config config = assemble_configuration(std::move(site_origin));

  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display");
  // Both halves of WM_CLASS are the desktop entry's name, so the desktop
  // finds its icon and groups the windows under it; gtk_init would make the
  // class a capitalised copy of the program name.
  gdk_set_program_class(kApplicationId);
  register_embedded_files();

  Shell shell;
  shell.commands = &commands;
  Runtime runtime({});
  const Host host{
      .emit = [&shell](std::string_view event, const Json& payload) { shell.events->emit(event, payload); },
      .pick_folder =
          [&shell](std::string title, std::function<void(std::optional<std::string>)> done) {
            pick_folder(shell, std::move(title), std::move(done));
          },
      .open_url = [](std::string url,
                     std::function<void(bool)> done) { open_in_browser(std::move(url), std::move(done)); },
      .exit_process =
          [&shell](int code) {
            run_on_main([&shell, code] {
              shell.exit_code = code;
              gtk_main_quit();
            });
          },
      .copy_text = [](std::string text) { run_on_main([text = std::move(text)] { put_on_clipboard(text); }); },
  };
  Context ctx{.runtime = runtime, .host = host, .config = config};
  shell.ctx = &ctx;
  // After a blocking call, its answer and the calls queued behind it go on
  // on this thread, in call order.
  CallLane lane([](std::function<void()> rest) { run_on_main(std::move(rest)); });
  shell.lane = &lane;

  create_main_window(shell);
  // The log's file is opened while the web view loads; nothing logs before.
  start_log();
  gtk_main();

  // Tasks still running (a download, an extraction) end with the process;
  // nothing is saved at exit.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(shell.exit_code);
}

}  // namespace launcher::gtk
