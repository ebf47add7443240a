/*
 * Turns the program's arguments into one action and that action into text and an exit status.
 * Nothing here prints or touches GTK: the caller writes out the answer, or opens the window when
 * the action is open_window.
 */
#include "launcher/hosts/gtk/command_line.h"

#include "launcher/app/build_config.h"
#include "launcher/app/identity.h"

namespace launcher::gtk {

namespace {

// The status of a command line that is not understood, as other programs
// answer a usage error.
constexpr int kUsageError = 2;

}  // namespace

// Keeps the strongest action seen so far, in the order refuse, print_usage, print_version,
// open_window, so the order of the arguments does not change the action. With no arguments the
// default, open_window, stands.
CommandLine parse_command_line(std::span<const char* const> args) {
  CommandLine line;
  for (const char* arg : args) {
    const std::string_view text = arg;
    if (text == "--help") {
      if (line.action != CommandLineAction::refuse) line.action = CommandLineAction::print_usage;
    } else if (text == "--version") {
      // Only replaces the default, so "--help --version" still prints the usage.
      if (line.action == CommandLineAction::open_window) line.action = CommandLineAction::print_version;
    } else if (line.action != CommandLineAction::refuse) {
      line.action = CommandLineAction::refuse;
      // Later unknown arguments skip this branch, so the message names the first one.
      line.refused = text;
    }
  }
  return line;
}

std::string_view usage_line() { return "usage: emberfall [--help] [--version]"; }

CommandLineAnswer answer_command_line(const CommandLine& line) {
  switch (line.action) {
    case CommandLineAction::print_version:
      return {.out = std::string(kProductName) + " " + kLauncherVersion + " (site " + kDefaultSiteOrigin + ")\n"};
    case CommandLineAction::print_usage:
      return {.out = std::string(usage_line()) +
                     "\n\n"
                     "Opens the launcher window of the Emberfall game server.\n\n"
                     "  --help     print this text and exit\n"
                     "  --version  print the launcher's version and the site it talks to, and exit\n"};
    case CommandLineAction::refuse:
      // "-x" gives "unknown option -x" and "foo" gives "unexpected argument foo", each followed by
      // the usage line, on standard error.
      return {.err = std::string("emberfall: ") +
                     (line.refused.starts_with('-') ? "unknown option " : "unexpected argument ") + line.refused +
                     "\n" + std::string(usage_line()) + "\n",
              .exit_status = kUsageError};
    case CommandLineAction::open_window:
      break;
  }
  return {};
}

}  // namespace launcher::gtk
