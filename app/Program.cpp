#include "app/Program.h"

#include <memory>

#include "app/DialogueDriver.h"
#include "app/FileConversion.h"
#include "dither/SampleStore.h"
#include "imagefile/ImageHeader.h"
#include "recordio/RecordIo.h"

namespace zarn {

int runProgram(platform::Platform& platform, std::vector<std::string> arguments) {
    RecordIo io(platform, std::move(arguments));
    ImageHeader header;
    auto store = std::make_unique<SampleStore>();
    FileConversion conversion(io, header, *store);
    DialogueDriver driver(io, conversion);
    try {
        driver.run();
    } catch (const ProgramExit& exit) {
        return io.endProgram(exit.code);
    }
}

}  // namespace zarn
