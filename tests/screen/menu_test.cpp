// The menu bar and the running of forms, driven from the in-memory event source.
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

// What the actions of the test tables saw, in order.
struct Trace {
    std::vector<std::string> calls;      // names of the actions run
    std::vector<int> next_x, next_y;     // menu_next_x / menu_next_y inside bar actions
    std::vector<int> deferred;           // results handed to the deferred action
    int depth_in_deferred = -1;          // menu_depth when the deferred action ran
    int windows_in_deferred = -1;        // window_depth when it ran
    int depth_in_action = -1;
};
// Global because the bar and row actions are plain functions without a context argument; each
// fixture's SetUp clears it.
Trace g_trace;

// ---- bar fixtures ----------------------------------------------------------------------------

int command_row(void*&) { return 0; }
// Three one-row pull-down forms, one per bar entry. Each list ends with a row whose label is null,
// as every form in these tests does.
MenuItem g_pull[3][2] = {
    {{"&One", nullptr, 0, 0, 0, 1, command_row}, {nullptr, nullptr, 0, 0, 0, 0, nullptr}},
    {{"&Two", nullptr, 0, 0, 0, 1, command_row}, {nullptr, nullptr, 0, 0, 0, 0, nullptr}},
    {{"T&hree", nullptr, 0, 0, 0, 1, command_row}, {nullptr, nullptr, 0, 0, 0, 0, nullptr}},
};

// Bar action for entry i. It records where the next menu would open, then opens pull-down i there
// and returns menu_open's result.
int open_pull(int i) {
    g_trace.calls.push_back("bar" + std::to_string(i));
    g_trace.next_x.push_back(menu_next_x());
    g_trace.next_y.push_back(menu_next_y());
    return menu_open(menu_next_x(), menu_next_y(), g_pull[i]);
}

// Bar action that only records which entry was chosen and opens nothing.
int note_only(int i) {
    g_trace.calls.push_back("bar" + std::to_string(i));
    return 0;
}

// Both bars end with a null label. With "&Options" the longest label, each entry is 72 pixels
// wide.
const BarItem kPullBar[] = {{"&File", open_pull}, {"&Info", open_pull}, {"&Options", open_pull},
                            {nullptr, nullptr}};
const BarItem kNoteBar[] = {{"&File", note_only}, {"&Info", note_only}, {"&Options", note_only},
                            {nullptr, nullptr}};

class MenuBarTest : public UiTest {
protected:
    // The trace is cleared after the base setup, so each test sees only its own calls.
    void SetUp() override {
        UiTest::SetUp();
        g_trace = Trace{};
    }
};

// menu_bar_draw returns the number of entries and fills in each one's hot key: the character after
// '&', with its case kept as written.
TEST_F(MenuBarTest, LayoutHotKeysAndItemWidth) {
    const BarItem bar[] = {{"&File", nullptr}, {"Te&st", nullptr}, {"Plain", nullptr},
                           {"&Options", nullptr}, {nullptr, nullptr}};
    menu_bar_set(bar);
    int hot[MENU_BAR_MAX];
    EXPECT_EQ(menu_bar_draw(hot), 4);
    // Hot keys are the letters as written; a label without "&" has none.
    EXPECT_EQ(hot[0], 'F');
    EXPECT_EQ(hot[1], 's');
    EXPECT_EQ(hot[2], 0);
    EXPECT_EQ(hot[3], 'O');
    // Longest label "&Options" is 8 characters: 8 x 8 + 8 = 72 pixels, narrower than 640 / 4.
    EXPECT_EQ(menu_bar_item_width(), 72);
    // Entry i starts at i times the item width, and its text starts 4 pixels further in.
    EXPECT_EQ(menu_bar_x(3), 216);
    EXPECT_EQ(last_text_with("File")->x, 4);
    EXPECT_EQ(last_text_with("Options")->x, 216 + 4);
    // Entry 0 is highlighted (15 on 2), the others are plain (0 on 15).
    EXPECT_EQ(last_text_with("File")->bg, colour_scheme.high_bg);
    EXPECT_EQ(last_text_with("Test")->bg, colour_scheme.normal_bg);
    // "Te&st": the underline sits under the third character, in the foreground colour.
    const int ux = 72 + 4 + 2 * 8;
    // Sampled one pixel below the text offset line, inside the cell of the underlined character.
    EXPECT_EQ(get_pixel(ux + 1, screen_metrics.text_offset + 1), colour_scheme.normal_fg);

    // Clearing paints the bar row back to the background colour.
    menu_bar_clear();
    EXPECT_EQ(get_pixel(0, 0), colour_scheme.background);
    // y equal to row_height is still the bar row's last line, and x 288 lies just past the four
    // entries.
    EXPECT_EQ(get_pixel(4 * 72, screen_metrics.row_height), colour_scheme.background);
}

// The label-based width, 15 × 8 + 8 = 128, is wider than 640 pixels shared among the entries
// drawn. So the shared width is used instead, and any entries past MENU_BAR_MAX are dropped.
TEST_F(MenuBarTest, ManyEntriesShareTheScreenWidth) {
    BarItem bar[MENU_BAR_MAX + 2];
    for (int i = 0; i < MENU_BAR_MAX + 1; i++) bar[i] = {"&Something long", nullptr};
    bar[MENU_BAR_MAX + 1] = {nullptr, nullptr};
    menu_bar_set(bar);
    EXPECT_EQ(menu_bar_draw(nullptr), MENU_BAR_MAX);           // at most 32 are used
    EXPECT_EQ(menu_bar_item_width(), 640 / MENU_BAR_MAX);
}

// Before any bar menu opens, the next menu goes at MENU_NEXT_X_DEFAULT, just below the bar row.
// Opening entry 2's pull-down moves x to that entry's left edge, 144, and x keeps that value after
// the pull-down closes.
TEST_F(MenuBarTest, NextXIs320BeforeAnyBarMenuThenTheMenusX) {
    EXPECT_EQ(menu_next_x(), MENU_NEXT_X_DEFAULT);
    EXPECT_EQ(menu_next_y(), screen_metrics.row_height);
    menu_bar_set(kPullBar);
    keys({'o', 27});                                           // lower case hot key works
    menu_bar_run();
    ASSERT_EQ(g_trace.calls, (std::vector<std::string>{"bar2"}));
    EXPECT_EQ(g_trace.next_x[0], 2 * 72);
    EXPECT_EQ(g_trace.next_y[0], screen_metrics.row_height);
    EXPECT_EQ(menu_next_x(), 2 * 72);
}

struct BarKeysCase {
    const char* what;
    std::vector<int> codes;
    std::vector<std::string> opened;
};

// Left or Right inside an open pull-down closes it and opens the neighbouring entry, wrapping at
// both ends. Once Esc has closed it, arrows on the bar only move the highlight, and Down or Enter
// opens the highlighted entry.
TEST_F(MenuBarTest, ArrowKeysInAPullDownOpenTheNeighbourWithWrapAround) {
    const BarKeysCase cases[] = {
        {"Right in the last opens the first", {'O', KEY_RIGHT, 27}, {"bar2", "bar0"}},
        {"Left in the first opens the last", {'F', KEY_LEFT, 27}, {"bar0", "bar2"}},
        {"Right twice walks on", {'F', KEY_RIGHT, KEY_RIGHT, 27}, {"bar0", "bar1", "bar2"}},
        {"Esc closes, then Right only moves the highlight", {'F', 27, KEY_RIGHT}, {"bar0"}},
        {"Down opens the highlighted entry", {KEY_RIGHT, KEY_DOWN, 27}, {"bar1"}},
        {"Enter opens it too", {KEY_LEFT, 13, 27}, {"bar2"}},
    };
    for (const BarKeysCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_trace = Trace{};
        events_reset_for_test();
        fifo_source_install();
        // The menu state is reset too, so each case starts with entry 0 highlighted and the
        // previous case's highlight is gone.
        menu_reset_for_test();
        menu_bar_set(kPullBar);
        keys(c.codes);
        menu_bar_run();
        EXPECT_EQ(g_trace.calls, c.opened);
    }
}

TEST_F(MenuBarTest, ClickOnTheBarRowUsesXPlusOneOverTheWidth) {
    menu_bar_set(kNoteBar);
    const int w = 72, rh = screen_metrics.row_height;
    click(w - 1, 5);                   // (71 + 1) / 72 = 1: the second entry
    click(3 * w - 1, 5);               // index 3: beyond the last entry, nothing
    click(500, 5);                     // far right of the entries, nothing
    click(10, rh + 1);                 // below the bar row, nothing
    click(10, rh);                     // the bar row's last line: the first entry
    menu_bar_run();
    // Only the first and last clicks hit entries. The last click also leaves its entry, 0,
    // highlighted.
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"bar1", "bar0"}));
    EXPECT_EQ(menu_bar_highlighted(), 0);
}

int g_stop_calls = 0;
// Counts its calls and asks the bar loop to end after this action, so the second N stays in the
// queue.
int stop_action(int) {
    g_stop_calls++;
    menu_bar_stop();
    return 0;
}

// Screen printer that only records that it was called.
void count_print() { g_trace.calls.push_back("print"); }

// menu_bar_stop ends the loop after the current action. ^C ends it with the quit flag set, and a
// loop started while the flag is set returns without running anything.
TEST_F(MenuBarTest, StopQuitAndControlCEndTheLoop) {
    const BarItem bar[] = {{"&New", stop_action}, {nullptr, nullptr}};
    menu_bar_set(bar);
    keys({'N', 'N'});
    menu_bar_run();
    EXPECT_EQ(g_stop_calls, 1);
    EXPECT_EQ(fifo_count(), 1);                  // the second N was never read
    EXPECT_FALSE(quit_requested());

    fifo_source_install();
    keys({3, 'N'});                              // ^C ends it before the N
    menu_bar_run();
    EXPECT_EQ(g_stop_calls, 1);
    EXPECT_TRUE(quit_requested());
    menu_bar_run();                              // quit already set: returns at once
    EXPECT_EQ(g_stop_calls, 1);
}

// ^P (16) and ^W (23) each call the installed screen printer. Without one installed they do
// nothing, and no bar action runs either.
TEST_F(MenuBarTest, ControlPAndControlWGoToTheScreenPrinter) {
    menu_bar_set(kNoteBar);
    keys({16, 23});
    menu_bar_run();                              // no printer installed yet: nothing happens
    EXPECT_TRUE(g_trace.calls.empty());

    events_reset_for_test();
    fifo_source_install();
    menu_set_print_screen(count_print);
    keys({16, 23});
    menu_bar_run();
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"print", "print"}));
}

// With no entries the loop still reads and ignores characters, arrows and clicks until ^C, and
// leaves the queue empty.
TEST_F(MenuBarTest, EmptyBarStillWaitsForControlC) {
    const BarItem none[] = {{nullptr, nullptr}};
    menu_bar_set(none);
    EXPECT_EQ(menu_bar_draw(nullptr), 0);
    keys({'x', KEY_RIGHT, MOUSE_LEFT, 3});
    menu_bar_run();
    EXPECT_TRUE(quit_requested());
    EXPECT_EQ(fifo_count(), 0);
}

// ---- forms -----------------------------------------------------------------------------------

int act_a(void*&) { g_trace.calls.push_back("A"); return 0; }
int act_b(void*&) { g_trace.calls.push_back("B"); return 0; }
int act_c(void*&) { g_trace.calls.push_back("C"); return 0; }
// Returns a key code, which the form handles as its next key: here it moves down a row.
int act_down(void*&) { g_trace.calls.push_back("down"); return KEY_DOWN; }

// Records the result it is given and the menu and window depth at the moment it runs. This shows
// whether the deferring form had already closed.
void deferred_fn(int result) {
    g_trace.deferred.push_back(result);
    g_trace.depth_in_deferred = menu_depth();
    g_trace.windows_in_deferred = window_depth();
}
// Registers deferred_fn and returns 27, which closes this form as Esc would.
int act_defer_close(void*&) {
    g_trace.calls.push_back("defer");
    g_trace.depth_in_action = menu_depth();
    menu_defer(deferred_fn);
    return 27;
}
// Registering null replaces the earlier registration, so nothing runs when the form closes.
int act_defer_cancel(void*&) {
    menu_defer(deferred_fn);
    menu_defer(nullptr);
    return 27;
}

class FormTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        g_trace = Trace{};
    }
};

// The action runs inside the form at depth 1. Returning 27 closes the form, and only then does the
// deferred action run, receiving 0, the same value menu_open returns. The queued 'S' stays unread
// because the form ended first.
TEST_F(FormTest, ActionReturning27ClosesItsFormThenRunsWhatItDeferred) {
    MenuItem form[] = {{"&Stay", nullptr, 0, 0, 0, 1, act_a},
                       {"&Go", nullptr, 0, 0, 0, 1, act_defer_close},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    keys({'G', 'S'});
    EXPECT_EQ(menu_open(0, 13, form), 0);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"defer"}));
    EXPECT_EQ(g_trace.depth_in_action, 1);
    EXPECT_EQ(g_trace.deferred, (std::vector<int>{0}));
    EXPECT_EQ(g_trace.depth_in_deferred, 0);       // the form was closed ...
    EXPECT_EQ(g_trace.windows_in_deferred, 0);     // ... and its screen area given back
    EXPECT_EQ(fifo_count(), 1);                    // the S was not read by the closed form

    // A registration cancelled with null runs nothing.
    g_trace = Trace{};
    MenuItem cancel[] = {{"&Go", nullptr, 0, 0, 0, 1, act_defer_cancel},
                         {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    fifo_source_install();
    keys({'G'});
    EXPECT_EQ(menu_open(0, 13, cancel), 0);
    EXPECT_TRUE(g_trace.deferred.empty());
}

MenuItem g_inner[] = {{"&Go", nullptr, 0, 0, 0, 1, act_defer_close},
                      {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
// Opens the inner form where the outer form leaves room for the next menu, recording that y.
int open_inner(void*&) {
    g_trace.next_y.push_back(menu_next_y());
    return menu_open(menu_next_x(), menu_next_y(), g_inner);
}

// The deferred action runs when the inner form closes, while the outer form is still open at depth
// 1. The outer form then reads 'O', runs Alpha, and closes on Esc, after which every depth and the
// next y are back to their start.
TEST_F(FormTest, DeferredActionRunsWhenTheInnermostFormCloses) {
    MenuItem outer[] = {{"&Sub", nullptr, 0, 0, 0, 1, open_inner},
                        {"&Other", nullptr, 0, 0, 0, 1, act_a},
                        {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    keys({'S', 'G', 'O', 27});
    EXPECT_EQ(menu_open(100, 40, outer), 0);
    // The inner form opened under the outer one: top 40 + 2 rows + 1.
    ASSERT_EQ(g_trace.next_y.size(), 1u);
    EXPECT_EQ(g_trace.next_y[0], 40 + 2 * screen_metrics.row_height + 1);
    EXPECT_EQ(g_trace.depth_in_action, 2);
    EXPECT_EQ(g_trace.deferred, (std::vector<int>{0}));
    EXPECT_EQ(g_trace.depth_in_deferred, 1);       // the outer form is still open
    EXPECT_EQ(g_trace.windows_in_deferred, 1);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"defer", "A"}));
    EXPECT_EQ(menu_depth(), 0);
    EXPECT_EQ(window_depth(), 0);
    EXPECT_EQ(menu_next_y(), screen_metrics.row_height);
}

struct RowKeysCase {
    const char* what;
    std::vector<int> codes;
    std::vector<std::string> ran;
};

// Beta is disabled: it has 0 where the other rows have 1. Its hot key, arrows, Tab and clicks
// never select it, and moving up or down wraps at both ends. Lower-case hot keys select and run
// rows. The form opens at y 50, so y 50 + row_height + 5 falls in Beta's row.
TEST_F(FormTest, DisabledRowsAreSkippedAndTheirHotKeysDoNothing) {
    MenuItem form[] = {{"&Alpha", nullptr, 0, 0, 0, 1, act_a},
                       {"&Beta", nullptr, 0, 0, 0, 0, act_b},
                       {"&Gamma", nullptr, 0, 0, 0, 1, act_c},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    const RowKeysCase cases[] = {
        {"hot key of a disabled row", {'B', 13}, {"A"}},
        {"Down skips it", {KEY_DOWN, 13}, {"C"}},
        {"Tab skips it", {9, 13}, {"C"}},
        {"Down wraps from the last", {KEY_DOWN, KEY_DOWN, 13}, {"A"}},
        {"Up wraps from the first", {KEY_UP, 13}, {"C"}},
        {"Up skips it", {KEY_UP, KEY_UP, 13}, {"A"}},
        {"Shift+Tab skips it", {KEY_SHIFT_TAB, KEY_SHIFT_TAB, 13}, {"A"}},
        {"hot keys select and run", {'g', 'a'}, {"C", "A"}},
        {"a click on it does nothing", {}, {}},
    };
    for (const RowKeysCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_trace = Trace{};
        events_reset_for_test();
        fifo_source_install();
        keys(c.codes);
        // An empty code list marks the click case. Esc is queued in both branches so the form
        // always closes.
        if (c.codes.empty()) {
            click(20, 50 + screen_metrics.row_height + 5);   // on Beta
            keys({27});
        } else {
            keys({27});
        }
        EXPECT_EQ(menu_open(10, 50, form), 0);
        EXPECT_EQ(g_trace.calls, c.ran);
    }
}

TEST_F(FormTest, ActionResultIsTheNextKey) {
    MenuItem form[] = {{"&Next", nullptr, 0, 0, 0, 1, act_down},
                       {"&Alpha", nullptr, 0, 0, 0, 1, act_a},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    // The first Enter runs Next, whose KEY_DOWN return moves the cursor to Alpha, so the second
    // Enter runs Alpha.
    keys({13, 13, 27});                 // the first action moves the cursor down to Alpha
    EXPECT_EQ(menu_open(0, 20, form), 0);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"down", "A"}));
}

// A label without '&' uses its first character as the hot key and underlines it. So 'q' runs
// Quiet, and only the cell under 'Q' shows the underline colour.
TEST_F(FormTest, LabelWithoutAmpersandUsesItsFirstCharacter) {
    MenuItem form[] = {{"&Alpha", nullptr, 0, 0, 0, 1, act_a},
                       {"Quiet", nullptr, 0, 0, 0, 1, act_b},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    static int underline = -1, beside = -1;
    underline = beside = -1;
    // Look at the screen while the form waits for its first key.
    set_event_hook([](int) {
        // Samples only once, at the first wait, when the form has just been drawn.
        if (underline >= 0) return 0;
        // The second row's text starts 4 pixels in, and its text line is at top + row_height + 1 +
        // text_offset.
        const int tx = 4, ref = 30 + screen_metrics.row_height + 1 + screen_metrics.text_offset;
        underline = get_pixel(tx + 3, ref + 1);
        beside = get_pixel(tx + screen_metrics.char_width + 3, ref + 1);
        return 0;
    });
    keys({'q', 27});
    EXPECT_EQ(menu_open(0, 30, form), 0);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"B"}));
    EXPECT_EQ(underline, colour_scheme.normal_fg);   // under "Q"
    EXPECT_EQ(beside, colour_scheme.normal_bg);      // not under "u"
    EXPECT_NE(last_text_with("Quiet"), nullptr);
}

struct CloseCase {
    const char* what;
    std::vector<int> codes;
    int result;
};

// Esc and ^C close with 0, while Left and Right close and return the arrow for a bar to act on.
// Other keys are skipped. In every case the whole queue is read and the screen area is given back.
TEST_F(FormTest, WaysToCloseAndTheirResults) {
    MenuItem form[] = {{"&Alpha", nullptr, 0, 0, 0, 1, act_a}, {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    const CloseCase cases[] = {
        {"Esc", {27}, 0},
        {"Left", {KEY_LEFT}, KEY_LEFT},
        {"Right", {KEY_RIGHT}, KEY_RIGHT},
        {"^C", {3}, 0},
        {"other keys first", {'z', KEY_F5, KEY_PGDN, MOUSE_RIGHT, 27}, 0},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        events_reset_for_test();
        fifo_source_install();
        keys(c.codes);
        EXPECT_EQ(menu_open(0, 20, form), c.result);
        EXPECT_EQ(fifo_count(), 0);
        EXPECT_EQ(window_depth(), 0);
    }
    // Quit already set: 3 at once, nothing drawn.
    events_reset_for_test();
    fifo_source_install();
    request_quit();
    drawn_texts().clear();
    EXPECT_EQ(menu_open(0, 20, form), KEY_QUIT);
    EXPECT_TRUE(drawn_texts().empty());
}

// The area under the form is saved when it opens and restored when it closes, so the whole screen
// matches its snapshot afterwards. A click on the box's bottom line is inside the box but on no
// row, so it is ignored, and the click just outside the top-left corner closes the form.
TEST_F(FormTest, ClickOutsideClosesAndTheScreenComesBack) {
    MenuItem form[] = {{"&Alpha", nullptr, 0, 0, 0, 1, act_a},
                       {"&Beta", nullptr, 0, 0, 0, 1, act_b},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    fill_box(0, 0, 639, 479, 3);
    const std::vector<uint8_t> before = snapshot();
    const int rh = screen_metrics.row_height;
    click(60, 100 + rh + 3);            // inside, second row: selects and runs Beta
    click(60, 100 + 2 * rh + 1);        // the box's bottom line: inside, but no row
    click(59, 99);                      // just outside
    EXPECT_EQ(menu_open(60, 100, form), 0);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"B"}));
    EXPECT_EQ(fifo_count(), 0);
    EXPECT_EQ(snapshot(), before);
}

// The box is wide enough for the longest label plus value. Count needs 8 + 4 characters and Name 7
// + min(30, 24) = 31, so the right border sits at x = 8 + 8 × 32. The pixel after the border keeps
// the fill colour 3, and the bottom border lies one pixel below two rows.
TEST_F(FormTest, BoxSizeFollowsLabelsAndValueWidths) {
    char name[64] = "a name that is thirty chars ok";        // 30 characters, width 12
    int16_t n = 5;
    MenuItem form[] = {{"&Count :", &n, FIELD_INT16, 4, 0, 1, nullptr},      // 8 + 4
                       {"&Name :", name, FIELD_STRING, 12, 0, 1, nullptr},   // 7 + min(30, 24)
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    static int right_edge = -1, past_edge = -1, bottom_edge = -1;
    right_edge = past_edge = bottom_edge = -1;
    set_event_hook([](int) {
        if (right_edge >= 0) return 0;
        const int right = 8 + 8 * (31 + 1);
        right_edge = get_pixel(right, 40);
        past_edge = get_pixel(right + 1, 40);
        bottom_edge = get_pixel(20, 30 + 2 * screen_metrics.row_height + 1);
        return 0;
    });
    fill_box(0, 0, 639, 479, 3);
    keys({27});
    EXPECT_EQ(menu_open(8, 30, form), 0);
    EXPECT_EQ(right_edge, colour_scheme.border);
    EXPECT_EQ(past_edge, 3);
    EXPECT_EQ(bottom_edge, colour_scheme.border);
    // The value column starts label-length characters after the text start.
    const DrawnText* t = last_text_with("Count");
    ASSERT_NE(t, nullptr);
    // The value starts right after "Count : " and is padded to its width of 4.
    EXPECT_EQ(t->text, "Count : 5   ");
}

MenuChoice g_three = {2, {"One", "Two", "Three", nullptr}};
MenuChoice g_other = {0, {"No", "Yes", nullptr}};
// Tells the two choice rows apart by the value pointer the form passes to the action.
int choice_action(void*& value) {
    g_trace.calls.push_back(value == &g_three ? "three" : "other");
    return 0;
}

// A choice row advances its index and runs its action when activated by Enter, by its hot key or
// by a click on the row that is already current. A click on another row first makes that row
// current.
TEST_F(FormTest, ChoiceRowsAdvanceOnActivationAndOnClicksWhenCurrent) {
    MenuItem form[] = {{"&Level =", &g_three, FIELD_CHOICE, 6, 0, 1, choice_action},
                       {"&Mode =", &g_other, FIELD_CHOICE, 3, 0, 1, choice_action},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    // Reset because the choices are globals that would otherwise keep the indices left by an
    // earlier run.
    g_three.index = 2;
    g_other.index = 0;
    const int rh = screen_metrics.row_height;
    keys({13});                                  // Enter on the current row: 2 wraps to 0
    click(20, 50 + 3);                           // click on the current choice row: advances
    click(20, 50 + rh + 3);                      // click on another choice row: only selects it
    click(20, 50 + rh + 3);                      // now it is current: advances
    keys({'L'});                                 // hot key: selects and advances
    keys({27});
    EXPECT_EQ(menu_open(0, 50, form), 0);
    EXPECT_EQ(g_three.index, 2);                 // 2 -> 0 -> 1 -> 2
    EXPECT_EQ(g_other.index, 1);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"three", "three", "other", "other", "three"}));
    EXPECT_NE(last_text_with("Level = Three"), nullptr);
}

int16_t g_sweeps = 20;
// Raises a value below 1 to 1 and records the result; the form passes the edited row's value
// pointer.
int sweeps_at_least_one(void*& value) {
    int16_t* v = (int16_t*)value;
    if (*v < 1) *v = 1;
    g_trace.calls.push_back("sweeps=" + std::to_string(*v));
    return 0;
}

// Enter or the hot key S opens the editor on the row, and ^K then clears the shown number before
// typing. The action runs only after an accepted edit, so the cancelled 77 and 64 leave the
// corrected 1 in place.
TEST_F(FormTest, EditingARowRunsItsActionOnlyWhenAccepted) {
    MenuItem form[] = {{"&Sweeps per Set :", &g_sweeps, FIELD_INT16, 4, 0, 1, sweeps_at_least_one},
                       {"&Alpha", nullptr, 0, 0, 0, 1, act_a},
                       {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
    // Reset because g_sweeps is a global that would otherwise keep the 1 stored by an earlier run.
    g_sweeps = 20;
    keys({13, 11});
    type("0");
    keys({13});                                  // accepted: 0, corrected to 1 by the action
    keys({13, 11});
    type("77");
    keys({27});                                  // cancelled: no action, value stays
    keys({'S', 11});
    type("64");
    const int rh = screen_metrics.row_height;
    click(30, 40 + rh + 4);                      // a click outside the edited row cancels
    keys({27});
    EXPECT_EQ(menu_open(0, 40, form), 0);
    EXPECT_EQ(g_sweeps, 1);
    EXPECT_EQ(g_trace.calls, (std::vector<std::string>{"sweeps=1"}));
    EXPECT_EQ(fifo_count(), 0);
}

std::vector<int> g_depths;
MenuItem g_nest[] = {{"&Deeper", nullptr, 0, 0, 0, 1, nullptr}, {nullptr, nullptr, 0, 0, 0, 0, nullptr}};
// Records the depth at which each level's action runs, then opens one more level until 35 have
// been recorded.
int go_deeper(void*&) {
    g_depths.push_back(menu_depth());
    // Each level opens one pixel lower, so the recorded bottoms tell the levels apart.
    if (g_depths.size() < 35) menu_open(0, 20 + (int)g_depths.size(), g_nest);
    return 0;
}

// Depth counts up to 32 and then stays there. Deeper forms overwrite the innermost slot's bottom,
// so menu_next_y still follows the newest box. The hook records one value per key read: entries 0
// to 34 are the D keys, and entry 35 is the 35th form reading its first Esc.
TEST_F(FormTest, NestingPast32KeepsDepth32AndOverwritesItsBottom) {
    g_nest[0].action = go_deeper;
    g_depths.clear();
    static std::vector<int> next_y;
    next_y.clear();
    set_event_hook([](int) {
        next_y.push_back(menu_next_y());
        return 0;
    });
    // Each D opens the next level from inside an action, and each Esc closes the innermost form,
    // so all 35 codes of each kind are consumed.
    for (int i = 0; i < 35; i++) keys({'D'});
    for (int i = 0; i < 35; i++) keys({27});      // 35 forms are open at the end
    EXPECT_EQ(menu_open(0, 20, g_nest), 0);
    ASSERT_EQ(g_depths.size(), 35u);
    EXPECT_EQ(g_depths[0], 1);
    EXPECT_EQ(g_depths[31], 32);
    EXPECT_EQ(g_depths[34], 32);
    // While the 35th form waits, the innermost bottom is its own: top 20 + 34, one row + 1.
    ASSERT_GE(next_y.size(), 36u);
    EXPECT_EQ(next_y[35], 20 + 34 + screen_metrics.row_height + 1);
    EXPECT_EQ(menu_depth(), 0);
    EXPECT_EQ(window_depth(), 0);
    EXPECT_EQ(fifo_count(), 0);
}

}  // namespace
