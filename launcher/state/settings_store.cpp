/*
 * Keeps the launcher's settings as one JSON file in the data folder. The three functions that
 * load, save or update take the mutex once and then work through the _unlocked helpers, which
 * expect it to be held. Saving builds the whole text by hand and replaces the file's content;
 * loading parses and checks that text, and whatever fails on the way ends in default settings. The
 * mutex covers this process only.
 */
#include "launcher/state/settings_store.h"

#include <mutex>

#include "launcher/app/strict_json.h"
#include "launcher/app/url_redaction.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/state/data_folder.h"

namespace launcher {

namespace {

// Guards settings.json against interleaved load-modify-save sequences of
// commands on the UI thread and on runtime tasks.
std::mutex settings_file_mutex;

Settings load_unlocked() {
  const auto path = settings_file_path();
  if (!platform::exists(path)) return Settings{};
  auto text = platform::read_whole_file(path);
  // A failed read is parsed as empty text, which is no JSON object, so it ends in the defaults
  // just as a damaged file does.
  return parse_settings_file(text ? *text : std::string()).value_or(Settings{});
}

Result<> save_unlocked(const Settings& settings) {
  return platform::replace_file_content(settings_file_path(), settings_file_text(settings));
}

// Quotes and escapes the text as a compact JSON string. The replace handler puts U+FFFD in place
// of invalid UTF-8 where dump would otherwise throw, so a path with such bytes can be saved but
// reads back changed.
std::string json_string(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<PendingArchive> pending_archive_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  const auto dest_dir = value.find("dest_dir");
  const auto size = value.find("size");
  const auto sha256 = value.find("sha256");
  const auto end = value.end();
  if (url == end || dest_dir == end || size == end || sha256 == end) return std::nullopt;
  // The size must be a non-negative whole number: -1 or 1.5 drops the archive. Checking the types
  // first keeps the get calls below from throwing.
  if (!url->is_string() || !dest_dir->is_string() || !size->is_number_unsigned() || !sha256->is_string()) {
    return std::nullopt;
  }
  return PendingArchive{.url = url->get<std::string>(),
                        .dest_dir = dest_dir->get<std::string>(),
                        .size = size->get<std::uint64_t>(),
                        .sha256 = sha256->get<std::string>()};
}

}  // namespace

std::filesystem::path settings_file_path() { return data_folder() / "settings.json"; }

Settings load_settings() {
  std::lock_guard lock(settings_file_mutex);
  return load_unlocked();
}

// Overwrites every setting with the caller's copy, including one changed since that copy was
// loaded; a change to single members belongs in update_settings.
Result<> save_settings_file(const Settings& settings) {
  std::lock_guard lock(settings_file_mutex);
  return save_unlocked(settings);
}

// The change runs with the mutex held, and std::mutex is not recursive, so it must not call
// load_settings, save_settings_file or update_settings itself. If the save fails, the changed
// settings are discarded and only the error is returned.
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
  // No comma here: the optional member below brings its own, so the object stays valid JSON with
  // or without it.
  text += "  \"download_speed_limit\": " + std::to_string(settings.download_speed_limit);
  if (const auto& pending = settings.pending_archive) {
    // A signed link's token is not kept on disk: the page takes the link
    // afresh from the manifest, and the file's name does not depend on it.
    text += ",\n  \"pending_archive\": {\"url\": " + json_string(url_without_secrets(pending->url)) +
            ", \"dest_dir\": " + json_string(pending->dest_dir) + ", \"size\": " + std::to_string(pending->size) +
            ", \"sha256\": " + json_string(pending->sha256) + "}";
  }
  text += "\n}";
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
  // A member that is absent keeps its default from Settings, so {} is a valid file with
  // auto_update_addons on. A known member of the wrong type refuses the whole text:
  // "download_speed_limit": -1 makes load_settings return defaults for the game folder too. Other
  // names match no branch and are skipped.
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
    } else if (name == "pending_archive" && !member_repeated_at(*parsed, name, 1)) {
      // An incomplete archive comes back as nullopt and a repeated one never gets here; in both
      // cases the loop goes on and the other settings stand.
      settings.pending_archive = pending_archive_of(value);
    }
  }
  return settings;
}

}  // namespace launcher
