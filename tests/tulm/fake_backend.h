// tests/tulm/fake_backend.h -- a scripted sound backend for driving the library core in tests:
// device names, type, refusals and completions are set by the test; every call is counted.
// Three independent instances exist (fake_backend(0..2)); fake_reset() clears all of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tulm/backend.h"

struct FakeQueued {
    int dev;                         // library device number
    int slot;                        // slot handed over
    int64_t first_out;               // first sample of output channel 0 at queue time
    int64_t sum_abs_out;             // sum of |sample| over every output channel of the slot
};

struct FakeState {
    // script
    int type = IO_TYPE_ALSA;
    int simulated = 0;
    std::vector<std::string> names;  // one per device
    int open_rc = 0;                 // what open returns
    int prepare_rc = 0;              // what prepare returns
    int refuse_queue_at = -1;        // the n-th queue call (0-based) is refused; -1 never
    int nbps = 4;                    // set at open
    int dev_interleave = 0;          // set at open
    int raise_to_stereo = 0;         // open a mono side as stereo
    int rate_mask = 0;               // reported by the rate_mask slot
    int actual_rate = 0;             // 0: io_nearest_rate of the requested rate
    int default_dev = -2;            // -2: no default_dev slot; else its answer
    int has_control = 0;
    int completions = 0;             // segments finished and not yet reported
    int lose_after = -1;             // once this many segments were reported and no completion
                                     // is left, is_done answers -1: the device is lost; -1 never
    bool fill_input = true;          // write a pattern into input slots reported done
    // When set, the pattern: the value of sample i of device channel ch in the r-th reported
    // segment (r from 0); otherwise fake_input_value(r) everywhere.
    int32_t (*input_fn)(int r, int ch, int i) = nullptr;
    // record
    int opens = 0, prepares = 0, starts = 0, stops = 0, closes = 0, controls = 0;
    std::vector<FakeQueued> queued;
    std::vector<int> done_asked;     // slots asked by is_done
    int reported = 0;                // positive is_done answers so far
    int last_control = 0;
};

FakeState& fake(int i);
const io_backend* fake_backend(int i);
void fake_reset();

// Install fake backends 0..n-1 as the library's backends (fresh library state).
void fake_install(int n);

// The value the fake writes into every input sample of the r-th reported segment (r from 0).
inline int32_t fake_input_value(int r) { return 1000 + r; }
