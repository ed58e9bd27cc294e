#pragma once

#include <string>
#include <vector>

#include "recordio/platform/Platform.h"

namespace zarn {

// One whole run of the program over a platform: the dialogue from the banner to the
// farewell or a fault report, then the program-end steps. Returns the exit code.
int runProgram(platform::Platform& platform, std::vector<std::string> arguments);

}  // namespace zarn
