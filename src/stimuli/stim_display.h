// stimuli/stim_display.h -- what the stimulus module draws: the preview of stimulus A with its
// spectrum, each synthesised stimulus when check_signal asks for it, and the attenuation line of
// the status panel. These are screens: the program and the previews call them, and synthesis
// reaches them only through the observer that the program installs.
#pragma once
#include "signal/geometry.h"
#include "stimuli/synthesis.h"

// Makes `name` stimulus A ("*chirp*" the chirp, a file name a file, empty none), at 0 dB, and plots
// it with its spectrum under "Stim: %s". A synthesised click's or tone burst's label ("Click:0.1ms")
// is only shown, over emptied stimulus panels.
void stim_preview(const char* name, const SweepGeometry& g);
// "Stim: %s" with the name in the free row above the stimulus panel.
void stim_show_name(const char* name);
// Plots the stimulus buffer with its spectrum on a cleared waveform panel and waits for the
// operator under the message "stimulus A" (index 0) or "stimulus B" (index 1).
void stim_show(int index, const SweepGeometry& g);
// Writes "Atten= %.0f dB  " with A's attenuation into the status panel (after each stim_load).
void stim_show_attenuation();

// The display as synthesis's observer: stim_show for each stimulus made (with check_signal), the
// attenuation line after each load.
const StimulusObserver* stim_display_observer();
