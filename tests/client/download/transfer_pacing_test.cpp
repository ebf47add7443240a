// The speed limit over several bodies paced by one throttle at once.

#include "launcher/client/transfer_pacing.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "launcher/client/transfer_control.h"

namespace launcher {
namespace {

// A body that takes its pieces as fast as the throttle lets it.
asio::awaitable<void> body(Throttle& throttle, std::uint64_t pieces, std::uint64_t piece_size) {
  throttle.body_begins();
  for (std::uint64_t i = 0; i < pieces; ++i) {
    auto pacing = throttle.after_piece(piece_size);
    co_await std::move(pacing);
  }
  throttle.body_ends();
}

TEST(Throttle, ManyBodiesTogetherStayUnderTheLimitAcrossItsWindows) {
  constexpr std::uint64_t kLimit = 1'000'000;
  constexpr std::uint64_t kBodies = 16;
  constexpr std::uint64_t kPiece = 16 * 1024;
  constexpr std::uint64_t kPieces = 10;  // 2.6 MB in all: three windows
  SpeedLimit.store(kLimit);
  asio::io_context io;
  Throttle throttle;
  for (std::uint64_t i = 0; i < kBodies; ++i) asio::co_spawn(io, body(throttle, kPieces, kPiece), asio::detached);
  const auto start = SteadyClock::now();
  io.run();
  const double seconds = seconds_between(start, SteadyClock::now());
  SpeedLimit.store(0);
  // Only an upper bound: a slow machine makes the rate lower, never higher.
  EXPECT_LE(static_cast<double>(kBodies * kPieces * kPiece) / seconds, kLimit * 1.02);
}

}  // namespace
}  // namespace launcher
