/*
 * Runs launcher commands inside the test process and hands back their answers as Json. A call goes
 * through the real command table on the fixture's own lane and blocks until the outcome arrives.
 * Meanwhile the host callbacks set up in the constructor record emitted events and exit requests
 * under one mutex, and tests read them through accessors that take the same mutex.
 */
#include "tests/platform/command_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "launcher/app/call_lane.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/strict_json.h"
#include "launcher/commands/command_list.h"

namespace launcher::test {

const std::filesystem::path& launcher_temporary_folder() {
  static const TempDir dir;
  // Set before the launcher first asks: the system keeps the answer.
  [[maybe_unused]] static const bool exported = ::setenv("TMPDIR", dir.path().c_str(), 1) == 0;
  return dir.path();
}

std::filesystem::path settings_file() { return process_config_home() / "EmberfallLauncher" / "settings.json"; }

std::vector<std::string> entries_containing(const std::filesystem::path& folder, std::string_view mark) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not an exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find(mark) != std::string::npos) names.push_back(name);
  }
  return names;
}

InProcessCommands::InProcessCommands(Config config) : config_(std::move(config)) {
  process_config_home();
  // Called for its export of TMPDIR, which has to come before any command runs.
  launcher_temporary_folder();
  host_.emit = [this](std::string_view name, Json payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
  };
  host_.pick_folder = [this](std::string, std::function<void(std::optional<std::string>)> done) {
    done(folder_to_pick);
  };
  host_.exit_process = [this](int) {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
  };
}

Json InProcessCommands::call(std::string_view name, const Json& args) {
  const auto parsed = parse_json_text(args.dump());
  EXPECT_TRUE(parsed.has_value());
  std::promise<Outcome> done;
  dispatch(command_table(), ctx_, lane_, name, *parsed,
           [&done](Outcome outcome) { done.set_value(std::move(outcome)); });
  // The callback refers to the local promise, so waiting here also keeps that promise alive until
  // it is set.
  Outcome outcome = done.get_future().get();
  EXPECT_FALSE(outcome.refused) << outcome.refusal;
  // An answer may come as ready text; parsing it gives tests one form to compare.
  return outcome.answer_text ? Json::parse(*outcome.answer_text) : outcome.answer;
}

std::vector<Json> InProcessCommands::events(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::vector<Json> found;
  for (const auto& [event, payload] : events_) {
    if (event == name) found.push_back(payload);
  }
  return found;
}

bool InProcessCommands::exit_requested() {
  std::lock_guard lock(mutex_);
  return exit_requested_;
}

}  // namespace launcher::test
