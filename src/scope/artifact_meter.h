// scope/artifact_meter.h -- the artifact meter in the lowest part of the right column: the two
// labels, the reject-mode letter, the threshold as a voltage and the bars of the threshold and of
// the last set's largest artifact. It draws on the canvas and remembers only the last peak it
// showed, so that a change of the settings can redraw the meter as it stood.
//
// The threshold `limit` is in millivolts at the converter's input (limit * 0.001 * AD_sensitivity
// counts); at the electrodes it is that divided by the amplifier's voltage gain.
#pragma once

// Labels the meter: `name` with the reject-mode letter ("N", "M" or "R") 104 pixels to its right,
// `name2` on the row below, and the frame of the bars. Call after the panels are laid out.
void artifact_labels(const char* name, const char* name2);

// The threshold `limit` (the Rejection Threshold setting, mV) as text and as a bar, and the peak
// of the last set (A/D counts) as a second bar on the same scale, cut at the meter's end.
void artifact_meter(float limit, float peak_counts);

// Redraws labels, mode letter, threshold and both bars from the settings in force and the last
// peak shown: for the Artifact Rejection form's rows, whose changes show at once.
void artifact_meter_refresh();

// The meter's scale for a threshold and a converted peak: 5 * trunc(max / 5) + 5.
double artifact_meter_scale(double limit, double peak);
// The threshold text in the unit that suits it, e.g. " 1.50 V" for 1500 mV, "20.00 mV" for 20,
// " 5.00 uV" for 0.005 (written with "%5.*f"); out holds at least 24 bytes.
void artifact_limit_text(double limit, char* out, int size);
