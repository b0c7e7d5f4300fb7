// Message boxes and yes/no questions, driven from the in-memory event source.
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

class DecideTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        fill_box(0, 0, 639, 479, 3);
        set_colours(11, 4);
        screen_metrics.field_chars = 17;
    }
};

// Border pixels seen while the box waits for its first event.
struct BoxProbe {
    int x, y;
    int colour = -1;
};
std::vector<BoxProbe> g_probes;
int probe_hook(int) {
    for (BoxProbe& p : g_probes)
        if (p.colour < 0) p.colour = get_pixel(p.x, p.y);
    return 0;
}

TEST_F(DecideTest, TwoCharacterMessageMakesATenCellBoxAndReturnsTheKey) {
    const std::vector<uint8_t> before = snapshot();
    // 640 x 480: centre 320, top 60; 10 cells = 80 pixels: left 280, right 360, bottom 60 + 13.
    g_probes = {{280, 65}, {360, 65}, {279, 65}, {361, 65}, {300, 60}, {300, 73}, {300, 74}};
    set_event_hook(probe_hook);
    keys({'q'});
    EXPECT_EQ(decide(0, 1, "OK"), 'q');
    EXPECT_EQ(g_probes[0].colour, colour_scheme.border);
    EXPECT_EQ(g_probes[1].colour, colour_scheme.border);
    EXPECT_EQ(g_probes[2].colour, 3);
    EXPECT_EQ(g_probes[3].colour, 3);
    EXPECT_EQ(g_probes[4].colour, colour_scheme.border);
    EXPECT_EQ(g_probes[5].colour, colour_scheme.border);
    EXPECT_EQ(g_probes[6].colour, 3);
    const DrawnText* t = last_text_with("OK");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x, 320 - 8);
    EXPECT_EQ(t->y, 60 + screen_metrics.text_offset);
    EXPECT_EQ(t->fg, 5);
    EXPECT_EQ(t->bg, 15);
    // Everything comes back: the screen, the text colours and field_chars.
    EXPECT_EQ(snapshot(), before);
    int fg, bg;
    get_colours(&fg, &bg);
    EXPECT_EQ(fg, 11);
    EXPECT_EQ(bg, 4);
    EXPECT_EQ(screen_metrics.field_chars, 17);
    EXPECT_EQ(window_depth(), 0);

    keys({MOUSE_LEFT});
    EXPECT_EQ(decide(0, 2, "Program paused", "Press any key or mouse to continue"), MOUSE_LEFT);
}

TEST_F(DecideTest, TwoLineQuestionIsThreeRowsHighWithYesAndNoOnTheThird) {
    const int rh = screen_metrics.row_height, to = screen_metrics.text_offset;
    // Longest line 14 characters: 16 cells = 128 pixels, left 256, half 64; bottom 60 + 3 rows.
    g_probes = {{300, 60 + 3 * rh}, {300, 60 + 2 * rh}, {256 + 64, 60 + 2 * rh + 5}, {300, 60 + 3 * rh + 1}};
    set_event_hook(probe_hook);
    keys({'y'});
    EXPECT_EQ(decide(1, 2, "Save the file", "out.abr exists"), 1);
    EXPECT_EQ(g_probes[0].colour, colour_scheme.border);     // the box's bottom line
    EXPECT_EQ(g_probes[1].colour, colour_scheme.border);     // the line above the answer row
    EXPECT_EQ(g_probes[2].colour, colour_scheme.border);     // the line between Yes and No
    EXPECT_EQ(g_probes[3].colour, 3);
    const DrawnText* yes = last_text_with("Yes");
    const DrawnText* no = last_text_with("No");
    ASSERT_NE(yes, nullptr);
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(yes->x, 256 + 4);
    EXPECT_EQ(yes->y, 60 + 2 * rh + to);
    EXPECT_EQ(no->x, 256 + 4 + 64);
    EXPECT_EQ(no->y, 60 + 2 * rh + to);
    EXPECT_EQ(last_text_with("Save the file")->y, 60 + to);
    EXPECT_EQ(last_text_with("out.abr exists")->y, 60 + rh + to);
}

struct AnswerCase {
    const char* what;
    std::vector<int> codes;
    int answer;
    int left_over;                       // events not read
};

TEST_F(DecideTest, OnlyYAndNAnswer) {
    const AnswerCase cases[] = {
        {"y", {'y', 'n'}, 1, 1},
        {"Y", {'Y'}, 1, 0},
        {"n", {'n', 'y'}, 0, 1},
        {"N", {'N'}, 0, 0},
        {"other keys change nothing", {'x', 13, 27, ' ', KEY_F1, KEY_RIGHT, MOUSE_RIGHT, 'y'}, 1, 0},
        {"^C answers no", {3, 'y'}, 0, 1},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        events_reset_for_test();
        fifo_source_install();
        keys(c.codes);
        EXPECT_EQ(decide(1, 1, "Save the file"), c.answer);
        EXPECT_EQ(fifo_count(), c.left_over);
    }
    EXPECT_TRUE(quit_requested());             // after the ^C case
    EXPECT_EQ(decide(1, 1, "Again?"), 0);      // quit set: at once
    EXPECT_EQ(decide(0, 1, "Message"), 0);
}

TEST_F(DecideTest, ClicksOnTheAnswerRowByHalves) {
    // One line of 13 characters: 15 cells = 120 pixels: left 260, right 380, half 60;
    // top 60, answer row from 73 to 86.
    const int rh = screen_metrics.row_height;
    const int top = 60 + rh, bottom = 60 + 2 * rh;
    struct Case {
        const char* what;
        int x, y, answer;
    } cases[] = {
        {"left edge", 260, top, 1},
        {"last pixel of the left half", 319, bottom, 1},
        {"first pixel of the right half", 320, top + 3, 0},
        {"right edge", 380, bottom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_reset_for_test();
        fifo_source_install();
        click(c.x, c.y);
        EXPECT_EQ(decide(1, 1, "Save the file"), c.answer);
        EXPECT_EQ(fifo_count(), 0);
    }
    // Clicks outside the answer row are ignored.
    events_reset_for_test();
    fifo_source_install();
    click(300, top - 1);                       // the text row
    click(259, top + 3);                       // left of the box
    click(381, top + 3);                       // right of it
    click(300, bottom + 1);                    // below it
    keys({'n'});
    EXPECT_EQ(decide(1, 1, "Save the file"), 0);
    EXPECT_EQ(fifo_count(), 0);
}

TEST_F(DecideTest, PositionOffsetAndTheLeftEdge) {
    decide_position(-200, 100);
    keys({' '});
    decide(0, 1, "OK");
    const DrawnText* t = last_text_with("OK");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x, 120 - 8);                          // centre 320 - 200
    EXPECT_EQ(t->y, 160 + screen_metrics.text_offset); // top 60 + 100

    // A centre nearer the left edge than half the box: the box starts at x 0.
    decide_position(-300, 0);
    const std::string line(30, 'w');                   // 32 cells: 256 pixels, half 128
    g_probes = {{0, 65}, {256, 65}};
    set_event_hook(probe_hook);
    keys({' '});
    decide(0, 1, line.c_str());
    EXPECT_EQ(g_probes[0].colour, colour_scheme.border);
    EXPECT_EQ(g_probes[1].colour, colour_scheme.border);
    EXPECT_EQ(last_text_with("wwww")->x, 128 - 120);

    decide_position(0, 0);
    keys({' '});
    decide(0, 1, "OK");
    EXPECT_EQ(last_text_with("OK")->x, 320 - 8);
}

TEST_F(DecideTest, OverlongLinesAreCutInsideTheBox) {
    const std::vector<uint8_t> before = snapshot();
    const std::string line(120, 'z');
    // 82 cells would be 656 pixels: cut to 639. The text stays inside the box, so restoring the
    // box restores the screen.
    static std::vector<uint8_t> during;
    during.clear();
    set_event_hook([](int) {
        if (during.empty()) during = snapshot();
        return 0;
    });
    keys({' '});
    decide(0, 2, line.c_str(), "short");
    EXPECT_EQ(snapshot(), before);
    const DrawnText* t = last_text_with("zzz");
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->x, 0);
    EXPECT_LE(t->x + 8 * (int)t->text.size(), 640);
    EXPECT_LT(t->text.size(), line.size());
    ASSERT_FALSE(during.empty());
    // Below the box nothing was drawn.
    EXPECT_EQ(during[(size_t)(60 + 2 * screen_metrics.row_height + 2) * 640 + 100], 3);
}

}  // namespace
