// End-to-end: the menu engine, the field editor and a yes/no box through the real SDL window
// (dummy video driver), the KEDRO_SCRIPT harness and the KEDRO_TEXTLOG record.
// The program's own menu tree is not here yet, so the run uses a small menu of its own: a child
// process runs it through win_entry_with, exactly as the real program runs app_main.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kedro_run.h"
#include "platform/harness.h"
#include "platform/sdl_window.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/form.h"
#include "screen/menu.h"

namespace {

namespace fs = std::filesystem;

// ---- the small program -----------------------------------------------------------------------

int16_t g_level = 20;                    // dB, edited in the form
int16_t g_stored = -1;                   // dB, copied when the operator says yes

void show_state() {
    set_colours(15, 1);
    screen_metrics.field_chars = 40;
    text_printf(400, 300, "State level %d stored %d", g_level, g_stored);
}

int ask_action(void*&) {
    if (decide(1, 2, "Store the level?", "(Y/N)")) g_stored = g_level;
    show_state();
    return 27;
}

MenuItem g_form[] = {
    {"&Level :", &g_level, FIELD_INT16, 4, 0, 1, nullptr},
    {"&Store...", nullptr, FIELD_NONE, 0, 0, 1, ask_action},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr},
};

int open_form(int) { return menu_open(menu_next_x(), menu_next_y(), g_form); }

const BarItem kBar[] = {{"&Demo", open_form}, {"&Other", nullptr}, {nullptr, nullptr}};

int demo_main(int, char**) {
    screen_defaults();
    canvas_open();
    menu_bar_set(kBar);
    while (!quit_requested()) {
        screen_clear();
        show_state();
        menu_bar_draw(nullptr);
        menu_bar_run();
    }
    canvas_close();
    return 0;
}

// ---- running it --------------------------------------------------------------------------------

struct DemoRun {
    int status = -1;                     // exit status, -1 when it did not end by itself
    std::string err;
    std::vector<std::string> log;        // text log lines
};

DemoRun run_demo(const fs::path& dir, const std::string& script) {
    std::ofstream(dir / "script.txt") << script;
    const EnvList env = {{"KEDRO_SCRIPT", "script.txt"}, {"KEDRO_TEXTLOG", "texts.log"}};
    const HeadlessExit done = run_headless(dir, env, kHeadlessHangGuardS, "the menu demo", [] {
        // Whatever earlier tests of this process left in the screen layer is not the program's.
        events_reset_for_test();
        canvas_reset_for_test();
        menu_reset_for_test();
        decide_reset_for_test();
        harness_reset_for_test();
        char name[] = "kedro-menu-demo";
        char* argv[] = {name, nullptr};
        _exit(win_entry_with(1, argv, demo_main));
    });
    DemoRun r;
    if (done.timed_out) return r;
    r.status = done.status;
    r.err = done.err;
    std::ifstream in(dir / "texts.log");
    for (std::string line; std::getline(in, line);) r.log.push_back(line);
    return r;
}

// Index of the first log line at or after `from` whose text (fifth field) equals `text`, or -1.
int find_text(const DemoRun& r, const std::string& text, int from = 0) {
    for (int i = from; i < (int)r.log.size(); i++) {
        const size_t tab = r.log[i].rfind('\t');
        if (tab != std::string::npos && r.log[i].substr(tab + 1) == text) return i;
    }
    return -1;
}

std::string fields(const DemoRun& r, int i) { return i < 0 ? "<missing>" : r.log[i]; }

TEST(MenuEndToEnd, PullDownNumericFieldAndYesNoBox) {
    // 800 x 600 screen, 8 x 13 font: rows of 19 pixels, text 16 below a row's top. Bar entries are
    // 6 x 8 + 8 = 56 pixels wide (the longest label is "&Other"); the pull-down opens at (0, 19).
    // The question box: 18 cells = 144 pixels from x 328, top 600 / 8 = 75, three rows to y 132;
    // its answer row is y 113..132 with "Yes" left of x 400.
    const DemoRun r = run_demo(e2e_dir(),
                           "click 20 5\n"          // the Demo pull-down, by mouse
                           "until Level : 20\n"
                           "key l\n"               // edit the level
                           "key Ctrl+K\n"
                           "type 55x\n"            // lenient: stores 55
                           "key Enter\n"
                           "until Level : 55\n"
                           "key s\n"               // Store... asks
                           "until (Y/N)\n"
                           "key q\n"               // not an answer
                           "click 350 125\n"       // Yes
                           "until State level 55 stored 55\n"
                           "key Ctrl+C\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The bar, the pull-down with the edited value, the question with its answer row, the result.
    const int bar = find_text(r, "Demo");
    const int before = find_text(r, "Level : 20  ", bar);
    const int edited = find_text(r, "Level : 55  ", before);
    const int question = find_text(r, "Store the level?", edited);
    const int yes = find_text(r, "Yes", question);
    const int no = find_text(r, "No", question);
    const int result = find_text(r, "State level 55 stored 55", yes);
    ASSERT_GE(bar, 0);
    ASSERT_GE(before, 0);
    ASSERT_GE(edited, 0);
    ASSERT_GE(question, 0);
    ASSERT_GE(yes, 0);
    ASSERT_GE(no, 0);
    ASSERT_GE(result, 0);
    EXPECT_EQ(fields(r, bar), "4\t16\t15\t2\tDemo");                   // highlighted entry
    EXPECT_EQ(fields(r, before), "4\t36\t15\t2\tLevel : 20  ");         // first row, highlighted
    EXPECT_EQ(fields(r, question), "336\t91\t5\t15\tStore the level?");
    EXPECT_EQ(fields(r, yes), "332\t129\t5\t15\tYes");
    EXPECT_EQ(fields(r, no), "404\t129\t5\t15\tNo");
    // While the field was edited it was drawn in the edit colours, 14 on 1.
    bool edit_colours = false;
    for (int i = before; i < edited; i++)
        edit_colours |= r.log[i].rfind("68\t36\t14\t1\t", 0) == 0;
    EXPECT_TRUE(edit_colours);
}

TEST(MenuEndToEnd, NoAnswersAndEscLeavesTheValue) {
    const DemoRun r = run_demo(e2e_dir(),
                           "key d\n"
                           "until Level : 20\n"
                           "key Enter\n"           // edit the first row
                           "key Ctrl+K\n"
                           "type 99\n"
                           "key Esc\n"             // cancelled
                           "key Down\n"
                           "key Enter\n"
                           "until (Y/N)\n"
                           "key n\n"
                           "until State level 20 stored -1\n"
                           "key Ctrl+C\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(find_text(r, "Level : 99  "), -1);
    EXPECT_GE(find_text(r, "State level 20 stored -1", find_text(r, "Store the level?")), 0);
}

}  // namespace
