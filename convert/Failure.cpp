/*
 * Turns errno values into short lower-case reasons, with fixed words for the common ones and the
 * system's own text for the rest.
 */
#include "convert/Failure.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zarn::convert {

std::string describeErrno(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        // Both codes give the same words, so the text does not tell them apart.
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOSPC:
            return "no space left on device";
        case EDQUOT:
            return "disk quota exceeded";
        default: {
            std::string text = std::strerror(error);
            if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
            return text;
        }
    }
}

}  // namespace zarn::convert
