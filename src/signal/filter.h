// signal/filter.h -- the zero-phase response filter and mean removal, in place on the caller's
// float arrays. Nothing is allocated and nothing is kept between calls.
#pragma once

// Zero-phase filter of x (n points, n a power of two) in the frequency domain: first point
// replaced by the mean of its circular neighbours, DC and Nyquist removed, a real weight with a
// 16th-order low-pass at hi and a first-order high-pass at lo (fractions of the sampling rate,
// 0 = off), bins from 4 times the low-pass corner up removed. A real weight shifts no phase.
// The corners are where the weight is one half, not the 3 dB points: the high-pass weight
// f / (f + lo) is 6 dB down at lo and 3 dB down at (1 + sqrt 2) lo, about 2.4 lo, and still
// 0.8 dB down at 10 lo; a 100 Hz high-pass takes about a fifth off wave V's peak-to-trough
// height. The low-pass weight 1 / (1 + (f / hi)^16) is 6 dB down at hi.
void zpf(float* x, int n, double lo, double hi);

// Subtracts the arithmetic mean of the n floats from each of them.
void remove_mean(float* x, int n);
