/*
 * Builds the parts of one run in order of dependence, since the later ones hold references to the
 * earlier. The dialogue is left by a thrown ProgramExit, whose code passes through io.endProgram()
 * to the caller.
 */
#include "app/Program.h"

#include "app/DialogueDriver.h"
#include "app/FileConversion.h"
#include "imagefile/ImageHeader.h"
#include "recordio/RecordIo.h"

namespace zarn {

int runProgram(platform::Platform& platform, std::vector<std::string> arguments) {
    SampleStore store;
    return runProgram(platform, std::move(arguments), store);
}

int runProgram(platform::Platform& platform, std::vector<std::string> arguments,
               SampleStore& store) {
    RecordIo io(platform, std::move(arguments));
    ImageHeader header;
    FileConversion conversion(io, header, store);
    DialogueDriver driver(io, conversion);
    try {
        driver.run();
    } catch (const ProgramExit& exit) {
        return io.endProgram(exit.code);
    }
}

}  // namespace zarn
