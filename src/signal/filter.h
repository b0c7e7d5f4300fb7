// signal/filter.h -- the zero-phase response filter and mean removal, in place on the caller's
// float arrays. Nothing is allocated and nothing is kept between calls.
#pragma once

// Zero-phase filter of x (n points, n a power of two) in the frequency domain: first point
// replaced by the mean of its circular neighbours, DC and Nyquist removed, a real weight with a
// 16th-order low-pass at hi and a first-order high-pass at lo (fractions of the sampling rate,
// 0 = off), bins from 4 times the low-pass corner up removed. A real weight shifts no phase.
void zpf(float* x, int n, double lo, double hi);

// Subtracts the arithmetic mean of the n floats from each of them.
void remove_mean(float* x, int n);
