/* A program of someone else's that uses zarn's library, as the install and package checks
   build it: with pkg-config, and as a CMake project with find_package(zarn).

       reduce PALETTE < IMAGE.pnm        (a raw PPM or PGM of maxval 255)

   writes the reduced samples to standard output, one a line. PALETTE is the number of a
   zarn_palette; one the library does not know is reported with the library's text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zarn.h>

int main(int argc, char **argv) {
    char magic[3] = "";
    int width = 0, height = 0, maxval = 0;
    if (argc != 2 || scanf("%2s %d %d %d", magic, &width, &height, &maxval) != 4 ||
        getchar() == EOF || maxval != 255 || width < 1 || height < 1) {
        fprintf(stderr, "usage: reduce PALETTE < IMAGE.pnm (raw, maxval 255)\n");
        return 2;
    }
    const int bands = strcmp(magic, "P6") == 0 ? 3 : 1;
    const size_t row = (size_t)width * (size_t)bands;
    uint8_t *samples = malloc(row * (size_t)height);
    if (samples == NULL || fread(samples, row, (size_t)height, stdin) != (size_t)height) {
        fprintf(stderr, "reduce: the image is cut short\n");
        return 2;
    }
    /* In place: the output is the samples themselves. */
    const int code = zarn_reduce(samples, row, width, height, bands,
                                 (zarn_palette)atoi(argv[1]), samples, row);
    if (code != ZARN_OK) {
        fprintf(stderr, "reduce: %s (zarn %s)\n", zarn_error_text(code), zarn_version());
        return 1;
    }
    for (size_t i = 0; i < row * (size_t)height; ++i) printf("%d\n", samples[i]);
    free(samples);
    return 0;
}
