// emberfall-headless: the launcher's commands without a window, driven by
// JSON lines on standard input. docs/headless-host.md describes the protocol.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/build_config.h"
#include "launcher/app/call_entry.h"
#include "launcher/app/call_lane.h"
#include "launcher/app/call_message.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/runtime.h"
#include "launcher/commands/command_list.h"
#include "launcher/hosts/headless/headless_host.h"
#include "launcher/release/release_keys.h"
#include "launcher/state/launcher_log.h"

namespace {

using launcher::Json;

struct Options {
  launcher::Config config{.site_origin = launcher::kDefaultSiteOrigin};
  unsigned workers = 0;
};

int usage(const std::string& why) {
  std::cerr << "emberfall-headless: " << why << "\n"
            << "usage: emberfall-headless [--origin URL] [--ca-file PATH] [--workers N] [--stall-timeout-ms N] "
               "[--retry-unit-ms N] [--update-public-key BASE64] [--release-public-keys LIST]\n";
  return 2;
}

void handle_line(std::string_view line, const launcher::CommandTable& commands, launcher::headless::HeadlessHost& out,
                 launcher::Context& ctx, launcher::CallLane& lane) {
  // The arguments are decoded where the parser left them: they can be a
  // whole manifest.
  const auto message = launcher::CallMessage::read(line);
  if (!message || !message->is_object()) {
    out.write_line(
        Json{{"id", nullptr}, {"refused", "not a JSON object: " + (message ? std::string() : message.error())}});
    return;
  }
  const Json& head = message->head().value;
  if (auto pick = head.find("pick"); pick != head.end()) {
    if (pick->is_string()) {
      out.queue_pick(pick->get<std::string>());
    } else {
      out.queue_pick(std::nullopt);
    }
    return;
  }
  const Json id = head.value("id", Json());
  // Counted before it starts: an at-once call answers inside dispatch_call.
  out.task_started();
  const bool named = launcher::dispatch_call(commands, ctx, lane, *message, [&out, id](launcher::Outcome outcome) {
    if (outcome.refused) {
      out.write_line(Json{{"id", id}, {"refused", outcome.refusal}});
    } else if (outcome.answer_text) {
      const std::string head = "{\"id\":" + id.dump(-1, ' ', false, Json::error_handler_t::replace) + ",\"answer\":";
      out.write_line({head, *outcome.answer_text, "}"});
    } else {
      out.write_line(Json{{"id", id}, {"answer", std::move(outcome.answer)}});
    }
    out.task_finished();
  });
  if (!named) {
    out.write_line(Json{{"id", id}, {"refused", "a call needs \"cmd\" with the command name"}});
    out.task_finished();
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception that reaches here is a bug, and ending the process is right
int main(int argc, char** argv) {
  Options options;
  // As the window does: the build's list, which the build has checked.
  options.config.release_keys =
      launcher::parse_release_keys(launcher::kReleasePublicKeys).value_or(std::vector<std::string>{});
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--origin") {
      options.config.site_origin = value;
    } else if (arg == "--ca-file") {
      options.config.ca_file = value;
    } else if (arg == "--stall-timeout-ms") {
      try {
        options.config.stall_timeout_ms = static_cast<unsigned>(std::stoul(value));
      } catch (const std::exception&) {
        return usage("--stall-timeout-ms takes a whole number");
      }
    } else if (arg == "--retry-unit-ms") {
      try {
        options.config.retry_unit_ms = static_cast<unsigned>(std::stoul(value));
      } catch (const std::exception&) {
        return usage("--retry-unit-ms takes a whole number");
      }
    } else if (arg == "--update-public-key") {
      // Not checked here: a malformed key must make updates refuse, as a
      // built-in one would.
      options.config.update_public_key = value;
    } else if (arg == "--release-public-keys") {
      // Tests only, in place of the build's list ("" for none).
      auto keys = launcher::parse_release_keys(value);
      if (!keys) return usage("--release-public-keys: " + keys.error());
      options.config.release_keys = std::move(*keys);
    } else if (arg == "--workers") {
      try {
        options.workers = static_cast<unsigned>(std::stoul(value));
      } catch (const std::exception&) {
        return usage("--workers takes a whole number");
      }
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }

  launcher::start_launcher_log();
  launcher::headless::HeadlessHost out(stdout);
  const launcher::Host host = out.host();
  launcher::Runtime runtime({.workers = options.workers});
  launcher::Context ctx{.runtime = runtime, .host = host, .config = options.config};
  // No loop to go back to: after a blocking call, the calls queued behind it
  // run on the pool thread that finished it.
  launcher::CallLane lane;

  // Calls can carry megabytes of arguments; read them in blocks, not by character.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(line, launcher::command_table(), out, ctx, lane);
  }
  out.end_of_script();
  out.wait_for_tasks();
  return 0;
}
