#include "launcher/commands/signed_manifest.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "launcher/app/log.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/game/game_folder.h"
#include "launcher/release/manifest_signature.h"
#include "launcher/release/release_policy.h"
#include "launcher/release/release_record.h"
#include "launcher/state/accepted_release.h"
#include "launcher/webapi/failure_text.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/server_document.h"

namespace launcher {

namespace {

// As for any web API document: far above a real manifest.
constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;
// A signature file is 88 letters and a line break; more is not one.
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr int kSignedFetchTries = 2;

// Accepting a release and storing it happen as one step: two fetches that
// end together must not store the lower version last.
std::mutex accept_mutex;

std::unexpected<ManifestRefusal> refused(ManifestRefusal::Kind kind, std::string text) {
  return std::unexpected(ManifestRefusal{.kind = kind, .text = std::move(text)});
}

struct SignedBytes {
  std::string manifest;
  bool signature_holds = false;
};

// One fetch of the manifest and then of its signature.
asio::awaitable<std::expected<SignedBytes, ManifestRefusal>> fetch_signed(const std::string& url, Context& ctx) {
  webapi::Client client(ctx);
  auto manifest_request = client.get(url, kMaxManifestBytes);
  auto manifest = co_await std::move(manifest_request);
  if (!manifest) co_return refused(ManifestRefusal::Kind::fetch, std::move(manifest.error().text));
  auto signature_request = client.get(url + ".sig", kMaxSignatureBytes);
  auto signature = co_await std::move(signature_request);
  if (!signature) {
    // A signature file too long to be one is a bad signature, not a network fault.
    if (signature.error().kind == webapi::FailureKind::decoding) {
      co_return SignedBytes{.manifest = std::move(manifest->body), .signature_holds = false};
    }
    co_return refused(ManifestRefusal::Kind::fetch, std::move(signature.error().text));
  }
  // A 404 (no signature published) carries a page, never a signature.
  const bool holds = signature->head.status == 200 &&
                     verify_manifest_signature(ctx.config.release_keys, manifest->body, signature->body).has_value();
  co_return SignedBytes{.manifest = std::move(manifest->body), .signature_holds = holds};
}

// Checks the release against the one accepted before and stores it.
std::expected<void, ManifestRefusal> accept(const std::shared_ptr<const VerifiedRelease>& release) {
  const std::lock_guard lock(accept_mutex);
  const auto accepted = load_accepted_release();
  std::optional<std::uint64_t> highest;
  if (accepted) highest = accepted->version;
  const auto refusal = release_refusal(release->record(), highest, std::chrono::system_clock::now());
  if (refusal == ReleaseRefusal::older) return refused(ManifestRefusal::Kind::older, texts::kManifestOlder);
  if (refusal == ReleaseRefusal::expired) return refused(ManifestRefusal::Kind::expired, texts::kManifestExpired);
  const ReleaseFile* game = release->client_file(kGameExecutableName);
  const AcceptedRelease now_accepted{.version = release->record().release.version,
                                     .game_sha256 = game != nullptr ? game->sha256 : std::string()};
  if (!accepted || *accepted != now_accepted) {
    // Not fatal: the release is genuine; only the memory of it is lost.
    if (auto saved = save_accepted_release(now_accepted); !saved) {
      write_log(LogLevel::warning, "the accepted release could not be stored: " + saved.error());
    }
  }
  hold_release(release);
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::string, ManifestRefusal>> fetch_verified_manifest(std::string url, Context& ctx) {
  std::string manifest;
  for (int attempt = 1;; ++attempt) {
    auto fetching = fetch_signed(url, ctx);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    if (fetched->signature_holds) {
      manifest = std::move(fetched->manifest);
      break;
    }
    // The publisher may have replaced both files between our two requests.
    if (attempt == kSignedFetchTries) {
      co_return refused(ManifestRefusal::Kind::signature, texts::kManifestSignatureRejected);
    }
  }

  auto record = read_release_record(manifest);
  if (!record)
    co_return refused(ManifestRefusal::Kind::unreadable, texts::kManifestUnreadable + describe(record.error()));
  auto release = std::make_shared<const VerifiedRelease>(std::move(*record));
  if (auto accepted = accept(release); !accepted) co_return std::unexpected(std::move(accepted.error()));

  auto document = webapi::server_document_text(std::move(manifest));
  if (!document)
    co_return refused(ManifestRefusal::Kind::fetch, webapi::make_failure(webapi::FailureKind::decoding, url).text);
  co_return std::move(*document);
}

}  // namespace launcher
