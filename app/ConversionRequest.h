#pragma once

#include "imagefile/ImageKind.h"
#include "recordio/FixedText.h"

namespace zarn {

enum class Palette { Palette2, Palette5, Palette8, Palette27, Palette64 };
enum class Grain { MoreGrainy, LessGrainy };

// What the dialogue hands to the conversion run. `palette` counts for Colour only,
// `grain` for Palette5 only; `outputName` is filled between the two steps.
struct ConversionRequest {
    ImageKind kind = ImageKind::Colour;
    Palette palette = Palette::Palette2;
    Grain grain = Grain::MoreGrainy;
    FixedText<40> inputName;
    FixedText<40> outputName;
};

enum class ConversionOutcome {
    InputReady,    // the input is open, its header accepted
    InputMissing,  // the input cannot be opened as an existing file
    HeaderFault,   // the header broke a rule; the input is closed
    TooLarge,      // the image exceeds the limit of its kind; the input is closed
    OutputExists,  // the output cannot be created as a new file
    Converted,     // the output is written and closed
};

// One conversion in two steps, with the output-name prompt between them.
class ConversionRun {
  public:
    virtual ~ConversionRun() = default;
    // Opens the input and tests its header: InputReady, InputMissing, HeaderFault or TooLarge.
    virtual ConversionOutcome prepare(const ConversionRequest& request) = 0;
    // After InputReady: reads the samples, creates the output, diffuses and writes it:
    // Converted or OutputExists.
    virtual ConversionOutcome complete(const ConversionRequest& request) = 0;
    // After InputReady, when the user leaves the output-name prompt: closes the input.
    virtual void abandon() = 0;
};

}  // namespace zarn
