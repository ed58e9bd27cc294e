#pragma once

#include "app/ConversionRequest.h"
#include "recordio/FixedText.h"
#include "recordio/RecordIo.h"

namespace zarn {

// The program's conversation with the user: the banner, ten screens, their answers
// and the farewell. It never returns: the program ends by the farewell stop or a
// fault report, both of which unwind to the entry as ProgramExit.
class DialogueDriver {
public:
    DialogueDriver(RecordIo& io, ConversionRun& run) : io_(io), run_(run) {}

    [[noreturn]] void run();

    // The answer variables: they keep their values across screens and conversions.
    struct Answers {
        FixedText<2> menuChoice;
        FixedText<2> paletteChoice;
        FixedText<2> grainChoice;
        FixedText<40> inputName;
        FixedText<40> outputName;
        FixedText<3> againAnswer;
        FixedText<3> missingAnswer;
        FixedText<2> existsAnswer;
    };
    const Answers& answers() const { return answers_; }

private:
    RecordIo& io_;
    ConversionRun& run_;
    Answers answers_;
};

}  // namespace zarn
