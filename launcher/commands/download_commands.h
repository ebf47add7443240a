/*
 * Declares the records that the download commands take and answer with, and the commands
 * themselves. Each record pairs wire names with its fields in a members tuple. A command that can
 * end in several ways answers with a std::variant, one alternative for each kind of ending. The
 * fetching commands are coroutines whose answer comes when the work has ended, while pausing is a
 * plain call that answers at once.
 */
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

struct DownloadClientFilesArgs {
  std::vector<FileToDownload> files;
  static constexpr auto members = std::tuple{member("files", &DownloadClientFilesArgs::files)};
};

struct ClientFilesDoneAnswer {
  bool success = true;
  // Present in all three client file answers, so the page learns how far the call got whichever
  // way it ended.
  std::size_t files_done = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> bytes_reused;  // only when a file was rebuilt from its older copy

  static constexpr const char* meaning = "every file fetched";
  static constexpr auto members = std::tuple{
      member("success", &ClientFilesDoneAnswer::success),
      member("files_done", &ClientFilesDoneAnswer::files_done),
      member("bytes", &ClientFilesDoneAnswer::bytes),
      added_member("bytes_reused", &ClientFilesDoneAnswer::bytes_reused),
  };
};

// A pause is an answer of its own and not an error. remaining_files has the element type that
// DownloadClientFilesArgs takes, so the list can be handed back as the files of a later call.
struct ClientFilesPausedAnswer {
  bool paused = true;
  std::size_t files_done = 0;
  std::vector<FileToDownload> remaining_files;

  static constexpr const char* meaning = "paused; remaining_files are still to fetch";
  static constexpr auto members = std::tuple{
      member("paused", &ClientFilesPausedAnswer::paused),
      member("files_done", &ClientFilesPausedAnswer::files_done),
      member("remaining_files", &ClientFilesPausedAnswer::remaining_files),
  };
};

// Unlike the paused answer, this one has no list of what is left; files_done is the only measure
// of progress.
struct ClientFilesErrorAnswer {
  std::string error;
  std::size_t files_done = 0;

  static constexpr const char* meaning = "failed after files_done files; the text is for the player";
  static constexpr auto members = std::tuple{
      member("error", &ClientFilesErrorAnswer::error),
      member("files_done", &ClientFilesErrorAnswer::files_done),
  };
};

using ClientFilesAnswer = std::variant<ClientFilesDoneAnswer, ClientFilesPausedAnswer, ClientFilesErrorAnswer>;

// Serves both start_download and resume_download. The strings in members are what the page sends,
// and some differ from the field names (destDir for dest_dir, unpackedSize for unpacked_size), so
// a field can be renamed freely but a string cannot.
struct ArchiveDownloadArgs {
  std::string url;
  std::string dest_dir;
  std::optional<std::string> sha256;           // the whole file's, checked as it streams
  std::optional<std::uint64_t> size;           // the whole file's, in place of the server's word
  std::optional<std::uint64_t> unpacked_size;  // what unpacking it will need beside it
  static constexpr auto members = std::tuple{
      member("url", &ArchiveDownloadArgs::url),
      member("destDir", &ArchiveDownloadArgs::dest_dir),
      member("sha256", &ArchiveDownloadArgs::sha256),
      member("size", &ArchiveDownloadArgs::size),
      member("unpackedSize", &ArchiveDownloadArgs::unpacked_size),
  };
};

// success starts out true and failures travel as ErrorAnswer, so paused is the field that tells a
// finished archive from a stopped one.
struct ArchiveDownloadAnswer {
  bool success = true;
  bool paused = false;

  static constexpr const char* meaning = "fetched, or paused with what arrived kept";
  static constexpr auto members = std::tuple{
      member("success", &ArchiveDownloadAnswer::success),
      member("paused", &ArchiveDownloadAnswer::paused),
  };
};

// Says only that a pause was asked for; the files still to fetch come in ClientFilesPausedAnswer.
struct PausedAnswer {
  bool paused = true;
  static constexpr auto members = std::tuple{member("paused", &PausedAnswer::paused)};
};

// args is taken by value because a coroutine keeps its own copy of such parameters across
// suspensions. ctx is only a reference, so the Context must outlive the awaited work.
asio::awaitable<ClientFilesAnswer> download_client_files_command(DownloadClientFilesArgs args, Context& ctx);
asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> start_download(ArchiveDownloadArgs args,
                                                                                 Context& ctx);
// Takes the full record again, so the caller has to name the URL and the folder a second time.
asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> resume_download(ArchiveDownloadArgs args,
                                                                                  Context& ctx);
PausedAnswer pause_download(const NoArgs&, Context&);

}  // namespace launcher
