// config/clock.h -- the program's millisecond clock for timeouts, pacing and elapsed times.
// It is monotonic wall time: CPU time (what clock() counts here) would stand still while the
// program waits for the sound card or the operator. No state is kept.
#pragma once
#include <cstdint>

// Milliseconds since an arbitrary fixed point; never goes backwards.
int64_t monotonic_ms();
