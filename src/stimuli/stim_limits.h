// stimuli/stim_limits.h -- the sizes every stimulus module shares: the longest sweep the
// stimulus and reference buffers hold and the characters of a stimulus label (a file name).
#pragma once
#include "config/settings.h"

constexpr int STIM_MAX_POINTS = 8192;          // longest sweep, samples
constexpr int STIM_LABEL_CHARS = STIMULUS_LABEL_CHARS;   // characters of the stimulus label
