// signal/spectrum.h -- spectra in acoustic units through one process-wide work buffer.
// This module owns the buffer (M + 2 floats, M the next power of two at or above the points per
// sweep) and remembers the rate of the spectrum in it; every spectrum operation frees and
// reallocates it, so only one spectrum exists at a time and a caller must finish reading it
// (levels, plot) before asking for the next one. The geometry comes with each request.
// Callers own every array they pass in; nothing here keeps a pointer to them.
#pragma once
#include <cstdint>

#include "signal/geometry.h"

// Reference pressure of dB SPL, Pa.
constexpr double kRefPressurePa = 2e-5;

// keep false frees the buffer and returns 0; keep true (re)allocates M + 2 zeroed floats for
// g.points, records g.rate_hz as the rate of the spectrum it will hold, and returns M, or 0 when
// the allocation failed.
int spec_alloc(bool keep, const SweepGeometry& g);

// All of the following return the number of bins M/2, or 0 when there is no spectrum (the
// allocation failed, a divisor is 0, or N is 1 so there are no bins); callers then skip drawing.
// g is the geometry of the data (N, fs, the sweeps per set); counts_per_pa is the input's
// sensitivity, MP_sensitivity (V/Pa) times AD_sensitivity (counts/V).

// N 16-bit samples -> power spectrum.
int spec_of_samples(const int16_t* samples, const SweepGeometry& g, double counts_per_pa);
// sum[i] / sweeps / k for i < N, zero-padded, transformed (packed coefficients, no power).
int spec_of_average(const float* sum, float k, const SweepGeometry& g);
// (x[i] + y[i]) or (x[i] - y[i]) divided by k and the sweeps, transformed; power when asked.
int spec_of_pair(const float* x, const float* y, float k, bool plus, bool power,
                const SweepGeometry& g, double counts_per_pa);
// Packed coefficients in the buffer -> power per bin re (2e-5 Pa)^2 (element 0 holds DC^2 plus
// Nyquist^2).
int spec_power(double counts_per_pa);
// spec_of_average then spec_power; with magnitudes non-null also writes the M/2 magnitudes there.
int spec_average_power(const float* sum, float k, float* magnitudes, const SweepGeometry& g,
                       double counts_per_pa);

// out[k] = sqrt(p[k]) for k < count (at most M/2), 1e-40 where p[k] <= 1e-80. Returns the number
// of values written.
int spec_magnitude(float* out, int count);

// Power spectrum -> 16-bit spectrum levels (dB re (2e-5 Pa)^2 per Hz) packed at the start of the
// buffer, read with spec_db_values. Above 1 kHz of range, bins are merged in pairs. Returns the
// number of values to plot for a display reaching range_khz. Uses the rate of the spectrum held.
int spec_db(int range_khz);

// Mean power of the 2c + 1 bins around the bin of frequency f_hz, in dB SPL (floor -200), at the
// rate of the spectrum held.
double spec_level(double f_hz, int c);

int spec_size();                      // M, 0 while there is no buffer
int32_t spec_rate();                  // Hz, the rate of the spectrum held, 0 while there is none
float* spec_data();                   // the buffer (M + 2 floats), null while there is none
const int16_t* spec_db_values();      // the values of the last spec_db, null without a buffer

void spectrum_reset_for_test();       // frees the buffer
