#pragma once

#include "convert/Options.h"
#include "convert/Pixels.h"
#include "libzarn/zarn.h"
#include "platform/Platform.h"

namespace zarn::convert {

// The library's name for a palette.
zarn_palette libraryPalette(Palette palette);

// zarn's reduction of one prepared image, done in this process by zarn's library: the
// same pass and rules as zarn's, over a fresh, zeroed store. For an image within zarn's
// limits the result is what zarn would write for it as a plain-text file, to the byte; a
// larger one (--full-size) is reduced whole by the same rules.
class Reduction {
  public:
    // Reduces the samples where they are. Throws std::invalid_argument when they do not fit
    // the palette (three bands for colour, one for bw), std::bad_alloc when the library's
    // working rows cannot be had.
    Reduction(Pixels prepared, Palette palette);

    // The reduced image: 8-bit samples, laid out as the prepared ones.
    const Pixels& pixels() const { return reduced_; }

    // zarn's output file onto `handle`, through zarn's own image writer: its header with
    // the comment line, the samples six to a line, CR LF line ends. A write the platform
    // refuses ends the writing with zarn's fault report on the platform's standard error
    // and ProgramExit, as it would end zarn. An image with a side over 32,767 pixels, more
    // than zarn's header holds (only --full-size makes one), throws ConversionFailure
    // before a byte is written.
    void writePlainText(platform::Platform& platform, platform::Handle handle);

  private:
    Pixels reduced_;
};

}  // namespace zarn::convert
