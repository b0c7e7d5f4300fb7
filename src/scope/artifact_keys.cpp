// scope/artifact_keys.cpp -- the threshold keys (see artifact_keys.h).
#include "scope/artifact_keys.h"

#include "engine/artifact_check.h"
#include "screen/events.h"

// Both key sets map onto the same moves, so the test's punctuation keys and the calibration's
// cursor keys are interchangeable.
int artifact_key_move(int key) {
    switch (key) {
    case ',': case KEY_LEFT: return ARTIFACT_MOVE_DOWN;
    case '.': case KEY_RIGHT: return ARTIFACT_MOVE_UP;
    case KEY_CTRL_LEFT: return ARTIFACT_MOVE_DOWN_10;
    case KEY_CTRL_RIGHT: return ARTIFACT_MOVE_UP_10;
    case '/': case KEY_END: return ARTIFACT_MOVE_TO_PEAK;
    case KEY_HOME: return ARTIFACT_MOVE_TO_START;
    default: return ARTIFACT_MOVE_NONE;
    }
}

int artifact_limit_key(int key, int32_t* threshold, float last_peak, int32_t start_threshold) {
    // Any other key becomes ARTIFACT_MOVE_NONE, and the result is artifact_limit_move's, which
    // tells the caller whether the key moved the threshold.
    return artifact_limit_move(artifact_key_move(key), threshold, last_peak, start_threshold);
}
