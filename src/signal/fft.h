// signal/fft.h -- the in-place real FFT pair that every spectrum in the program goes through.
// Both routines work on the caller's float array and own no memory and no state; distinct arrays
// may be transformed from different threads at once.
//
// Packed half-complex layout of the n coefficients (n a power of two):
//   b[0]            real part of coefficient 0 (sum of the samples)
//   b[1]            real part of coefficient n/2 (alternating sum)
//   b[2k], b[2k+1]  real and imaginary part of coefficient k, k = 1 .. n/2-1
// The imaginary parts of coefficients 0 and n/2 are zero for real data and have no slot.
#pragma once

// Forward transform, X[k] = sum_j x[j] e^(-2 pi i jk/n), unscaled. n must be 2^m, 1 <= m <= 31;
// any other n prints "fast: n is not a power of two" on stderr and ends the process (status 1).
void fast(float* b, int n);

// Inverse transform, x[j] = (1/n) sum_k X[k] e^(+2 pi i jk/n) over the conjugate-symmetric
// spectrum, so fsst(fast(x)) gives x back to rounding. Same limit on n, message
// "fsst: n is not a power of two".
void fsst(float* b, int n);
