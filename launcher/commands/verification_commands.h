#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"
#include "launcher/commands/wire_records.h"

namespace launcher {

struct CheckClientUpdatesArgs {
  std::vector<ClientFileInfo> files;
  std::string base_url;
  std::optional<bool> full_check;  // every file hashed, the hash cache rebuilt

  static constexpr auto members = std::tuple{
      member("files", &CheckClientUpdatesArgs::files),
      member("baseUrl", &CheckClientUpdatesArgs::base_url),
      member("fullCheck", &CheckClientUpdatesArgs::full_check),
  };
};

struct ClientUpdatesAnswer {
  bool needs_update = false;
  std::vector<FileToDownload> files;  // missing or different, in list order
  std::uint64_t total_size = 0;
  std::size_t total_files = 0;
  // Only when some of the files are rebuilt from an older copy: how many, and
  // that total_size is then what the download fetches at most.
  std::optional<std::size_t> delta_files;
  std::optional<bool> total_size_is_upper_bound;

  static constexpr auto members = std::tuple{
      member("needs_update", &ClientUpdatesAnswer::needs_update),
      member("files", &ClientUpdatesAnswer::files),
      member("total_size", &ClientUpdatesAnswer::total_size),
      member("total_files", &ClientUpdatesAnswer::total_files),
      added_member("delta_files", &ClientUpdatesAnswer::delta_files),
      added_member("total_size_is_upper_bound", &ClientUpdatesAnswer::total_size_is_upper_bound),
  };
};

asio::awaitable<std::variant<ClientUpdatesAnswer, ErrorAnswer>> check_client_updates(CheckClientUpdatesArgs args,
                                                                                     Context& ctx);

}  // namespace launcher
