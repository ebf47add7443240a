/*
 * Turns the compressed bytes of an entry into its content, one streaming decoder per method.
 * decode() picks the State method and wraps the caller's sink in one that checks the size and adds
 * up the CRC. The loops written out here fetch input pieces as the last one runs out, and those
 * that decompress fill a shared output buffer that is sent on after each step. A sink therefore
 * has to be done with a chunk before it returns.
 */
#include "launcher/zip/decoders.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdlib>
#include <string>

#include "launcher/zip/bzip2_decoder.h"
#include "launcher/zip/inflate64.h"
#include "launcher/zip/little_endian.h"
#include "launcher/zip/zip_errors.h"

namespace launcher::zip {

namespace {

constexpr std::size_t kOutputSize = 1 << 20;

// Dictionaries and windows of real archives stay far below this; the
// archive alone must not decide how much memory a decoder takes.
constexpr int kMaxWindowLog = 28;
// 2^28 bytes is 256 MiB, the figure that too_much_memory() reports.
constexpr std::uint64_t kMaxWindow = std::uint64_t{1} << kMaxWindowLog;
// liblzma counts its own state on top of the dictionary.
constexpr std::uint64_t kLzmaMemoryLimit = kMaxWindow + (1 << 20);

constexpr std::uint16_t kLzmaEndMarkerFlag = 1 << 1;
constexpr std::size_t kLzmaPropsSize = 5;
constexpr std::size_t kLzmaHeaderSize = 4 + kLzmaPropsSize;  // version, properties size, properties

std::unexpected<std::string> truncated() { return failure("Unexpected end of compressed data"); }

std::unexpected<std::string> too_much_memory() {
  return unsupported_archive("Entry needs more than " + std::to_string(kMaxWindow >> 20) +
                             " MiB of memory to decompress");
}

std::string isal_error_text(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "Invalid deflate data: invalid block";
    case ISAL_INVALID_SYMBOL:
      return "Invalid deflate data: invalid symbol";
    case ISAL_INVALID_LOOKBACK:
      return "Invalid deflate data: distance too far back";
    default:
      return "Invalid deflate data (code " + std::to_string(code) + ")";
  }
}

std::string lzma_error_text(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR:
      return "lzma: out of memory";
    case LZMA_FORMAT_ERROR:
      return "lzma: file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "lzma: unsupported options";
    case LZMA_DATA_ERROR:
      return "lzma: compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "Unexpected end of compressed data";
    default:
      return "lzma: error " + std::to_string(static_cast<int>(code));
  }
}

}  // namespace

// Holds what entries share: the output buffer and the library states, some of them made on first
// use. Each run overwrites them, so one Decoders can work on only one entry at a time.
struct Decoders::State {
  std::vector<char> output = std::vector<char>(kOutputSize);
  std::unique_ptr<inflate_state> inflate = std::make_unique<inflate_state>();
  lzma_stream lzma = LZMA_STREAM_INIT;
  ZSTD_DCtx* zstd = nullptr;
  std::unique_ptr<Inflate64> inflate64;
  std::unique_ptr<Bzip2Decoder> bzip2_decoder;

  // Both calls also work when no entry used the library: LZMA_STREAM_INIT leaves nothing to free,
  // and ZSTD_freeDCtx accepts null.
  ~State() {
    lzma_end(&lzma);
    ZSTD_freeDCtx(zstd);
  }

  static Result<> stored(EntryInput& input, const ChunkSink& sink) {
    while (!input.at_end()) {
      auto piece = input.next();
      if (!piece) return failure(piece.error());
      auto sent = sink(std::string_view(piece->data(), piece->size()));
      if (!sent) return sent;
    }
    return {};
  }

  Result<> deflate(EntryInput& input, const ChunkSink& sink) {
    inflate_state& s = *inflate;
    isal_inflate_init(&s);
    // ZIP holds raw deflate data, with no zlib or gzip header around it.
    s.crc_flag = ISAL_DEFLATE;
    while (true) {
      // next_in points into the piece, so a new one is fetched only when the old one is used up.
      // At the end of the input the loop goes on with avail_in 0 to drain what the decoder still
      // holds.
      if (s.avail_in == 0 && !input.at_end()) {
        auto piece = input.next();
        if (!piece) return failure(piece.error());
        s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece->data()));
        s.avail_in = static_cast<std::uint32_t>(piece->size());
      }
      s.next_out = reinterpret_cast<std::uint8_t*>(output.data());
      s.avail_out = kOutputSize;
      const int rc = isal_inflate(&s);
      if (rc < 0) return failure(isal_error_text(rc));
      const std::size_t produced = kOutputSize - s.avail_out;
      if (produced > 0) {
        auto sent = sink(std::string_view(output.data(), produced));
        if (!sent) return sent;
      }
      if (s.block_state == ISAL_BLOCK_FINISH) return {};
      // Only a round without output proves this: the decoder may still hold decoded bytes after
      // taking in the last input.
      if (produced == 0 && s.avail_in == 0 && input.at_end()) return truncated();
    }
  }

  Result<> bzip2(EntryInput& input, const ChunkSink& sink) {
    if (!bzip2_decoder) bzip2_decoder = std::make_unique<Bzip2Decoder>();
    return bzip2_decoder->run([&input]() { return input.next(); }, sink);
  }

  // Runs the prepared liblzma decoder over the rest of the entry.
  Result<> run_lzma(EntryInput& input, std::span<const char> first, const ChunkSink& sink) {
    lzma.next_in = reinterpret_cast<const std::uint8_t*>(first.data());
    lzma.avail_in = first.size();
    while (true) {
      if (lzma.avail_in == 0 && !input.at_end()) {
        auto piece = input.next();
        if (!piece) return failure(piece.error());
        lzma.next_in = reinterpret_cast<const std::uint8_t*>(piece->data());
        lzma.avail_in = piece->size();
      }
      lzma.next_out = reinterpret_cast<std::uint8_t*>(output.data());
      lzma.avail_out = kOutputSize;
      // LZMA_FINISH promises that no input follows, and liblzma rejects a later call that adds
      // some, so it is sent only after the last piece is used up.
      const lzma_ret rc = lzma_code(&lzma, lzma.avail_in == 0 && input.at_end() ? LZMA_FINISH : LZMA_RUN);
      if (rc == LZMA_MEMLIMIT_ERROR) return too_much_memory();
      // A stream cut short ends here: lzma_code() returns LZMA_BUF_ERROR on the second call in a
      // row that makes no progress.
      if (rc != LZMA_OK && rc != LZMA_STREAM_END) return failure(lzma_error_text(rc));
      const std::size_t produced = kOutputSize - lzma.avail_out;
      if (produced > 0) {
        auto sent = sink(std::string_view(output.data(), produced));
        if (!sent) return sent;
      }
      if (rc == LZMA_STREAM_END) return {};
    }
  }

  // A 9-byte header comes before the LZMA data: version in bytes 0-1, properties size in 2-3,
  // properties in 4-8. They set up a raw decoder, and run_lzma() starts with whatever was read
  // past the header.
  Result<> lzma_alone(const EntryRecord& entry, EntryInput& input, const ChunkSink& sink) {
    auto head = input.next(kLzmaHeaderSize);
    if (!head) return failure(head.error());
    if (head->size() < kLzmaHeaderSize) return truncated();
    if (le16(head->data() + 2) != kLzmaPropsSize) return failure("lzma: unsupported properties size");
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(head->data() + 4),
                               kLzmaPropsSize) != LZMA_OK) {
      return failure("lzma: invalid properties");
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // Without the end-marker flag the stream ends at the entry's size; an
    // end marker is accepted either way.
    const std::uint64_t size = (entry.flags & kLzmaEndMarkerFlag) ? UINT64_MAX : entry.uncompressed_size;
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The size goes in as two halves: 5 GiB gives low 0x40000000 and high 1. UINT64_MAX means
    // unknown, and then only the marker ends the stream.
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
    // The raw decoder takes no limit: its need is known from the properties.
    const lzma_ret rc =
        lzma_raw_decoder_memusage(filters) > kLzmaMemoryLimit ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&lzma, filters);
    // Allocated with malloc by lzma_properties_decode(), as its allocator is null. The decoder no
    // longer needs it once set up, so it is freed ahead of the returns below.
    std::free(options);
    if (rc == LZMA_MEMLIMIT_ERROR) return too_much_memory();
    if (rc != LZMA_OK) return failure(lzma_error_text(rc));
    return run_lzma(input, head->subspan(kLzmaHeaderSize), sink);
  }

  Result<> xz(EntryInput& input, const ChunkSink& sink) {
    // Here liblzma applies the limit itself and reports it from lzma_code(), so run_lzma() handles
    // it. With no flags set, decoding stops after the first stream.
    const lzma_ret rc = lzma_stream_decoder(&lzma, kLzmaMemoryLimit, 0);
    if (rc != LZMA_OK) return failure(lzma_error_text(rc));
    return run_lzma(input, {}, sink);
  }

  Result<> zstd_frames(EntryInput& input, const ChunkSink& sink) {
    if (zstd == nullptr) {
      zstd = ZSTD_createDCtx();
      if (zstd == nullptr) return failure("zstd: out of memory");
      ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, kMaxWindowLog);
    }
    // Drops a frame that a failed entry left half decoded, but keeps the window limit set above.
    ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::size_t last = 1;
    while (true) {
      if (in.pos == in.size && !input.at_end()) {
        auto piece = input.next();
        if (!piece) return failure(piece.error());
        in = {piece->data(), piece->size(), 0};
      }
      ZSTD_outBuffer out{output.data(), kOutputSize, 0};
      last = ZSTD_decompressStream(zstd, &out, &in);
      if (ZSTD_getErrorCode(last) == ZSTD_error_frameParameter_windowTooLarge) return too_much_memory();
      if (ZSTD_isError(last)) return failure(std::string("zstd: ") + ZSTD_getErrorName(last));
      if (out.pos > 0) {
        auto sent = sink(std::string_view(output.data(), out.pos));
        if (!sent) return sent;
      }
      // Only the end of the input ends the loop, so an entry may hold several frames in a row. A
      // result of 0 means the last frame is complete; otherwise the loop drains output until a
      // call gives none.
      if (in.pos == in.size && input.at_end()) {
        if (last == 0) return {};
        if (out.pos == 0) return truncated();
      }
    }
  }

  Result<> deflate64(EntryInput& input, const ChunkSink& sink) {
    if (!inflate64) inflate64 = std::make_unique<Inflate64>();
    return inflate64->run([&input]() { return input.next(); }, sink);
  }
};

Decoders::Decoders() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as the unique_ptr needs that to delete it.
Decoders::~Decoders() = default;

// Has to list the same methods as the switch in decode().
bool Decoders::supports(std::uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
      return true;
    default:
      return false;
  }
}

bool Decoders::is_stored(std::uint16_t method) { return method == kStored; }

Result<std::uint32_t> Decoders::decode(const EntryRecord& entry, EntryInput& input, const ChunkSink& sink) {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  // Nothing past the declared size is handed on, whatever the stream holds.
  const ChunkSink checked = [&](std::string_view chunk) -> Result<> {
    // size never exceeds the declared size, so the subtraction cannot wrap. With 100 declared and
    // 60 received, a chunk of 50 is more than the 40 left and fails before sink sees it.
    if (chunk.size() > entry.uncompressed_size - size) {
      return invalid_archive("Entry holds more than its declared size of " + std::to_string(entry.uncompressed_size) +
                             " bytes");
    }
    size += chunk.size();
    // Takes the CRC so far as its seed, so the result does not depend on how the content is cut
    // into chunks.
    crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    return sink(chunk);
  };
  Result<> done;
  switch (entry.method) {
    case kStored:
      done = state_->stored(input, checked);
      break;
    case kDeflate:
      done = state_->deflate(input, checked);
      break;
    case kDeflate64:
      done = state_->deflate64(input, checked);
      break;
    case kBzip2:
      done = state_->bzip2(input, checked);
      break;
    case kLzma:
      done = state_->lzma_alone(entry, input, checked);
      break;
    case kZstd:
      done = state_->zstd_frames(input, checked);
      break;
    case kXz:
      done = state_->xz(input, checked);
      break;
    default:
      return failure("unsupported Zip archive: Compression method not supported");
  }
  if (!done) return failure(done.error());
  // Only too little can be found here, as checked already fails on anything longer.
  if (size != entry.uncompressed_size) {
    return invalid_archive("Entry holds " + std::to_string(size) + " bytes, less than its declared size of " +
                           std::to_string(entry.uncompressed_size) + " bytes");
  }
  return crc;
}

}  // namespace launcher::zip
