#include "launcher/maintenance/installer_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "launcher/app/os_error.h"
#include "launcher/platform/file_info.h"

namespace launcher {

InstallerFile::~InstallerFile() { discard(); }

void InstallerFile::discard() {
  (void)file_.close();
  if (!partial_.empty()) (void)platform::remove_file(partial_);
  partial_.clear();
}

Result<> InstallerFile::open() {
  discard();
  // A fresh name created exclusively: in a shared temporary folder nobody
  // else can have prepared it, nor swapped in a link.
  std::filesystem::path name = target_.native() + ".part-XXXXXX";
  auto created = platform::File::create_unique(name);
  if (!created) return failure(created.error().text());
  file_ = std::move(*created);
  partial_ = name;
  // Not executable until it is finished: nothing unchecked can be run.
  if (auto private_mode = file_.set_mode(S_IRUSR | S_IWUSR); !private_mode) {
    discard();
    return failure(private_mode.error().text());
  }
  return {};
}

Result<> InstallerFile::write(std::string_view piece) {
  if (auto written = file_.write_all(piece); !written) {
    discard();
    return failure(written.error().text());
  }
  return {};
}

Result<> InstallerFile::finish() {
  if (!file_.is_open()) return failure(system_error_text(EBADF));
  // Closed before it is started: a program still open for writing cannot
  // be run (ETXTBSY).
  auto placed = file_.set_mode(S_IRWXU);
  if (placed) placed = file_.close();
  if (placed) placed = platform::rename_file(partial_, target_);
  if (!placed) {
    discard();
    return failure(placed.error().text());
  }
  partial_.clear();
  return {};
}

}  // namespace launcher
