#pragma once

// Block maps beside the big client files (docs/block-map.md): a launcher
// with an older copy of such a file fetches only the blocks that changed.
// A file's map is published at the file's URL followed by ".blockmap", next
// to it, and named in the file's manifest record as "blocks".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/publish/client_tree.h"
#include "launcher/publish/manifest_builder.h"
#include "launcher/publish/output_commit.h"
#include "launcher/release/release_record.h"

namespace launcher::publish {

inline constexpr std::string_view kBlockMapSuffix = ".blockmap";

// Whether a file of this size gets a map; a threshold of nothing means no
// file does.
bool wants_block_map(std::uint64_t size, std::optional<std::uint64_t> threshold);

// Refuses a client file whose name ends in ".blockmap" (in any case): it
// could lie where another file's map goes, on a server that ignores case too.
Result<> check_block_map_names(const std::vector<PublishedFile>& files);

// Makes file's map, written into staged beside the file's own site path,
// and fills in the file's digest from the same read (a big file is read
// once for both). The record is the map's, for the manifest.
Result<FileRecord> publish_block_map(const StagedOutput& staged, PublishedFile& file, const std::string& base_url,
                                     const std::filesystem::path& file_site);

// Why the published map at path is not the one file's record names, or
// nothing: missing, another size or digest, or not a map of that file.
std::optional<std::string> block_map_fault(const std::filesystem::path& path, const ReleaseFile& file);

}  // namespace launcher::publish
