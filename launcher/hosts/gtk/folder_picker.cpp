/*
 * Opens the desktop's folder dialog and default browser for callers on any thread. Both functions
 * hop to the main thread and return without waiting for the user or the opener. The caller's
 * callback travels as a heap copy through the C user-data pointer, and the handler that receives
 * the result takes it back, calls it once and frees it.
 */
#include "launcher/hosts/gtk/folder_picker.h"

#include <memory>
#include <utility>

namespace launcher::gtk {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

// Owns both the callback and the dialog from here on. The dialog is released before the callback
// runs, and a cancelled or closed dialog leaves folder empty.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
      folder = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  (*done)(std::move(folder));
}

#ifdef EMBERFALL_TEST_AUTOMATION
// The outer optional says whether an answer was scripted, the inner one what it is: an empty inner
// value plays a user who cancels.
std::optional<std::optional<std::string>> scripted_pick(Shell& shell) {
  MutexLock lock(shell.scripted_picks_mutex);
  if (shell.scripted_picks.empty()) return std::nullopt;
  auto pick = std::move(shell.scripted_picks.front());
  shell.scripted_picks.pop_front();
  return pick;
}
#endif

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  (*done)(g_app_info_launch_default_for_uri_finish(result, nullptr) == TRUE);
}

}  // namespace

void pick_folder(Shell& shell, std::string title, Done done) {
  // shell is captured by reference, so it must outlive a job still waiting in the main loop.
  run_on_main([&shell, title = std::move(title), done = std::move(done)]() mutable {
    require_main_thread("the folder picker");
#ifdef EMBERFALL_TEST_AUTOMATION
    if (auto pick = scripted_pick(shell)) return done(std::move(*pick));
#endif
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), shell.window,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // on_response deletes this copy and drops the dialog's reference, so neither is released here.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void open_in_browser(std::string url, std::function<void(bool)> done) {
  run_on_main([url = std::move(url), done = std::move(done)]() mutable {
    require_main_thread("the URL opener");
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched,
                                            new std::function<void(bool)>(std::move(done)));
  });
}

}  // namespace launcher::gtk
