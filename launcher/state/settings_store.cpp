#include "launcher/state/settings_store.h"

#include <mutex>

#include "launcher/app/strict_json.h"
#include "launcher/platform/file_info.h"
#include "launcher/state/data_folder.h"
#include "launcher/state/file_io.h"

namespace launcher {

namespace {

// Guards settings.json against interleaved load-modify-save sequences of
// commands on the UI thread and on runtime tasks.
std::mutex settings_file_mutex;

Settings load_unlocked() {
  const auto path = settings_file_path();
  if (!platform::exists(path)) return Settings{};
  auto text = read_whole_file(path);
  return parse_settings_file(text ? *text : std::string()).value_or(Settings{});
}

Result<> save_unlocked(const Settings& settings) {
  return replace_file_content(settings_file_path(), settings_file_text(settings));
}

std::string json_string(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::filesystem::path settings_file_path() { return data_folder() / "settings.json"; }

Settings load_settings() {
  std::lock_guard lock(settings_file_mutex);
  return load_unlocked();
}

Result<> save_settings_file(const Settings& settings) {
  std::lock_guard lock(settings_file_mutex);
  return save_unlocked(settings);
}

Result<Settings> update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_file_mutex);
  Settings settings = load_unlocked();
  change(settings);
  auto saved = save_unlocked(settings);
  if (!saved) return failure(std::move(saved.error()));
  return settings;
}

std::string settings_file_text(const Settings& settings) {
  std::string text = "{\n";
  text += "  \"game_path\": " + json_string(settings.game_path) + ",\n";
  text += std::string("  \"auto_update_addons\": ") + (settings.auto_update_addons ? "true" : "false") + ",\n";
  text += std::string("  \"skip_browser_confirm\": ") + (settings.skip_browser_confirm ? "true" : "false") + ",\n";
  text += "  \"download_speed_limit\": " + std::to_string(settings.download_speed_limit) + "\n";
  text += "}";
  return text;
}

std::optional<Settings> parse_settings_file(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  // Only the four members are held to the rules: whatever another member
  // holds, repeats included, must not cost the player the game folder.
  for (const char* known : {"game_path", "auto_update_addons", "skip_browser_confirm", "download_speed_limit"}) {
    if (member_repeated_at(*parsed, known, 1)) return std::nullopt;
  }
  const Json& object = parsed->value;
  Settings settings;
  for (const auto& [name, value] : object.items()) {
    if (name == "game_path") {
      if (!value.is_string()) return std::nullopt;
      settings.game_path = value.get<std::string>();
    } else if (name == "auto_update_addons") {
      if (!value.is_boolean()) return std::nullopt;
      settings.auto_update_addons = value.get<bool>();
    } else if (name == "skip_browser_confirm") {
      if (!value.is_boolean()) return std::nullopt;
      settings.skip_browser_confirm = value.get<bool>();
    } else if (name == "download_speed_limit") {
      if (!value.is_number_unsigned()) return std::nullopt;
      settings.download_speed_limit = value.get<std::uint64_t>();
    }
  }
  return settings;
}

}  // namespace launcher
