// config/version.cpp -- the banner texts.
#include "config/version.h"

#include <iterator>

const char* const kBannerLines[BANNER_LINES] = {
    "KEDRO  version 1.32, 14-Mar-10",
    "Kedroscope",
    "Varnehold",
};
static_assert(std::size(kBannerLines) == BANNER_LINES, "one text per banner line");

// Prints the texts in array order, each followed by a newline, with one fprintf per line and no
// flush of its own.
void print_banner(FILE* out) {
    for (const char* line : kBannerLines) std::fprintf(out, "%s\n", line);
}
