// Writes a generated test image as plain text to standard output:
//   zarn_imagegen WIDTH HEIGHT ppm|pgm [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/ImageGenerator.h"

int main(int argc, char** argv) {
    // The count is tested first, so argv[3] is looked at only when it exists.
    if (argc < 4 || (std::strcmp(argv[3], "ppm") != 0 && std::strcmp(argv[3], "pgm") != 0)) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT ppm|pgm [SEED]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that does not start with a number, which the check for positive sizes
    // below turns away.
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int channels = std::strcmp(argv[3], "ppm") == 0 ? 3 : 1;
    const auto seed =
        argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1U;
    if (width < 1 || height < 1) {
        std::fprintf(stderr, "width and height must be positive\n");
        return 2;
    }
    const std::string text =
        zarn::bench::toPlainText(zarn::bench::generateImage(width, height, channels, seed));
    // A short write ends with status 1, apart from the 2 for bad arguments.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
