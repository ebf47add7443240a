/*
 * Reads an archive through one 1 MiB window that moves only when a request falls outside it.
 * EntryInput walks a single entry by asking for successive views, which stay valid only until the
 * window is refilled.
 */
#include "launcher/zip/archive_input.h"

#include <algorithm>

#include "launcher/zip/zip_errors.h"

namespace launcher::zip {

namespace {
constexpr std::size_t kReadSize = 1 << 20;
}

ArchiveInput::ArchiveInput(const platform::InputFile& file) : file_(&file), buffer_(kReadSize) {}

Result<std::span<const char>> ArchiveInput::view(std::uint64_t offset, std::size_t min, std::uint64_t max) {
  // The first two tests keep the subtraction in the third from wrapping.
  if (offset < start_ || offset - start_ >= length_ || start_ + length_ - offset < min) {
    auto got = file_->read_at(offset, buffer_);
    if (!got) return io_error(got.error());
    start_ = offset;
    length_ = *got;
    if (length_ < min) return invalid_archive("Unexpected end of archive");
  }
  const auto at = static_cast<std::size_t>(offset - start_);
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - at, max));
  return std::span<const char>(buffer_.data() + at, size);
}

Result<std::span<const char>> EntryInput::next(std::size_t min) {
  if (remaining_ == 0) return std::span<const char>();
  // Near the end min shrinks to what remains: with 10 bytes left, a min of 30 asks for 10.
  auto piece = archive_->view(offset_, static_cast<std::size_t>(std::min<std::uint64_t>(min, remaining_)), remaining_);
  if (!piece) return piece;
  offset_ += piece->size();
  remaining_ -= piece->size();
  return piece;
}

}  // namespace launcher::zip
