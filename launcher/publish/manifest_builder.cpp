/*
 * Writes the manifest's JSON text and reads what is needed from an earlier one. Everything here
 * parses the earlier text through parse_object, where empty text counts as an empty object and bad
 * JSON gives a value that is not an object, so a syntax error never throws. build_manifest starts
 * from the earlier document, clears the managed members and then writes the new ones over it.
 */
#include "launcher/publish/manifest_builder.h"

#include <nlohmann/json.hpp>

namespace launcher::publish {

namespace {

nlohmann::json parse_object(std::string_view text) {
  if (text.empty()) return nlohmann::json::object();
  // The false turns exceptions off: a syntax error gives a discarded value, for which is_object()
  // is false.
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

Result<> check_previous_manifest(std::string_view text) {
  if (!parse_object(text).is_object()) return failure("the earlier manifest is not a JSON object");
  return {};
}

std::optional<std::int64_t> previous_release_version(std::string_view previous) {
  const nlohmann::json doc = parse_object(previous);
  if (!doc.is_object()) return std::nullopt;
  const auto release = doc.find("release");
  if (release == doc.end() || !release->is_object()) return std::nullopt;
  const auto version = release->find("version");
  // A version written as 3.0 or "3" is not a JSON integer and counts as no version.
  if (version == release->end() || !version->is_number_integer()) return std::nullopt;
  return version->get<std::int64_t>();
}

std::string build_manifest(std::string_view previous, const ManifestParts& parts) {
  nlohmann::json doc = parse_object(previous);
  // erase and the assignments by name below would throw on an array or a number, so an earlier
  // text of that kind is dropped whole.
  if (!doc.is_object()) doc = nlohmann::json::object();
  for (const std::string_view member : kManagedMembers) doc.erase(std::string(member));

  doc["release"] = {{"version", parts.release_version}, {"expires", parts.expires}};
  nlohmann::json files = nlohmann::json::array();
  for (const PublishedFile& file : parts.files) {
    // A braced list becomes a JSON object only when each element is a pair that starts with a
    // string; one element of another shape would turn the whole record into an array.
    nlohmann::json record = {{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}};
    if (const auto map = parts.block_maps.find(file.path); map != parts.block_maps.end()) {
      record["blocks"] = {{"url", map->second.url}, {"sha256", map->second.sha256}, {"size", map->second.size}};
    }
    files.push_back(std::move(record));
  }
  nlohmann::json client = {{"base_url", parts.base_url}, {"files", std::move(files)}};
  if (parts.archive) {
    client["archive"] = {{"url", parts.archive->url}, {"sha256", parts.archive->sha256}, {"size", parts.archive->size}};
  }
  doc["client"] = std::move(client);
  if (!parts.addons.empty()) {
    nlohmann::json addons = nlohmann::json::array();
    for (const AddonRecord& addon : parts.addons) {
      addons.push_back({{"name", addon.name},
                        {"version", addon.version},
                        {"folder", addon.folder},
                        {"url", addon.url},
                        {"sha256", addon.sha256}});
    }
    doc["addons"] = std::move(addons);
  }
  if (parts.launcher) {
    doc["launcher_version"] = parts.launcher->version;
    doc["launcher_url"] = parts.launcher->url;
    doc["launcher_sha256"] = parts.launcher->sha256;
    if (parts.launcher->signature) doc["launcher_signature"] = *parts.launcher->signature;
  }
  // Members sorted by name and one layout: the same release gives the same bytes.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace launcher::publish
