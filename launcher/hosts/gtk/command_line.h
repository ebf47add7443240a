#pragma once

// What the emberfall program's command line asks for. Everything but opening
// the window is answered before a display is needed, so scripts and service
// managers get a usage text and an exit status without one.

#include <span>
#include <string>
#include <string_view>

namespace launcher::gtk {

enum class CommandLineAction {
  open_window,
  print_version,  // --version
  print_usage,    // --help
  refuse,         // any other argument: named, with the usage, exit status 2
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::open_window;
  std::string refused;  // the first argument not understood
};

// The arguments after the program's name. Every one is read before any is
// answered: "--version --bogus" is refused, and --help wins over --version.
CommandLine parse_command_line(std::span<const char* const> args);

// "usage: emberfall [--help] [--version]", as the man page's synopsis.
std::string_view usage_line();

// What the program prints and the status it ends with, for every action but
// open_window.
struct CommandLineAnswer {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int exit_status = 0;
};
CommandLineAnswer answer_command_line(const CommandLine& line);

}  // namespace launcher::gtk
