// The whole program, in-process, on arbitrary console input over a small working
// directory: it must end by the farewell or a fault report and leave the files it did
// not create as they were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Program.h"
#include "fuzz/FuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    zarn::platform::MemoryPlatform platform;
    zarn::fuzzing::addSeedFiles(platform);
    const bool terminal = data[0] & 1;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (terminal) {
        std::deque<std::string> lines;
        std::size_t start = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (input[i] == '\n') {
                lines.push_back(input.substr(start, i - start) + "\r\n");
                start = i + 1;
            }
        }
        if (start < input.size()) lines.push_back(input.substr(start));
        platform.setTerminalLines(std::move(lines));
        platform.setOutputTerminal(true);
    } else {
        platform.setInput(input);
    }
    const int code = zarn::runProgram(platform, {"b.pgm", "new.pgm"}, zarn::fuzzing::sharedStore());
    if (code != 0 && code != 1) __builtin_trap();
    if (!zarn::fuzzing::seedFilesUnchanged(platform)) __builtin_trap();
    if (platform.openHandles() != 0) __builtin_trap();
    return 0;
}
