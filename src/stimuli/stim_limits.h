// stimuli/stim_limits.h -- the sizes every stimulus module shares: the longest sweep the
// stimulus and reference buffers hold and the characters of a stimulus label (a file name).
#pragma once

constexpr int STIM_MAX_POINTS = 8192;          // longest sweep, samples
constexpr int STIM_LABEL_CHARS = 42;           // characters of the stimulus label
