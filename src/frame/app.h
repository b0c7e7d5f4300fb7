// frame/app.h -- program start-up, main loop and exit.
// The working buffers allocated here live for the whole run; nothing frees them.
#pragma once
#include <cstdio>

// Writes the three-line version banner to `out` (standard error unless a test passes a stream).
void print_banner(FILE* out = stderr);
