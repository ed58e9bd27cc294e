#pragma once

#include <string>
#include <vector>

#include "dither/SampleStore.h"
#include "platform/Platform.h"

namespace zarn {

// One whole run of the program over a platform: the dialogue from the banner to the
// farewell or a fault report, then the program-end steps. Returns the exit code.
int runProgram(platform::Platform& platform, std::vector<std::string> arguments);

// The same run over a sample store the caller owns, so that a caller running many
// programs in one process (a fuzzer) does not allocate and zero a fresh 13 MB store each time.
int runProgram(platform::Platform& platform, std::vector<std::string> arguments,
               SampleStore& store);

}  // namespace zarn
