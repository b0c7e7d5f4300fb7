// scope/artifact_meter.h -- the artifact meter in the lowest part of the right column: the two
// labels, the reject-mode letter, the threshold as a voltage and the bars of the threshold and of
// the last set's largest artifact. It draws on the canvas only and keeps no memory of callers'.
#pragma once

// Labels the meter: `name` with the reject-mode letter ("N", "M" or "R") 104 pixels to its right,
// `name2` on the row below, and the frame of the bars. Call after the panels are laid out.
void artifact_labels(const char* name, const char* name2);

// The threshold `limit` (the Rejection Threshold setting) as text and as a bar, and the peak of
// the last set (A/D counts) as a second bar on the same scale, cut at the meter's end.
void artifact_meter(float limit, float peak_counts);

// The meter's scale for a threshold and a converted peak: 5 * trunc(max / 5) + 5.
double artifact_meter_scale(double limit, double peak);
// The threshold text, e.g. "1.50 mV" for 1500 (written with "%5.*f"); out holds at least 24 bytes.
void artifact_limit_text(double limit, char* out, int size);
