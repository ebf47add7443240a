#pragma once

// The command line of emberfall-publish, read into one struct per command.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "launcher/app/result.h"

namespace launcher::publish {

struct KeygenOptions {
  std::filesystem::path folder;
};

struct LauncherOptions {
  std::filesystem::path installer;
  std::string url;
  std::string version;
  std::optional<std::filesystem::path> installer_key;  // signs the installer for launcher_signature
};

// Client files of at least this many bytes get a block map.
inline constexpr std::uint64_t kDefaultBlockMapThreshold = std::uint64_t{16} << 20;

struct ReleaseOptions {
  std::filesystem::path client;
  std::string base_url;
  std::int64_t version = 0;
  std::string expires;
  std::filesystem::path key;
  std::filesystem::path out;
  std::optional<std::string> archive_url;  // set: the one-archive client is built
  std::vector<std::filesystem::path> addons;
  std::string addon_base_url;
  std::optional<LauncherOptions> launcher;
  std::optional<std::filesystem::path> previous;  // the earlier manifest, when not the one in out
  std::optional<std::uint64_t> block_map_threshold = kDefaultBlockMapThreshold;  // nothing: no block maps
};

struct VerifyOptions {
  std::filesystem::path folder;
  std::vector<std::string> public_keys;
};

struct HelpRequest {
  std::string text;
};

using Command = std::variant<KeygenOptions, ReleaseOptions, VerifyOptions, HelpRequest>;

// args without the program's name. The error says what is wrong and how the
// command is used.
Result<Command> parse_command_line(std::span<const std::string> args);

}  // namespace launcher::publish
