// tone/tone.h -- the Tone test: a calibrated continuous tone on output 1 or 2, and at the end of
// every set the input's averaged waveform, its spectrum and the tone's levels. The test owns its
// geometry (N, the rate in force, buffers per set) for as long as it runs and its Tone form; the
// tone plays from "Start Tone" until the operator stops it, on one transfer that never stops
// between sets or passes, so the earphone hears no gap.
#pragma once

#include "config/choice.h"
#include "screen/menu.h"

// The deferred action of the Test menu's "&TONE": opens the adapter, fixes N and the rate, and
// runs the Tone form until the operator closes it; then blanks the status field and stops the
// transfer.
void tone_test();

// "&Start Tone": plays and analyses, pass after pass, until the operator stops the tone (Esc, ^C,
// a click outside the waveform panel) or the sound device is lost. Returns 0: the form stays open.
int tone_start(void*& value);

// One analysis pass: the sets of the pass, each shown once complete. Sets the stop flag when the
// operator stops the tone or the device is lost.
void tone_run();

// Writes the nine level lines into the status panel from the last trace and spectrum.
void tone_levels();

// The AD Channel row: "A" plays on output 1, "B" on output 2.
MenuChoice* tone_channel();

// ---- tests ---------------------------------------------------------------------------------------
// Called after every set is shown, with the sets shown since "Start Tone", the segments the set
// summed and that sum (mean removed, `points` floats, valid during the call); a test queues its
// keys, looks at the screen or measures the recording from here.
using ToneSetObserver = void (*)(int sets_shown, int segments, const float* sum, int points);
void tone_set_observer_for_test(ToneSetObserver fn);
// The state back to start-up.
void tone_reset_for_test();
