// signal/levels.h -- sample-format and dB helpers shared by the tests, the calibration and review.
// Pure functions on the caller's arrays and values; nothing here keeps state.
#pragma once
#include <cstdint>

// Reinterprets n 32-bit integers in place as floats of the same value (nearest float above 2^24)
// and returns the same storage as floats.
float* ints_to_floats(int32_t* x, int n);

// Peak magnitude P of x; when P > limit the samples are scaled so the peak becomes limit and
// rounded to nearest (halves away from zero), otherwise truncated toward zero. Returns P
// truncated to an integer. limit is at most 32767.
int32_t floats_to_int16(const float* x, int16_t* out, int n, int32_t limit);

double db10(double x);    // 10 log10 x, or -400 below 1e-40
double db20(double x);    // 20 log10 x, or -800 below 1e-40
// Level in dB SPL of a microphone voltage v for a microphone of mic_v_per_pa (V/Pa).
double db_spl(double v, double mic_v_per_pa);
