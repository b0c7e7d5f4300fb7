// Tests of the ring walk the ALSA and JACK audio threads share: a slot is reported to the main
// thread only after the backend has copied the run that finished it. Reported any earlier, the
// main thread would read an input slot whose last frames still held the previous lap's samples,
// or refill an output slot while its last frames were still being played.
#include <gtest/gtest.h>

#include "tulm/duplex.h"

namespace {

struct Side {
    const char* what;
    int32_t ad, da;                  // device-side channels
};

TEST(Duplex, FinishedSlotIsReportedOnlyAfterItsCopyIsPublished) {
    const Side sides[] = {{"input and output", 2, 2}, {"input only", 2, 0}, {"output only", 0, 2}};
    const int32_t sizes[2] = {4, 4};
    for (const Side& s : sides) {
        SCOPED_TRACE(s.what);
        io_device d{};
        d.nseg = 2;
        d.sizes = sizes;
        d.ad_dev_count = s.ad;
        d.da_dev_count = s.da;
        static Duplex x;   // large (run ring): not on the stack
        dx_reset(x, &d, 0);
        dx_queue(x);
        dx_queue(x);
        int slot = -1, pos = 0;
        // The whole of slot 0 in one run on each side that exists.
        if (s.da) {
            ASSERT_EQ(dx_out_take(x, 4, &slot, &pos), 4);
            EXPECT_EQ(slot, 0);
        }
        if (s.ad) {
            ASSERT_EQ(dx_in_take(x, 4, &slot, &pos), 4);
            EXPECT_EQ(slot, 0);
            EXPECT_EQ(pos, 0);
        }
        // The backend is still copying that run: nothing may be reported yet.
        EXPECT_EQ(dx_is_done(x, &d), 0);
        dx_publish(x);
        EXPECT_EQ(dx_is_done(x, &d), 1);
        EXPECT_EQ(dx_is_done(x, &d), 0);   // one answer per finished slot
        EXPECT_EQ(d.xruns, 0);
    }
}

}  // namespace
