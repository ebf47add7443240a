/*
 * Keeps a single release record as a small JSON file. Saving makes the folder, renders the text
 * and hands it to a replacing write, whose result is what the caller sees. Loading gives nothing
 * alike for a missing file, a failed read and a text the parse refuses, so callers cannot tell
 * these apart.
 */
#include "launcher/state/accepted_release.h"

#include "launcher/app/json.h"
#include "launcher/app/strict_json.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/platform/folders.h"

namespace launcher {

std::filesystem::path accepted_release_path() {
  auto base = platform::state_folder();
  // With no state folder the path becomes relative, so it then depends on the current directory.
  if (base.empty()) base = ".";
  return base / "EmberfallLauncher" / "release.json";
}

std::optional<AcceptedRelease> load_accepted_release() {
  const auto path = accepted_release_path();
  if (!platform::exists(path)) return std::nullopt;
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  return parse_accepted_release(*text);
}

Result<> save_accepted_release(const AcceptedRelease& release) {
  const auto path = accepted_release_path();
  (void)platform::make_folders(path.parent_path());  // a failure is the write's to report
  return platform::replace_file_content(path, accepted_release_text(release));
}

std::string accepted_release_text(const AcceptedRelease& release) {
  return Json{{"version", release.version}, {"game_sha256", release.game_sha256}}.dump(1) + "\n";
}

std::optional<AcceptedRelease> parse_accepted_release(std::string_view text) {
  auto parsed = parse_json_text(text);
  // A member given twice refuses the record, since either value could be the one meant.
  if (!parsed || !parsed->value.is_object() || !parsed->repeated_members.empty()) return std::nullopt;
  const Json& object = parsed->value;
  const auto version = object.find("version");
  const auto game_sha256 = object.find("game_sha256");
  // A negative or fractional version is not an unsigned number and refuses the record too.
  if (version == object.end() || !version->is_number_unsigned()) return std::nullopt;
  if (game_sha256 == object.end() || !game_sha256->is_string()) return std::nullopt;
  return AcceptedRelease{.version = version->get<std::uint64_t>(), .game_sha256 = game_sha256->get<std::string>()};
}

}  // namespace launcher
