// stimuli/stim_ask.h -- the questions a stimulus file can raise, asked of the operator before a
// synthesis needs the file: a differing sampling rate, a file longer than the sweep, and a name
// that cannot be found (the retype prompt). The test start, the check fit and the previews call
// these; synthesis itself never asks. Callers own the names they pass in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signal/geometry.h"

// Loads the named file into the reference buffer for n points per sweep at rate_hz, asking before
// using a file of another rate or truncating a longer one; a file it cannot read brings the retype
// prompt, and the operator's new name is written back into `name` (cap bytes) when it loads.
// Returns n when the reference buffer now holds the file, 0 otherwise (also when this name and n
// were already loaded).
int stim_file_ask(char* name, size_t cap, int n, int32_t rate_hz);

// Makes sure the file of stimulus A (when A is a file) is loaded for g, asking the operator where
// needed. A name the operator retyped replaces the configured Stimulus File only when the
// configured file was the one being loaded: a preview of another recording's stimulus must not
// change what the next test plays. Returns 1 when A is ready or is no file, 0 otherwise.
int stim_prepare(const SweepGeometry& g);
