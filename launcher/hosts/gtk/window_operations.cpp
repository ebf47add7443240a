/*
 * Carries out the page's window requests by comparing the operation's name with a short fixed
 * list; a name outside it gets a failure that quotes it. Actions answer JSON null, while test
 * builds also route "query" to a reader that turns GTK and GDK state into JSON. Two actions reach
 * past the call itself: closing waits for the main loop to be idle, and dragging uses up the
 * button press stored in the shell.
 */
#include "launcher/hosts/gtk/window_operations.h"

#include <string>

namespace launcher::gtk {

namespace {

#ifdef EMBERFALL_TEST_AUTOMATION
// Window queries serve the GUI tests; the program players get answers none.
Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// A missing monitor becomes JSON null, so callers can pass on GDK's result untested.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  // The model can be null, and a JSON string cannot be built from a null pointer, hence the
  // separate null value.
  return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
              {"size", size_json(area.width, area.height)},
              {"position", position_json(area.x, area.y)},
              {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

// A widget has no GDK window until it is realized; the empty state then makes the minimized and
// fullscreen queries answer false.
GdkWindowState window_state(Shell& shell) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(shell.window));
  return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

// Either sign is enough: with the preference off, a theme named "Adwaita-dark" still counts as
// dark. The suffix test is case-sensitive. g_object_get returns a copy of the name, which is freed
// here.
bool dark_theme() {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  const bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  return dark;
}

// Answers one read-only question by name. gdk_window may be null before the window is realized, so
// each branch that uses it tests it first and otherwise answers zeros or null.
Result<Json> query(Shell& shell, const std::string& name) {
  GtkWindow* window = shell.window;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (name == "label") return Json("main");
  if (name == "title") return Json(gtk_window_get_title(window));
  if (name == "theme") return Json(dark_theme() ? "dark" : "light");
  if (name == "scaleFactor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  // Measures the web view rather than the window, so decorations are not counted.
  if (name == "innerSize") {
    return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(shell.view)),
                     gtk_widget_get_allocated_height(GTK_WIDGET(shell.view)));
  }
  if (name == "outerSize" || name == "outerPosition") {
    // Frame extents include the window manager's border and title bar, unlike the origin used for
    // innerPosition.
    GdkRectangle frame{};
    if (gdk_window != nullptr) gdk_window_get_frame_extents(gdk_window, &frame);
    return name == "outerSize" ? size_json(frame.width, frame.height) : position_json(frame.x, frame.y);
  }
  if (name == "innerPosition") {
    int x = 0;
    int y = 0;
    if (gdk_window != nullptr) gdk_window_get_origin(gdk_window, &x, &y);
    return position_json(x, y);
  }
  if (name == "cursorPosition") {
    int x = 0;
    int y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    return position_json(x, y);
  }
  if (name == "currentMonitor") {
    return gdk_window != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, gdk_window)) : Json(nullptr);
  }
  if (name == "primaryMonitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (name == "availableMonitors") {
    Json monitors = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }
  if (name == "isDecorated") return Json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (name == "isResizable") return Json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (name == "isMaximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "isMinimized") return Json((window_state(shell) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (name == "isFullscreen") return Json((window_state(shell) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (name == "isFocused") return Json(static_cast<bool>(gtk_window_is_active(window)));
  if (name == "isVisible") return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  // Fixed answers; GTK is not asked.
  if (name == "isMaximizable") return Json(false);
  if (name == "isMinimizable" || name == "isClosable") return Json(true);
  return failure("window query `" + name + "` is not known");
}

#endif

// Runs from the main loop after the handler that queued it has returned, and removes itself so
// that it runs once.
gboolean close_soon(gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
  return G_SOURCE_REMOVE;
}

}  // namespace

// args is read by "query" alone, so builds without test automation leave it unused.
Result<Json> window_operation(Shell& shell, std::string_view op, [[maybe_unused]] const Json& args) {
  require_main_thread("a window operation");
  if (op == "minimize") {
    gtk_window_iconify(shell.window);
    return Json(nullptr);
  }
  if (op == "close") {
    // After the answer is on its way: closing ends the process.
    g_idle_add(close_soon, shell.window);
    return Json(nullptr);
  }
  if (op == "setFocus") {
    gtk_window_present(shell.window);
    return Json(nullptr);
  }
  // Answers null even when no press is held and no drag begins.
  if (op == "startDragging") {
    // Only while the primary button that started it is still held down on
    // the page: the window manager takes over from that press.
    if (shell.last_press != nullptr) {
      // Refers into the stored event, so that event may be freed only after the drag call. Root
      // coordinates are fractional and get truncated: 812.7 becomes 812.
      const GdkEventButton& press = shell.last_press->button;
      gtk_window_begin_move_drag(shell.window, static_cast<int>(press.button), static_cast<int>(press.x_root),
                                 static_cast<int>(press.y_root), press.time);
      gdk_event_free(shell.last_press);
      // Clearing the pointer makes a second request for the same press do nothing, and prevents a
      // double free.
      shell.last_press = nullptr;
    }
    return Json(nullptr);
  }
#ifdef EMBERFALL_TEST_AUTOMATION
  if (op == "query") {
    const auto name = args.is_object() ? args.find("name") : args.end();
    // The order matters: name is dereferenced only once it is known not to be the end iterator.
    // {"name": 3} fails here as well.
    if (!args.is_object() || name == args.end() || !name->is_string()) return failure("window query needs a name");
    return query(shell, name->get<std::string>());
  }
#endif
  // Without test automation, "query" ends here too.
  return failure("window operation `" + std::string(op) + "` is not allowed");
}

}  // namespace launcher::gtk
