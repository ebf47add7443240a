/*
 * Keeps the open file, its parsed directory and a lazily made EntryReader in one heap-allocated
 * State that the public methods forward to. open() yields a ZipReader only once the directory has
 * been read; open_entry() and read_entry() then share one reader, whose current entry links the
 * two calls.
 */
#include "launcher/zip/zip_reader.h"

#include "launcher/zip/archive_input.h"
#include "launcher/zip/central_directory.h"
#include "launcher/zip/entry_reader.h"
#include "launcher/zip/unpacked_size.h"

namespace launcher::zip {

// Moving a ZipReader moves only the pointer to this, so file and directory keep their addresses
// for the readers made over them. entries is declared last and so destroyed before both.
struct ZipReader::State {
  explicit State(platform::InputFile f) : file(std::move(f)) {}

  platform::InputFile file;
  CentralDirectory directory;
  std::unique_ptr<EntryReader> entries;  // made on first use: parallel extraction has readers of its own

  EntryReader& reader() {
    if (!entries) entries = std::make_unique<EntryReader>(file, directory);
    return *entries;
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
// Defaulted here, where State is complete, as unique_ptr needs to delete it.
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(platform::InputFile file) {
  auto state = std::make_unique<State>(std::move(file));
  auto directory = read_central_directory(state->file);
  if (!directory) return failure(directory.error());
  state->directory = std::move(*directory);
  return ZipReader(std::move(state));
}

std::size_t ZipReader::size() const { return state_->directory.entries.size(); }

std::uint64_t ZipReader::declared_size(std::size_t i) const {
  // at() throws std::out_of_range for an index not below size().
  return state_->directory.entries.at(i).uncompressed_size;
}

Result<std::uint64_t> ZipReader::unpacked_size() const { return zip::unpacked_size(state_->directory); }

std::uint16_t ZipReader::method(std::size_t i) const { return state_->directory.entries.at(i).method; }

Result<std::string> ZipReader::open_entry(std::size_t i) { return state_->reader().open_entry(i); }

Result<> ZipReader::read_entry(const ChunkSink& sink) { return state_->reader().read_entry(sink); }

std::unique_ptr<EntryReader> ZipReader::another_reader() const {
  return std::make_unique<EntryReader>(state_->file, state_->directory);
}

}  // namespace launcher::zip
