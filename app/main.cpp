/*
 * Runs the program on the POSIX platform, passing the arguments without argv[0].
 */
#include <string>
#include <vector>

#include "app/Program.h"
#include "platform/PosixPlatform.h"

int main(int argc, char** argv) {
    zarn::platform::PosixPlatform platform;
    return zarn::runProgram(platform, std::vector<std::string>(argv + 1, argv + argc));
}
