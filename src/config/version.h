// config/version.h -- the program's name and version as the banner, the usage exits and the About
// box show them. The texts are static.
#pragma once
#include <cstdio>

constexpr int BANNER_LINES = 3;
// "KEDRO  version 1.32, 14-Mar-10", "Kedroscope", "Varnehold".
extern const char* const kBannerLines[BANNER_LINES];

// Writes the three banner lines to `out` (standard error unless a test passes a stream).
void print_banner(FILE* out = stderr);
