// download_client_files, pause_download, start_download and resume_download.

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/app/shared_state.h"

namespace launcher {

namespace {

Json pause_download(const NoArgs&, Context&) {
  PauseRequested.store(true);
  return true;
}

}  // namespace

void register_download_commands(CommandTable& table) {
  table.add_at_once("pause_download", &pause_download);
}

}  // namespace launcher
