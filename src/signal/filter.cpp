// signal/filter.cpp -- zero-phase filtering in the frequency domain and mean removal.
#include "signal/filter.h"

#include <cmath>

#include "signal/fft.h"

void zpf(float* x, int n, double lo, double hi) {
    if (n < 2) {
        fast(x, n);  // not a power of two above 1: ends the program with the transform's message
        return;
    }
    // The first point carries the stimulus artefact; its circular neighbours stand in for it.
    x[0] = (x[n - 1] + x[1]) * 0.5f;
    const double lowpass_bins = double(n) * hi;   // B, low-pass corner in bins
    const double highpass_bins = double(n) * lo;  // H, high-pass corner in bins
    // At 4 B the 16th-order low-pass is down by 4^16 (about 96 dB): everything above is dropped.
    int kept = n / 2;
    if (lowpass_bins > 0.0) {
        double k4 = 4.0 * lowpass_bins;
        kept = k4 >= double(n / 2) ? n / 2 : int(k4);
        if (kept < n / 16) kept = n / 16;
    }
    fast(x, n);
    x[0] = 0.0f;
    x[1] = 0.0f;
    for (int j = 1; j < kept; ++j) {
        double d = lowpass_bins > 0.0 ? double(j) / lowpass_bins : 0.0;
        // d^16 by four squarings: pow() would cost more than the two transforms together.
        double d2 = d * d;
        double d4 = d2 * d2;
        double d8 = d4 * d4;
        double d16 = d8 * d8;
        double w = highpass_bins > 0.0 ? 1.0 / (d16 + highpass_bins / j + 1.0) : 1.0 / (d16 + 1.0);
        const float wf = float(w);
        x[2 * j] *= wf;
        x[2 * j + 1] *= wf;
    }
    for (int i = 2 * kept; i < n; ++i) x[i] = 0.0f;
    fsst(x, n);
}

void remove_mean(float* x, int n) {
    if (n <= 0) return;
    // Summed in double so long sweeps do not lose the small mean under large samples; the mean
    // itself is applied in single precision like the samples.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i];
    const float mean = float(sum / n);
    for (int i = 0; i < n; ++i) x[i] -= mean;
}
