// Reads a random list of text and integer items from arbitrary bytes, through a
// file-style and a console-style source: every path must end in a value, a caught
// condition or a fault report, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/MemoryPlatform.h"
#include "recordio/FaultReport.h"
#include "recordio/ListReader.h"
#include "recordio/RecordSource.h"

namespace {

using zarn::platform::MemoryPlatform;

// One statement of up to 64 items whose kinds the first bytes choose.
void readStatement(zarn::ListReader& reader, zarn::RecordSource& source, const std::uint8_t* plan,
                   std::size_t planSize, bool catchEnd, bool catchFault) {
    static constexpr std::size_t kTextLengths[] = {1, 2, 3, 40};
    char text[40];
    std::int16_t number = 0;
    reader.beginRead(source, catchEnd, catchFault);
    for (std::size_t i = 0; i < planSize; ++i) {
        const unsigned choice = plan[i] % 5;
        const int result =
            choice == 4 ? reader.readInt16(number) : reader.readText({text, kTextLengths[choice]});
        if (result != 0) return;
    }
    reader.endRead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned flags = data[0];
    const std::size_t planSize = 1 + data[1] % 64;
    if (size < 2 + planSize) return 0;
    const std::uint8_t* plan = data + 2;
    const std::string bytes(reinterpret_cast<const char*>(data + 2 + planSize),
                            size - 2 - planSize);

    MemoryPlatform platform;
    zarn::FaultReport faults(platform);
    zarn::ListReader reader(faults);
    zarn::ConsoleLine line;
    const bool catchEnd = flags & 2;
    const bool catchFault = flags & 4;
    try {
        if (flags & 1) {
            // The console: a pipe, or a terminal delivering one line per read.
            if (flags & 8) {
                std::deque<std::string> lines;
                std::size_t start = 0;
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    if (bytes[i] == '\n') {
                        lines.push_back(bytes.substr(start, i + 1 - start));
                        start = i + 1;
                    }
                }
                if (start < bytes.size()) lines.push_back(bytes.substr(start));
                platform.setTerminalLines(std::move(lines));
                platform.setOutputTerminal(true);
            } else {
                platform.setInput(bytes);
            }
            zarn::RecordSource console(platform, zarn::platform::kStandardInput,
                                       zarn::RecordSource::Style::Console,
                                       (flags & 16) ? &line : nullptr, "CON");
            for (int statement = 0; statement < 4; ++statement) {
                readStatement(reader, console, plan, planSize, catchEnd, catchFault);
            }
        } else {
            platform.addFile("image.ppm", bytes);
            const auto opened =
                platform.openExisting("image.ppm", zarn::platform::Access::ReadOnly);
            zarn::RecordSource file(platform, opened.handle, zarn::RecordSource::Style::File,
                                    nullptr, "image.ppm");
            for (int statement = 0; statement < 4; ++statement) {
                readStatement(reader, file, plan, planSize, catchEnd, catchFault);
            }
        }
    } catch (const zarn::ProgramExit& exit) {
        if (exit.code != 1) __builtin_trap();
    }
    return 0;
}
