#include "launcher/app/strict_json.h"

#include <set>

namespace launcher {

Result<ParsedJson> parse_json_text(std::string_view text) {
  // The JSON library skips a leading byte-order mark on its own; we do not.
  if (text.starts_with("\xEF\xBB\xBF")) return failure("byte-order mark before JSON text");

  ParsedJson parsed;
  std::vector<std::set<std::string, std::less<>>> open_objects;
  auto watch_members = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& name = value.get_ref<const std::string&>();
        if (!open_objects.back().insert(name).second) parsed.repeated_members.push_back(name);
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    parsed.value = Json::parse(text.begin(), text.end(), watch_members);
  } catch (const Json::exception& e) {
    return failure(e.what());
  }
  return parsed;
}

}  // namespace launcher
