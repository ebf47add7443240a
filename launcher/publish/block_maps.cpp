/*
 * Makes the block map of a client file inside the staging folder, and checks a published map
 * against the manifest record that names it. Publishing builds the map and takes the file's digest
 * from one read, so both describe the same bytes. The check goes from cheap to costly: the entry's
 * kind, its size, its digest, then a full parse against the file's own identity.
 */
#include "launcher/publish/block_maps.h"

#include <algorithm>
#include <cctype>

#include "launcher/delta/block_map.h"
#include "launcher/delta/make_block_map.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"

namespace launcher::publish {

namespace {

namespace fs = std::filesystem;

bool ends_with_suffix_any_case(std::string_view path) {
  if (path.size() < kBlockMapSuffix.size()) return false;
  // The length test above keeps this unsigned subtraction from wrapping. Only the path side is
  // lowered, as the suffix is lower case already, so "a.BlockMap" matches.
  return std::ranges::equal(path.substr(path.size() - kBlockMapSuffix.size()), kBlockMapSuffix,
                            [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
}

std::string hex_sha256(std::string_view bytes) {
  platform::Sha256Stream digest;
  digest.add(bytes);
  return digest.hex_digest();
}

}  // namespace

// With a threshold of 16777216 a file of exactly that size gets a map; a threshold of 0 gives one
// to empty files too.
bool wants_block_map(std::uint64_t size, std::optional<std::uint64_t> threshold) {
  return threshold && size >= *threshold;
}

Result<> check_block_map_names(const std::vector<PublishedFile>& files) {
  for (const PublishedFile& file : files) {
    if (ends_with_suffix_any_case(file.path)) {
      return failure("the client file \"" + file.path + "\" ends in \"" + std::string(kBlockMapSuffix) +
                     "\", where block maps lie; rename it, or publish with --block-map-threshold off");
    }
  }
  return {};
}

Result<FileRecord> publish_block_map(const StagedOutput& staged, PublishedFile& file, const std::string& base_url,
                                     const fs::path& file_site) {
  auto map = delta::compute_block_map(file.source);
  if (!map) return failure("cannot make the block map of " + file.source.string() + ": " + map.error());
  // file.size was taken earlier, when the folder was listed. Without this test the manifest could
  // pair that size with the digest of other content.
  if (map->file_size != file.size) return failure(file.source.string() + " changed while it was being published");
  file.sha256 = delta::digest_to_hex(map->file_sha256);
  const std::string bytes = delta::encode_block_map(*map);
  fs::path site = file_site;
  // += joins the text without a separator, where /= would make a subfolder: data/a.pak becomes
  // data/a.pak.blockmap.
  site += kBlockMapSuffix;
  if (auto written = staged.write_file(site, bytes); !written) return failure(written.error());
  return FileRecord{
      .url = base_url + file.path + std::string(kBlockMapSuffix), .sha256 = hex_sha256(bytes), .size = bytes.size()};
}

std::optional<std::string> block_map_fault(const fs::path& path, const ReleaseFile& file) {
  if (!file.blocks) return std::nullopt;
  const ReleaseBlob& blocks = *file.blocks;
  const auto info = platform::file_info(path);
  if (!info || info->kind != platform::FileKind::regular) return path.string() + " is missing";
  if (info->size != blocks.size) {
    return path.string() + " has " + std::to_string(info->size) + " bytes, the manifest says " +
           std::to_string(blocks.size);
  }
  // Read whole only within the bound every reader holds a map to.
  if (blocks.size > delta::kMaxBlockMapSize) return path.string() + " is larger than any block map may be";
  const auto bytes = platform::read_whole_file(path);
  if (!bytes) return "cannot read " + path.string() + ": " + bytes.error();
  if (hex_sha256(*bytes) != blocks.sha256) return path.string() + " differs from its digest";
  const auto file_digest = delta::digest_from_hex(file.sha256);
  if (!file_digest) return "the file's digest is not 64 hexadecimal digits";
  // The digest test shows only that these are the bytes the manifest names; parsing with the
  // file's size and digest ties the map to this file.
  const auto parsed =
      delta::parse_block_map(*bytes, delta::MappedFileIdentity{.size = file.size, .sha256 = *file_digest});
  if (!parsed) return path.string() + " is not this file's " + parsed.error().text();
  return std::nullopt;
}

}  // namespace launcher::publish
