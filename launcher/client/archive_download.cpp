#include "launcher/client/archive_download.h"

#include <charconv>
#include <filesystem>

#include "launcher/client/body_sink.h"
#include "launcher/client/transfer_claim.h"
#include "launcher/client/transfer_control.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/relative_path.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

constexpr double kProgressSeconds = 0.5;

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// What the response head means for the bytes already on disk.
enum class Plan {
  write,     // the body goes after `offset` bytes (all of it when offset is 0)
  complete,  // 416 for a file that already has its full size
  refuse,    // an error status, or not the part we asked for
};

}  // namespace

std::optional<std::string> file_name_from_url(std::string_view url) {
  const auto slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // An empty name is left to fail as the folder it names.
  if (!name.empty() && !platform::is_safe_relative_path(name, {.single_name = true})) return std::nullopt;
  return std::string(name);
}

std::uint64_t content_range_total(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return 0;
  }
  return parse_decimal(value.substr(value.rfind('/') + 1)).value_or(0);
}

asio::awaitable<std::expected<ArchiveDownloadEnd, TransferFailure>> download_resumable(
    std::string url, std::string dest_dir, std::function<void(const ArchiveProgress&)> on_progress, Context& ctx) {
  using Reason = TransferFailure::Reason;
  const auto failed = [](Reason reason, long status = 0, std::string description = {}) {
    return std::unexpected(TransferFailure{.reason = reason, .status = status, .description = std::move(description)});
  };
  const auto name = file_name_from_url(url);
  if (!name) {
    PauseRequested.store(false);
    co_return failed(Reason::bad_file_name);
  }
  const std::string destination = (std::filesystem::path(dest_dir) / *name).string();
  TransferClaim claim(destination);
  // Refused: the pause the player asked of the running download stands.
  if (!claim.claimed()) co_return failed(Reason::busy);
  PauseRequested.store(false);

  // A folder in the way (a URL ending in "/") holds no partial download; its
  // size is only the file system's bookkeeping.
  std::uint64_t offset = 0;
  if (const auto info = platform::file_info(destination); info && info->kind != platform::FileKind::folder) {
    offset = info->size;
  }

  std::vector<std::string> headers;
  if (offset > 0) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");

  Plan plan = Plan::refuse;
  long status = 0;
  std::uint64_t total = 0;
  BodySink sink(destination, OpenMode::append);
  std::uint64_t downloaded = 0;
  auto last_event_time = SteadyClock::now();
  std::uint64_t last_event_bytes = 0;

  auto on_head = [&](const http::Head& head) {
    status = head.status;
    const auto range = head.header("content-range");
    if (offset > 0 && status == 416) {
      // The server has nothing after our end: complete if that end is its size.
      if (range && content_range_total(*range) == offset) plan = Plan::complete;
      return false;
    }
    if (status < 200 || status > 299) return false;
    if (status == 206) {
      if (http::is_unasked_part(head, offset)) return false;  // keep what we have
    } else if (offset > 0 && status == 200) {
      offset = 0;  // the whole file came: start over rather than append it
    } else if (offset > 0) {
      return false;  // a 204 says nothing of the rest of our file: keep what we have
    }
    if (range) {
      total = content_range_total(*range);
    } else {
      const auto length = head.header("content-length");
      total = offset + (length ? parse_decimal(*length).value_or(0) : 0);
    }
    plan = Plan::write;
    // Progress and the limiter's window count from here, where the body
    // begins, and from where the file ends.
    sink.set_mode(offset > 0 ? OpenMode::append : OpenMode::replace);
    sink.restart_throttle();
    downloaded = last_event_bytes = offset;
    last_event_time = SteadyClock::now();
    return true;
  };

  auto on_piece = [&](std::string_view piece) -> asio::awaitable<bool> {
    auto taking = sink.take(piece);
    if (!co_await std::move(taking)) co_return false;
    downloaded += piece.size();

    const auto now = SteadyClock::now();
    const double since = seconds_between(last_event_time, now);
    if (since < kProgressSeconds) co_return true;
    const double speed = static_cast<double>(downloaded - last_event_bytes) / since;
    // A body longer than announced must not wrap the estimate.
    const double remaining = total > downloaded && speed > 0 ? static_cast<double>(total - downloaded) / speed : 0.0;
    const double percent = total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
    if (on_progress) {
      on_progress(ArchiveProgress{
          .downloaded = downloaded, .total = total, .speed = speed, .remaining = remaining, .percent = percent});
    }
    last_event_time = now;
    last_event_bytes = downloaded;
    co_return true;
  };

  http::Client client(ctx);
  auto request = client.get_streamed(url, std::move(headers), on_head, on_piece);
  auto head = co_await std::move(request);

  if (sink.paused() || (plan == Plan::write && !head && PauseRequested.load())) {
    sink.close();
    co_return ArchiveDownloadEnd{.paused = true, .destination = destination};
  }
  if (!sink.error().empty()) co_return failed(Reason::transfer, 0, sink.error());
  if (!head) co_return failed(Reason::transfer, 0, head.error().text);
  if (plan == Plan::refuse) {
    co_return status >= 200 && status <= 299 ? failed(Reason::unasked_part) : failed(Reason::http_status, status);
  }
  if (plan == Plan::write) {
    auto finishing = sink.finish();
    if (!co_await std::move(finishing)) co_return failed(Reason::transfer, 0, sink.error());
  }
  co_return ArchiveDownloadEnd{.paused = false, .destination = destination};
}

}  // namespace launcher
