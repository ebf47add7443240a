/*
 * Packs files into a new zip archive whose entry times and modes are fixed, so neither depends on
 * the source files. write_archive registers each source with libzip, picks deflate or store from a
 * sample, and sets the metadata. The file contents are read and written only in zip_close, so the
 * sources must stay in place until then.
 */
#include "launcher/publish/archive_writer.h"

#include <zip.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "launcher/platform/file.h"

namespace launcher::publish {

namespace {

constexpr std::size_t kSampleSize = 65536;
// Deflate is kept when the sample shrinks to at most this share of its size.
constexpr double kWorthDeflating = 0.9;
constexpr std::uint32_t kDeflateLevel = 6;  // zlib's and zip's default
// 1980-01-01 00:00:00, the first time MS-DOS can write: no clock or time zone
// reaches the archive.
constexpr zip_uint16_t kDosTime = 0;
// MS-DOS packs the date as years since 1980 from bit 9, the month from bit 5 and the day from bit
// 0: 33 is year 0, month 1, day 1.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
// A regular file with rw-r--r--; zip keeps the Unix mode in the upper 16 bits of the attributes,
// hence the shift at its use.
constexpr zip_uint32_t kUnixFileMode = 0100644;

// Drops the archive unwritten when write_archive returns early.
struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Compresses the first 64 KiB at zlib's fastest level as a cheap estimate. An empty file or a
// failed sample counts as worth deflating.
bool worth_deflating(const std::filesystem::path& source) {
  auto file = platform::File::open(source, platform::OpenFor::reading);
  if (!file) return true;  // libzip reports the failure when it reads the file
  std::vector<char> sample(kSampleSize);
  const auto read = file->read_at(0, sample);
  if (!read || *read == 0) return true;
  uLongf packed_size = compressBound(static_cast<uLong>(*read));
  std::vector<Bytef> packed(packed_size);
  if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(sample.data()),  // NOLINT: zlib's byte type
                static_cast<uLong>(*read), 1) != Z_OK) {
    return true;
  }
  // For a full sample of 65536 bytes the limit is 58982.4: 58982 packed bytes choose deflate,
  // 58983 choose store.
  return static_cast<double>(packed_size) <= kWorthDeflating * static_cast<double>(*read);
}

std::string error_of(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

Result<> write_archive(const std::filesystem::path& path, std::span<const ArchiveEntry> entries) {
  int open_error = 0;
  // ZIP_EXCL makes an existing file an error, so no earlier archive is added to or replaced.
  std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure("cannot make the archive " + path.string() + ": " + text);
  }
  zip_t* za = archive.get();
  for (const ArchiveEntry& entry : entries) {
    zip_source_t* source = zip_source_file(za, entry.source.c_str(), 0, 0);  // 0: to the end of the file
    if (source == nullptr) return failure("cannot add " + entry.source.string() + ": " + error_of(za));
    const zip_int64_t index = zip_file_add(za, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // The archive takes over the source only when the add succeeds; until then it must be freed
    // here.
    if (index < 0) {
      zip_source_free(source);
      return failure("cannot add " + entry.source.string() + ": " + error_of(za));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const bool deflate = worth_deflating(entry.source);
    if (zip_set_file_compression(za, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? kDeflateLevel : 0) != 0 ||
        zip_file_set_dostime(za, at, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, kUnixFileMode << 16) != 0) {
      return failure("cannot add " + entry.source.string() + ": " + error_of(za));
    }
  }
  // A failed zip_close leaves the archive open, so its error can still be read and the deleter
  // discards it. A successful one frees it, so the pointer must be released or it would be freed
  // twice.
  if (zip_close(za) != 0) return failure("cannot write the archive " + path.string() + ": " + error_of(za));
  (void)archive.release();  // closed
  return {};
}

}  // namespace launcher::publish
