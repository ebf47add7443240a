// What the emberfall program makes of its arguments, before any display.

#include "launcher/hosts/gtk/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher::gtk {
namespace {

// The rows fix the precedence: an unknown argument beats both known options, --help beats
// --version in either order, and of several unknown arguments the first is reported.
TEST(CommandLine, EachArgumentListIsAnsweredWithItsTextAndStatus) {
  using enum CommandLineAction;
  struct Case {
    std::vector<const char*> args;
    CommandLineAction action;
    // The argument to be named in the error, empty unless the action is refuse.
    std::string refused;
    int exit_status;
  };
  const Case cases[] = {
      {{}, open_window, "", 0},
      {{"--version"}, print_version, "", 0},
      {{"--help"}, print_usage, "", 0},
      {{"--version", "--help"}, print_usage, "", 0},
      {{"--help", "--version"}, print_usage, "", 0},
      {{"--bogus"}, refuse, "--bogus", 2},
      {{"--version", "--bogus", "--other"}, refuse, "--bogus", 2},
      {{"--help", "-h"}, refuse, "-h", 2},
      {{"game.exe"}, refuse, "game.exe", 2},
      {{"--version=1"}, refuse, "--version=1", 2},
  };
  for (const auto& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    // Only the first argument labels a failure, so rows that begin alike share a label. An empty
    // list has no front() to show.
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.refused, c.refused) << shown;
    EXPECT_EQ(answer_command_line(line).exit_status, c.exit_status) << shown;
  }
}

TEST(CommandLine, TheTextsNameTheOptionAndShowTheSynopsis) {
  const auto usage = answer_command_line({.action = CommandLineAction::print_usage});
  // The action is set directly here, without the parser, so these checks depend on the texts
  // alone.
  EXPECT_TRUE(usage.out.starts_with("usage: emberfall [--help] [--version]\n")) << usage.out;
  // The spaces around the option match its line in the option list. In the synopsis it stands in
  // brackets and would not match.
  EXPECT_TRUE(usage.out.contains("  --version ")) << usage.out;
  EXPECT_EQ(usage.err, "");

  const auto version = answer_command_line({.action = CommandLineAction::print_version});
  EXPECT_TRUE(version.out.starts_with("Emberfall 1.1.1 (site ")) << version.out;
  EXPECT_EQ(version.err, "");

  // The wording depends on the argument: "--bogus" is called an option, "game.exe" an unexpected
  // argument. Both are followed by the synopsis.
  const auto unknown = answer_command_line(parse_command_line(std::vector<const char*>{"--bogus"}));
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "emberfall: unknown option --bogus\nusage: emberfall [--help] [--version]\n");
  const auto argument = answer_command_line(parse_command_line(std::vector<const char*>{"game.exe"}));
  EXPECT_EQ(argument.err, "emberfall: unexpected argument game.exe\nusage: emberfall [--help] [--version]\n");
}

}  // namespace
}  // namespace launcher::gtk
