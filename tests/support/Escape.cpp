/*
 * Renders a byte string as printable ASCII in one pass, doubling each backslash so that an escape
 * in the result can't be mistaken for text already in the input.
 */
#include "tests/support/Escape.h"

#include <cstdio>

namespace zarn::testing {

std::string escape(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Holds a backslash, an x, two hex digits and the terminating null: byte 0x1B becomes
            // \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace zarn::testing
