#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/BrowserPlatform.h"

namespace zarn::web {

// A plain picture file (P3 or P2) laid out in columns, as zarn writes its results: every
// sample right-aligned in a field of one width, the same number of fields to a line, each
// line ended alike. The page's worker keeps such a file as this form, a byte a pixel
// instead of forty, and writes the same bytes again from it.
struct ColumnForm {
    std::string prefix;  // the header as it stands: magic, comments, size, maximum
    int channels = 3;    // 3 for P3, 1 for P2
    int width = 0;
    int height = 0;
    int maximum = 0;
    int fieldWidth = 0;
    int perLine = 0;
    std::string lineEnd;                // CR LF or LF
    std::string suffix;                 // whatever follows the last line
    std::vector<std::int32_t> values;   // the distinct sample values, at most 255
    std::vector<std::uint8_t> palette;  // `channels` value indices for each colour
    std::vector<std::uint8_t> indices;  // a colour a pixel
};

// The form of `file`, or nothing when it is not exactly that layout: only what has been
// checked field by field is ever rebuilt.
std::optional<ColumnForm> columnFormOf(const platform::BrowserPlatform::File& file);

}  // namespace zarn::web
