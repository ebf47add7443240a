#include "launcher/zip/bzip2_unsort.h"

#include <algorithm>
#include <cstring>

namespace launcher::zip {

namespace {

// Chains followed at once: enough misses in flight to keep the memory busy.
constexpr unsigned kLanes = 8;
// Cuts per block; more arcs than lanes keep all lanes busy to near the end.
constexpr std::size_t kCuts = 64;
constexpr std::size_t kPiece = 1024;

}  // namespace

void BlockUnsort::run(std::uint8_t* bytes, std::size_t count, std::uint32_t origin,
                      const std::array<std::uint32_t, 256>& counts) {
  if (next_.size() < count) next_.resize(count);
  std::array<std::uint32_t, 256> first{};
  std::uint32_t sum = 0;
  for (unsigned c = 0; c < 256; ++c) {
    first[c] = sum;
    sum += counts[c];
  }
  std::uint32_t* next = next_.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t c = bytes[i];
    next[first[c]++] = (static_cast<std::uint32_t>(i) << 8) | c;
  }

  // The arcs start at the origin and at evenly spread positions, which
  // fall at random places along the cycle.
  arcs_.clear();
  for (std::size_t k = 0; k < kCuts; ++k) {
    const auto start = static_cast<std::uint32_t>(k * count / kCuts);
    if (arcs_.empty() || arcs_.back().start != start) arcs_.push_back({.start = start});
  }
  const std::size_t at = arc_at(origin);
  if (at == arcs_.size() || arcs_[at].start != origin) {
    arcs_.insert(arcs_.begin() + static_cast<std::ptrdiff_t>(at), Arc{.start = origin});
  }
  is_start_.resize(std::max(is_start_.size(), (count + 63) / 64));
  for (const Arc& arc : arcs_) is_start_[arc.start >> 6] |= std::uint64_t{1} << (arc.start & 63);

  walk(count);

  std::size_t done = 0;
  std::size_t arc = arc_at(origin);
  while (done < count) {
    std::size_t left = std::min<std::size_t>(arcs_[arc].length, count - done);
    std::uint32_t piece = arcs_[arc].first_piece;
    while (left > 0) {
      const std::size_t n = std::min(left, kPiece);
      std::memcpy(bytes + done, pieces_.data() + piece * kPiece, n);
      done += n;
      left -= n;
      piece = piece_after_[piece];
    }
    arc = arc_at(arcs_[arc].end);
  }
  for (const Arc& a : arcs_) is_start_[a.start >> 6] = 0;
}

// Follows every arc from its start to the next start, kLanes at a time.
// A cycle without the origin is followed too, which costs time but no
// more than the block's size in all.
void BlockUnsort::walk(std::size_t count) {
  const std::size_t piece_count = count / kPiece + arcs_.size() + 1;
  if (pieces_.size() < piece_count * kPiece) {
    pieces_.resize(piece_count * kPiece);
    piece_after_.resize(piece_count);
  }
  const std::uint32_t* next = next_.data();
  const std::uint64_t* is_start = is_start_.data();
  std::uint8_t* pool = pieces_.data();

  std::uint32_t position[kLanes];
  std::uint8_t* out[kLanes];
  std::uint8_t* out_end[kLanes];
  std::uint32_t piece[kLanes];
  std::uint32_t earlier[kLanes];  // bytes in the arc's earlier pieces
  std::size_t lane_arc[kLanes];
  std::uint32_t next_piece = 0;
  std::size_t next_arc = 0;

  const auto take_piece = [&](unsigned lane) {
    piece[lane] = next_piece++;
    out[lane] = pool + std::size_t{piece[lane]} * kPiece;
    out_end[lane] = out[lane] + kPiece;
  };
  const auto begin_arc = [&](unsigned lane) {
    lane_arc[lane] = next_arc++;
    take_piece(lane);
    arcs_[lane_arc[lane]].first_piece = piece[lane];
    earlier[lane] = 0;
    position[lane] = arcs_[lane_arc[lane]].start;
  };

  unsigned active = 0;
  while (active < kLanes && next_arc < arcs_.size()) begin_arc(active++);
  while (active > 0) {
    for (unsigned lane = 0; lane < active; ++lane) {
      const std::uint32_t entry = next[position[lane]];
      const std::uint32_t p = entry >> 8;
      *out[lane]++ = static_cast<std::uint8_t>(entry);
      position[lane] = p;
      const bool at_start = ((is_start[p >> 6] >> (p & 63)) & 1) != 0;
      if (!at_start && out[lane] != out_end[lane]) [[likely]] {
        continue;
      }
      if (!at_start) {
        const std::uint32_t full = piece[lane];
        take_piece(lane);
        piece_after_[full] = piece[lane];
        earlier[lane] += kPiece;
        continue;
      }
      Arc& arc = arcs_[lane_arc[lane]];
      arc.end = p;
      arc.length = earlier[lane] + static_cast<std::uint32_t>(out[lane] - (pool + std::size_t{piece[lane]} * kPiece));
      if (next_arc < arcs_.size()) {
        begin_arc(lane);
        continue;
      }
      // No arcs left: the last busy lane takes this one's place, and its
      // next step waits for the next round.
      --active;
      position[lane] = position[active];
      out[lane] = out[active];
      out_end[lane] = out_end[active];
      piece[lane] = piece[active];
      earlier[lane] = earlier[active];
      lane_arc[lane] = lane_arc[active];
    }
  }
}

std::size_t BlockUnsort::arc_at(std::uint32_t position) const {
  const auto at = std::lower_bound(arcs_.begin(), arcs_.end(), position,
                                   [](const Arc& arc, std::uint32_t p) { return arc.start < p; });
  return static_cast<std::size_t>(at - arcs_.begin());
}

}  // namespace launcher::zip
