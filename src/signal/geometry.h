// signal/geometry.h -- the test geometry: how long a sweep is, the rate it is sampled at, how many
// sweeps make a set and how many inputs are recorded. The test in progress owns the one value in
// force and hands it by value to the adapter (dsp_setup), stimulus synthesis, the spectra and the
// plots; no module keeps a copy of its own that could disagree with it.
#pragma once
#include <cstdint>

constexpr int32_t GEOMETRY_MAX_POINTS = 8192;     // points of the longest sweep the stores hold

struct SweepGeometry {
    int32_t points;                  // N, samples per sweep and channel
    int32_t rate_hz;                 // fs, the sampling rate in force, Hz
    int32_t sweeps;                  // sweeps per set, count
    int32_t channels;                // inputs recorded, count
};
