#pragma once

#include <string>

#include "convert/Pixels.h"

namespace zarn::convert {

// zarn's own file format, plain decimal text: the magic (P3 colour, P2 grey), a comment
// line, which zarn requires as the second line, the width and height, the maximum value,
// then the samples. Written and read here by hand: it is only numbers, and libvips's
// plain-text coder alone takes longer than a whole conversion may.

// Writes the pixels as zarn's input onto `fd`. Returns 0, or the errno of a failed write.
int writePlainText(const Pixels& pixels, int fd);

// Reads an image zarn wrote. Throws std::runtime_error when the file is not one.
Pixels readPlainText(const std::string& path);

}  // namespace zarn::convert
