#pragma once

// Runs a system tool (ip, tc) the way a shell line would, without a shell.

#include <string>
#include <vector>

#include "launcher/app/result.h"

namespace launcher::test {

// Runs argv[0] (looked up on PATH) with the arguments and waits for it. The
// value is what it printed; the error names the command and carries its
// output, so a failed set-up says why.
Result<std::string> run_command(const std::vector<std::string>& argv);

}  // namespace launcher::test
