/*
 * Declares the command that unpacks a downloaded archive, with the arguments it is decoded from.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <tuple>
#include <variant>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"

namespace launcher {

struct ExtractArchiveArgs {
  std::string archive_path;
  std::string dest_dir;

  // The keys are the page's spelling, archivePath and destDir; renaming one changes what callers
  // must send.
  static constexpr auto members = std::tuple{
      member("archivePath", &ExtractArchiveArgs::archive_path),
      member("destDir", &ExtractArchiveArgs::dest_dir),
  };
};

asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> extract_archive(ExtractArchiveArgs args, Context& ctx);

}  // namespace launcher
