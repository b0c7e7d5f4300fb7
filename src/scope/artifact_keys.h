// scope/artifact_keys.h -- the keys that move the artifact threshold, in the test (",", ".", "/")
// and in the calibration (Left, Right, Ctrl-Left, Ctrl-Right, Home, End); both sets work in both
// places. The moves themselves are engine/artifact_check.h. No state.
#pragma once
#include <cstdint>

// The move a key asks for: "," and Left one step lower, "." and Right one higher, Ctrl-Left and
// Ctrl-Right ten steps, "/" and End to the last peak, Home back to the start; ARTIFACT_MOVE_NONE
// for any other key.
int artifact_key_move(int key);

// artifact_limit_move for the key's move. Returns 1 when the key was one of these (*threshold
// updated), else 0.
int artifact_limit_key(int key, int32_t* threshold, float last_peak, int32_t start_threshold);
