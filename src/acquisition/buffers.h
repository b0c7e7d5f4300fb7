// acquisition/buffers.h -- the working stores that the test run, the check fit, the review and the
// token-file writer share: allocated once at start-up (frame/app.cpp) and kept for the whole run;
// nothing frees them. Each store is typed by what it holds; users work in them in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signal/geometry.h"

constexpr int MAX_SWEEP = GEOMETRY_MAX_POINTS;  // points of the longest sweep
constexpr int AVERAGE_FLOATS = 65536;           // averaging store, floats
constexpr int TRANSFER_FLOATS = 65536;          // transfer store, floats (256 KB)
constexpr int CHECKFIT_FLOATS = 16384;          // check-fit copy, floats
constexpr int QUALITY_WORDS = 49152;            // quality history, 16-bit words

struct WorkingBuffers {
    float*   average;    // four running sums: A1 at 0, B1 at size, A2 at 32768, B2 at 32768 + size
    float*   transfer;   // the current set of both channels: A at 0, B at size
    float*   checkfit;   // the check-fit copy of the probe response, sum over the sweeps per set
    int16_t* quality;    // per-set quality histories of a test
};
extern WorkingBuffers g_buffers;

// Allocates whatever store is still missing through `allocate` (calloc-like: zeroed memory or
// nullptr). Returns 0 when all four exist afterwards, -1 otherwise.
int buffers_alloc(void* (*allocate)(size_t bytes));
