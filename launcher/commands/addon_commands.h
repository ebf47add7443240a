/*
 * Declares the two add-on commands and the arguments they are decoded into. Each struct's members
 * tuple ties a JSON key to a field, and the same tuple feeds the command reference.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"
#include "launcher/commands/wire_records.h"

namespace launcher {

struct CheckAddonsArgs {
  std::vector<AddonInfo> addons;
  static constexpr auto members = std::tuple{member("addons", &CheckAddonsArgs::addons)};
};

struct UpdateAddonArgs {
  std::string url;
  std::string folder;
  static constexpr auto members = std::tuple{
      member("url", &UpdateAddonArgs::url),
      member("folder", &UpdateAddonArgs::folder),
  };
};

std::variant<std::vector<AddonStatus>, ErrorAnswer> check_addons(const CheckAddonsArgs& args, Context&);
// Takes its arguments by value, unlike check_addons: a coroutine must own what it reads after
// suspending.
asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> update_addon_command(UpdateAddonArgs args, Context& ctx);

}  // namespace launcher
