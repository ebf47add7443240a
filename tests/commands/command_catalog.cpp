// command_catalog markdown|names: prints the command reference, or the JSON
// list of command names, as written from the command list.

#include <cstdio>
#include <string_view>

#include "launcher/commands/command_reference.h"

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "markdown") {
    std::fputs(launcher::command_reference_markdown().c_str(), stdout);
  } else if (what == "names") {
    std::fputs(launcher::command_names_json().c_str(), stdout);
  } else {
    std::fputs("usage: command_catalog markdown|names\n", stderr);
    return 2;
  }
  return 0;
}
