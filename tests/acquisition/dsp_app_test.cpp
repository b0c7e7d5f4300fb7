// The program frame's calls into the adapter: start-up selects memory map 3 and stops any run,
// and the exit action stops a run that a test left going.
#include <gtest/gtest.h>

#include <cstdio>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "frame/app.h"
#include "config/settings.h"
#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/fifo_source.h"
#include "tulm/backend.h"
#include "tulm/fake_backend.h"

using namespace dsp_support;

namespace {

class DspApp : public ::testing::Test {
protected:
    void SetUp() override {
        events_reset_for_test();
        canvas_reset_for_test();
        app_reset_for_test();
        fifo_source_install();
        dsp_reset_for_test();
        fake_reset();
        settings_defaults();
        notify_set_sink(capture);
        boxes().clear();
        // A run going on the card, as a test leaves it.
        fake(0).names = {"x", "M-Audio Delta 1010LT"};
        fake_install(1);
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "2");
        ASSERT_EQ(dsp_init(), 0);
        RunSpec r;
        setup(r);
        ASSERT_EQ(dsp_run(0), 0);
        ASSERT_EQ(dsp_running(), 1);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        set_message_source(nullptr);
        events_reset_for_test();
        canvas_reset_for_test();
        dsp_reset_for_test();
        fake_reset();
        settings_defaults();
    }
};

TEST_F(DspApp, StartUpSelectsMapThreeAndStopsAnyRun) {
    dsp_memory_map(1);
    fifo_push_close();
    char arg0[] = "kedro";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(app_main(1, argv), 0);
    EXPECT_EQ(dsp_memory_map(0), 3);
    EXPECT_EQ(dsp_running(), 0);
    EXPECT_EQ(io_dev_record(1), nullptr) << "the card is released";
}

TEST_F(DspApp, ExitActionStopsTheRunAndIsSafeTwice) {
    EXPECT_EQ(app_exit(), 0);
    EXPECT_EQ(dsp_running(), 0);
    EXPECT_EQ(fake(0).stops, 1);
    EXPECT_EQ(io_dev_record(1), nullptr);
    EXPECT_EQ(app_exit(), 0);
    EXPECT_EQ(fake(0).stops, 1);
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
