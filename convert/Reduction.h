#pragma once

#include <memory>

#include "convert/Options.h"
#include "convert/Pixels.h"
#include "dither/Quantizers.h"
#include "dither/SampleStore.h"
#include "imagefile/ImageHeader.h"
#include "platform/Platform.h"

namespace zarn::convert {

// The rule of zarn's that a palette names.
QuantizerKind quantizerOf(Palette palette);

// zarn's reduction of one prepared image, done in this process with zarn's own code: the
// samples go into a fresh, zeroed sample store as zarn reads them from a plain-text file
// of the image, the diffusion makes its one pass with the palette's rule, and the result
// is what zarn would write for that file, to the byte.
class Reduction {
  public:
    Reduction(const Pixels& prepared, Palette palette);

    // The reduced image: 8-bit samples, laid out as the prepared ones.
    Pixels pixels() const;

    // zarn's output file onto `handle`, through zarn's own image writer: its header with
    // the comment line, the samples six to a line, CR LF line ends. A write the platform
    // refuses ends the writing with zarn's fault report on the platform's standard error
    // and ProgramExit, as it would end zarn.
    void writePlainText(platform::Platform& platform, platform::Handle handle);

  private:
    ImageHeader header_;
    std::unique_ptr<SampleStore> store_;
    int bands_ = 0;
};

}  // namespace zarn::convert
