// engine/artifact_check.h -- the artifact check of a recorded set and the moves of its threshold,
// shared by the ABR test and the calibration (the meter that shows the result is
// scope/artifact_meter.h, the keys that ask for the moves scope/artifact_keys.h). Pure functions
// over the caller's data; nothing is kept here.
//
// Rejection modes (the Reject_Mode choice): NONE never rejects; MEAN compares every value of the
// analysis window of each channel in use with T times the sweeps per set; RAW compares the set's
// extreme samples of each channel in use with T. T is in A/D counts (limit * 0.001 *
// AD_sensitivity). Both inputs reach the program scaled alike, so channel B's extremes count as
// they are, like channel A's. While the calibration runs the peak is measured and shown but no set
// is rejected.
#pragma once
#include <cstdint>

enum RejectMode : int { REJECT_NONE = 0, REJECT_MEAN = 1, REJECT_RAW = 2 };

constexpr int32_t ARTIFACT_T_MAX = 32767;     // counts: the input's full scale
constexpr int32_t ARTIFACT_T_STEP = 1638;     // counts moved by one limit key (5 % of full scale)

struct ArtifactSet {
    int mode;                     // RejectMode
    int channels;                 // bit 0 channel A, bit 1 channel B
    int32_t threshold;            // T, counts
    int32_t sweeps;               // s, sweeps summed into the set
    const float* values;          // MEAN: channel A's N values, then channel B's N (may be null)
    int32_t points;               // N
    int32_t window_start;         // MEAN: first sample checked
    int32_t window_end;           // MEAN: one past the last sample checked
    const int16_t* extremes;      // RAW: max A, min A, max B, min B (may be null)
    bool calibrating;             // the calibration is running: never reject
    bool paused;                  // a paused test rejects every set
};

struct ArtifactVerdict {
    bool reject;
    bool measured;                // peak holds a new value (false in NONE: keep the last one)
    float peak;                   // counts (per sweep in MEAN mode)
};

ArtifactVerdict artifact_check(const ArtifactSet& set);

// The moves of the threshold the operator can ask for.
enum ArtifactMove : int {
    ARTIFACT_MOVE_NONE = 0,
    ARTIFACT_MOVE_DOWN,           // one step lower
    ARTIFACT_MOVE_UP,             // one step higher
    ARTIFACT_MOVE_DOWN_10,        // ten steps lower
    ARTIFACT_MOVE_UP_10,          // ten steps higher
    ARTIFACT_MOVE_TO_PEAK,        // to the last peak measured
    ARTIFACT_MOVE_TO_START,       // back to the threshold the run started with
};

// Moves T as asked; T stays within 0..ARTIFACT_T_MAX. Returns 1 when `move` was a move
// (*threshold updated), 0 for ARTIFACT_MOVE_NONE or a value that is none.
int artifact_limit_move(int move, int32_t* threshold, float last_peak, int32_t start_threshold);

// T for the limit setting (mV) and back: trunc(limit * 0.001 * AD) and T * 1000 / |AD|.
int32_t artifact_threshold_counts(float limit_mv, float ad_sensitivity);
float artifact_limit_mv(int32_t threshold, float ad_sensitivity);
