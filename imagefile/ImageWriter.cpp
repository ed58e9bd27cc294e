#include "imagefile/ImageWriter.h"

namespace zarn {

void writeImage(RecordWriter&, RecordSink&, const ImageHeader&, SampleStore&) {}

}  // namespace zarn
