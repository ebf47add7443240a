#include "launcher/hosts/gtk/main_window.h"

#include <cstdio>

#include "launcher/app/identity.h"
#include "launcher/hosts/gtk/app_scheme.h"
#include "launcher/hosts/gtk/event_queue.h"
#include "launcher/hosts/gtk/folder_picker.h"
#include "launcher/hosts/gtk/link_scope.h"
#include "launcher/hosts/gtk/script_bridge.h"
#include "launcher/hosts/gtk/test_automation.h"

namespace launcher::gtk {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 550;

#ifdef NDEBUG
constexpr gboolean kDeveloperBuild = FALSE;
#else
constexpr gboolean kDeveloperBuild = TRUE;
#endif

#ifdef EMBERFALL_TEST_AUTOMATION
constexpr gboolean kAutomation = TRUE;
#else
constexpr gboolean kAutomation = FALSE;
#endif

// The window shows the embedded page and nothing else; target="_blank"
// links that the opener accepts go to the default browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      opener_accepts(target)) {
    open_in_browser(std::string(target), [](bool) {});
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    shell.events->load_started();
    shell.call_parts.clear();
    shell.answer_parts.clear();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    shell.page_loaded = true;
#ifdef EMBERFALL_REPORT_PAGE_LOAD
    std::puts("loaded");  // the start-up benchmark's mark, as its floor program prints it
    std::fflush(stdout);
#endif
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.page_loaded) {
    webkit_web_view_reload(view);
    return;
  }
  std::fprintf(stderr, "emberfall: running the application failed: the web view's process %s\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended");
  shell.exit_code = 1;
  gtk_main_quit();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return !kDeveloperBuild;
}

// Dragging starts from the page's mousedown, which arrives over the bridge;
// the window manager needs the real press that started it.
gboolean on_button_press(GtkWidget*, GdkEventButton* press, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (press->type == GDK_BUTTON_PRESS && press->button == GDK_BUTTON_PRIMARY) {
    if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
    shell.last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(press));
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
  shell.last_press = nullptr;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

WebKitSettings* view_settings() {
  return webkit_settings_new_with_settings(
      "enable-developer-extras", kDeveloperBuild, "enable-write-console-messages-to-stdout", kDeveloperBuild,
      // Software rendering without the compositor: starts faster and uses
      // far less memory, and the page needs no 3D.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, nullptr);
}

}  // namespace

void create_main_window(Shell& shell) {
  // Ephemeral: the page keeps nothing on disk; the launcher's state lives in
  // its own two files.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Not the document viewer's model: it has no memory cache, so the font and
  // picture that index.html preloads were fetched a second time when the
  // style sheet asked for them, and the load waited for that second fetch.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  register_app_scheme(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = view_settings();
  shell.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "settings", settings, "is-controlled-by-automation", kAutomation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  shell.events = new EventQueue(shell.view);
  install_bridge(shell, content);
#ifdef EMBERFALL_TEST_AUTOMATION
  enable_test_automation(shell, context, content);
#endif
  g_object_unref(context);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(shell.view, "button-release-event", G_CALLBACK(on_button_release), &shell);
  // The web process starts on the load: the window is built while it does.
  webkit_web_view_load_uri(shell.view, kPageUri);

  shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(shell.window, kProductName);
  gtk_window_set_decorated(shell.window, FALSE);
  gtk_window_set_resizable(shell.window, FALSE);
  gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(shell.window, GDK_WINDOW_TYPE_HINT_NORMAL);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(kIconResource, nullptr); icon != nullptr) {
    gtk_window_set_icon(shell.window, icon);
    g_object_unref(icon);
  }
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), nullptr);

  gtk_widget_show_all(GTK_WIDGET(shell.window));
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

}  // namespace launcher::gtk
