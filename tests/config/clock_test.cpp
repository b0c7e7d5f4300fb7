#include <gtest/gtest.h>
#include <ctime>
#include "config/clock.h"

// The clock must count waiting time (CPU time would not move while the program sleeps).
TEST(MonotonicClock, CountsTimeSpentWaiting) {
    int64_t t0 = monotonic_ms();
    struct timespec pause = {0, 30 * 1000000};
    nanosleep(&pause, nullptr);
    int64_t t1 = monotonic_ms();
    EXPECT_GE(t1 - t0, 30);
}
