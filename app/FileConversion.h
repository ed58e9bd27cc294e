#pragma once

#include "app/ConversionRequest.h"
#include "dither/SampleStore.h"
#include "imagefile/ImageHeader.h"
#include "recordio/RecordIo.h"

namespace zarn {

// The conversion run over real files: unit 1 is the input image, unit 2 the output.
// The input is closed on every path that leaves a conversion.
class FileConversion final : public ConversionRun {
  public:
    FileConversion(RecordIo& io, ImageHeader& header, SampleStore& store)
        : io_(io), header_(header), store_(store) {}

    ConversionOutcome prepare(const ConversionRequest& request) override;
    ConversionOutcome complete(const ConversionRequest& request) override;
    void abandon() override;

  private:
    RecordIo& io_;
    ImageHeader& header_;
    SampleStore& store_;
};

}  // namespace zarn
