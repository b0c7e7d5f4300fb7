// dsp/spectrum.h -- spectra in acoustic units through one process-wide work buffer.
// This module owns the buffer (M + 2 floats, M the next power of two at or above the points per
// sweep); every spectrum operation frees and reallocates it, so only one spectrum exists at a
// time and a caller must finish reading it (levels, plot) before asking for the next one.
// Callers own every array they pass in; nothing here keeps a pointer to them.
#pragma once
#include <cstdint>

// Reference pressure of dB SPL, Pa.
constexpr double kRefPressurePa = 2e-5;

// The sweep geometry the spectra are computed for; a test sets it when it starts (and the Tone
// test while it runs). points is N, rate_hz the actual sampling rate, sweeps the sweeps per set.
void spec_setup(int32_t points, int32_t rate_hz, int32_t sweeps);
// The geometry last set (the plots read N, the rate and the sweeps per set from here).
void spec_geometry(int32_t* points, int32_t* rate_hz, int32_t* sweeps);

// keep false frees the buffer and returns 0; keep true (re)allocates M + 2 zeroed floats and
// returns M, or 0 when the allocation failed.
int spec_alloc(bool keep);

// All of the following return the number of bins M/2, or 0 when there is no spectrum (the
// allocation failed, a divisor is 0, or N is 1 so there are no bins); callers then skip drawing.

// N 16-bit samples -> power spectrum.
int spec_of_samples(const int16_t* samples);
// sum[i] / sweeps / k for i < N, zero-padded, transformed (packed coefficients, no power).
int spec_of_average(const float* sum, float k);
// (x[i] + y[i]) or (x[i] - y[i]) divided by k and the sweeps, transformed; power when asked.
int spec_of_pair(const float* x, const float* y, float k, bool plus, bool power);
// Packed coefficients in the buffer -> power per bin re (2e-5 Pa)^2 (element 0 holds DC^2 plus
// Nyquist^2). Uses MP_sensitivity (V/Pa) and AD_sensitivity (counts/V) of the settings store.
int spec_power();
// spec_of_average then spec_power; with magnitudes non-null also writes the M/2 magnitudes there.
int spec_average_power(const float* sum, float k, float* magnitudes);

// out[k] = sqrt(p[k]) for k < count (at most M/2), 1e-40 where p[k] <= 1e-80. Returns the number
// of values written.
int spec_magnitude(float* out, int count);

// Power spectrum -> 16-bit spectrum levels (dB re (2e-5 Pa)^2 per Hz) packed at the start of the
// buffer, read with spec_db_values. Above 1 kHz of range, bins are merged in pairs. Returns the
// number of values to plot for a display reaching range_khz.
int spec_db(int range_khz);

// Mean power of the 2c + 1 bins around the bin of frequency f_hz, in dB SPL (floor -200).
double spec_level(double f_hz, int c);

int spec_size();                      // M, 0 while there is no buffer
float* spec_data();                   // the buffer (M + 2 floats), null while there is none
const int16_t* spec_db_values();      // the values of the last spec_db, null without a buffer

void spectrum_reset_for_test();       // frees the buffer; geometry back to 1024 points, 32 kHz, 20
