/*
 * Exercises the start-up frame: how the logical screen size follows the desktop width and the -r
 * arguments, how the working buffers are allocated (and the exit when memory fails), and how the
 * main loop, exit action, status field and cavity flag behave. AppTest resets the event, canvas
 * and app state and installs the FIFO event source, so characters and keys pushed beforehand
 * become the loop's input; TearDown removes the message source and event hook again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/app.h"
#include "app/menu_tree.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/fifo_source.h"

namespace {

struct SizeCase {
    int desktop;
    std::vector<std::string> args;
    int w, h;
};

TEST(LogicalScreenSize, FollowsTheDesktopAndTheRArgument) {
    // Without -r the desktop width picks a step: 801 gives 800x600, 1025 gives 1024x768. A -r
    // width of 640 or more wins and the height is three quarters of it: -r1000 gives 1000x750, and
    // 2147483647 gives 1610612735, which needs the multiply by 3 done without int overflow.
    const SizeCase cases[] = {
        {800, {}, 640, 480},
        {801, {}, 800, 600},
        {1024, {}, 800, 600},
        {1025, {}, 1024, 768},
        {1920, {}, 1024, 768},
        {800, {"-r1280"}, 1280, 960},
        {1920, {"-r600"}, 1024, 768},
        {800, {"-r640"}, 640, 480},
        {800, {"-r1000"}, 1000, 750},
        {800, {"-r1280", "-r800"}, 800, 600},      // the last one wins
        {800, {"-r1280", "-r600"}, 1280, 960},     // a small one changes nothing
        {800, {"-R1280", "x.swp"}, 640, 480},      // only -r counts
        {800, {"-r"}, 640, 480},
        {800, {"-r2147483647"}, 2147483647, 1610612735},   // no overflow in width x 3
    };
    for (const SizeCase& c : cases) {
        std::vector<std::string> store = c.args;
        // argv[0] is prepended so the cases list only the arguments; store owns the strings that
        // argv points into.
        store.insert(store.begin(), "kedro");
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        int w = 0, h = 0;
        logical_screen_size(c.desktop, (int)argv.size(), argv.data(), &w, &h);
        std::string what = std::to_string(c.desktop);
        for (const std::string& a : c.args) what += " " + a;
        EXPECT_EQ(w, c.w) << what;
        EXPECT_EQ(h, c.h) << what;
    }
}

int g_allocations;
// Counts every allocation request and fails only the third, so the failure comes partway through
// the buffers rather than on the first one.
void* fail_third(size_t bytes) {
    if (++g_allocations == 3) return nullptr;
    return std::calloc(1, bytes);
}

TEST(AllocBuffersDeathTest, MemoryFailurePrintsBannerAndMessageAndExitsZero) {
    // The threadsafe style re-executes the test binary for the death statement, so the exit runs
    // in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_buffers = WorkingBuffers{};
            g_allocations = 0;
            alloc_buffers_with(fail_third);
        },
        ::testing::ExitedWithCode(0),
        "KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\nNot enough memory!  Program aborted!\n");
}

TEST(AllocBuffers, AllocatesOnceAndKeepsTheBuffers) {
    alloc_buffers();
    ASSERT_NE(g_buffers.average, nullptr);
    ASSERT_NE(g_buffers.transfer, nullptr);
    ASSERT_NE(g_buffers.checkfit, nullptr);
    ASSERT_NE(g_buffers.quality, nullptr);
    const WorkingBuffers first = g_buffers;
    // Writing the last element of each buffer checks that the whole stated extent is there; the
    // second call must keep both the pointers and these values.
    g_buffers.average[AVERAGE_FLOATS - 1] = 1.5f;   // the whole extent is usable
    g_buffers.transfer[TRANSFER_FLOATS - 1] = 7;
    g_buffers.checkfit[CHECKFIT_FLOATS - 1] = 7;
    g_buffers.quality[QUALITY_WORDS - 1] = 7;
    alloc_buffers();
    EXPECT_EQ(g_buffers.average, first.average);
    EXPECT_EQ(g_buffers.quality, first.quality);
    EXPECT_EQ(g_buffers.average[AVERAGE_FLOATS - 1], 1.5f);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        events_reset_for_test();
        canvas_reset_for_test();
        app_reset_for_test();
        fifo_source_install();
    }
    void TearDown() override {
        set_message_source(nullptr);
        set_event_hook(nullptr);
        events_reset_for_test();
        canvas_reset_for_test();
    }
};

// What the screen looked like each time the main loop drew the bar, just before it waits for
// input (app_main installs its own event hook, so the bar's texts are where to look).
std::vector<int> g_background_seen;
void look_at_screen(int, int, int, int, const char* text) {
    // Samples the screen centre each time the bar's "File" entry is drawn, which shows the
    // background the loop cleared to.
    if (std::string(text) == "File") g_background_seen.push_back(get_pixel(320, 240));
}

TEST_F(AppTest, MainLoopClearsTheScreenWaitsAndEndsOnControlC) {
    g_background_seen.clear();
    set_text_observer(look_at_screen);
    fifo_push_char('x');
    // The second key pushed is the one the test name calls Control-C; the 'x' before it must be
    // read and ignored.
    fifo_push_key(0x2E, 'C', 1, 0);
    char arg0[] = "kedro";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(app_main(1, argv), 0);
    EXPECT_NE(quit_requested(), 0);
    ASSERT_FALSE(g_background_seen.empty());
    for (int c : g_background_seen) EXPECT_EQ(c, 1);
    EXPECT_EQ(fifo_count(), 0);
    int w, h;
    canvas_size(&w, &h);
    // A width of zero shows the canvas was released by the exit action run at the end of the loop.
    EXPECT_EQ(w, 0);                                   // released by the exit action
    set_text_observer(nullptr);
}

TEST_F(AppTest, MainLoopEndsWhenTheWindowCloses) {
    fifo_push_close();
    char arg0[] = "kedro";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(app_main(1, argv), 0);
    EXPECT_NE(quit_requested(), 0);
}

TEST_F(AppTest, ExitActionIsSafeTwice) {
    canvas_open();
    EXPECT_EQ(app_exit(), 0);
    EXPECT_NE(quit_requested(), 0);
    // The second call must still return 0 with the canvas already gone, and afterwards get_event
    // reports KEY_QUIT.
    EXPECT_EQ(app_exit(), 0);
    EXPECT_EQ(canvas_pixels(), nullptr);
    EXPECT_EQ(get_event(), KEY_QUIT);
}

struct Drawn { int x, y, fg, bg; std::string text; };
std::vector<Drawn> g_drawn;
void note(int x, int y, int fg, int bg, const char* text) { g_drawn.push_back({x, y, fg, bg, text}); }

TEST_F(AppTest, StatusFieldWritesGreyOnBarBlueAndKeepsTheTextColours) {
    canvas_open();
    g_drawn.clear();
    set_text_observer(note);
    set_colours(0, 15);
    // The field is drawn once at x 530 in grey on colour 1, and the text colours set just before
    // (0 on 15) come back unchanged.
    status_field("ABR   ");
    set_text_observer(nullptr);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].x, 530);
    EXPECT_EQ(g_drawn[0].y, screen_metrics.text_offset);
    EXPECT_EQ(g_drawn[0].fg, 7);
    EXPECT_EQ(g_drawn[0].bg, 1);
    EXPECT_EQ(g_drawn[0].text, "ABR   ");
    int fg, bg;
    get_colours(&fg, &bg);
    EXPECT_EQ(fg, 0);
    EXPECT_EQ(bg, 15);
}

TEST_F(AppTest, CavityModeIsAFlag) {
    EXPECT_EQ(cavity_mode(), 0);
    // Any non-zero value reads back as 1, so the mode is stored as a flag, not as the number
    // given.
    set_cavity_mode(5);
    EXPECT_EQ(cavity_mode(), 1);
    set_cavity_mode(0);
    EXPECT_EQ(cavity_mode(), 0);
}

}  // namespace
