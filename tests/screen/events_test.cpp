/*
 * Tests the layer that turns messages from an in-memory window queue into integer key and mouse
 * codes. Key-downs and characters are translated into codes, and a newer code replaces the pending
 * one. get_event consumes the pending code, while poll_event only looks at it. ^C, a window close
 * or request_quit sets a quit flag, and once it is set later waits return KEY_QUIT at once. Each
 * test starts with reset event and canvas state, an open canvas and the queue installed as message
 * source, and TearDown detaches the source before resetting again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/fifo_source.h"

namespace {

class EventsTest : public ::testing::Test {
protected:
    // The resets come before canvas_open and the queue install, so no pending code or pixel from
    // an earlier test survives into this one.
    void SetUp() override {
        events_reset_for_test();
        canvas_reset_for_test();
        canvas_open();
        fifo_source_install();
    }
    void TearDown() override {
        // The message source is detached first, so nothing after this test can read this test's
        // queue.
        set_message_source(nullptr);
        events_reset_for_test();
        canvas_reset_for_test();
    }
};

// Pumps everything queued (and what translation posts) through poll_event, as a test loop would,
// and gives the code left pending.
int pending_after_polls() {
    // A poll reads a further message only while nothing is pending (see PollEventDoesNotConsume).
    // The loop therefore stops advancing once a code appears and returns that code. Eight rounds
    // cover a key-down plus whatever its translation posts.
    for (int i = 0; i < 8; i++) poll_event();
    return pending_event();
}

struct KeyCase {
    const char* what;
    int scan, vkey, ctrl, shift;
    int code;                                 // pending afterwards, 0 = no event
};

// Each case gets its own reset and queue, so a code left pending by one case cannot answer for the
// next. The Ctrl+Shift rows show that Control wins when both modifiers are held.
TEST_F(EventsTest, KeyDownsGiveTheirCodesControlBeforeShift) {
    // Control with a letter yields that letter's control character, its place in the alphabet (A
    // gives 1, W 23, Z 26), and Shift does not change it. Control with a digit yields nothing, and
    // so does F11.
    const KeyCase cases[] = {
        {"Left", SCAN_LEFT, VKEY_OTHER, 0, 0, KEY_LEFT},
        {"Shift+Left", SCAN_LEFT, VKEY_OTHER, 0, 1, 52},
        {"Ctrl+Left", SCAN_LEFT, VKEY_OTHER, 1, 0, 2163},
        {"Ctrl+Shift+Left", SCAN_LEFT, VKEY_OTHER, 1, 1, 2163},
        {"Shift+Right", SCAN_RIGHT, VKEY_OTHER, 0, 1, 54},
        {"Ctrl+Right", SCAN_RIGHT, VKEY_OTHER, 1, 0, KEY_CTRL_RIGHT},
        {"Home", SCAN_HOME, VKEY_OTHER, 0, 0, 2119},
        {"Ctrl+Home", SCAN_HOME, VKEY_OTHER, 1, 0, 2167},
        {"Shift+Home", SCAN_HOME, VKEY_OTHER, 0, 1, 2119},
        {"Ctrl+End", SCAN_END, VKEY_OTHER, 1, 0, 2165},
        {"Ctrl+Up", SCAN_UP, VKEY_OTHER, 1, 0, KEY_UP},
        {"PgDn", SCAN_PGDN, VKEY_OTHER, 0, 0, KEY_PGDN},
        {"Ins", SCAN_INS, VKEY_OTHER, 0, 0, 2130},
        {"Del", SCAN_DEL, VKEY_OTHER, 0, 0, 2131},
        {"F1", SCAN_F1, VKEY_OTHER, 0, 0, 2107},
        {"Ctrl+F10", SCAN_F10, VKEY_OTHER, 1, 0, 2116},
        {"Tab", SCAN_TAB, VKEY_TAB, 0, 0, 9},
        {"Shift+Tab", SCAN_TAB, VKEY_TAB, 0, 1, KEY_SHIFT_TAB},
        {"Enter", SCAN_ENTER, VKEY_RETURN, 0, 0, 13},
        {"Esc", SCAN_ESC, VKEY_ESCAPE, 0, 0, 27},
        {"Backspace", SCAN_BACKSPACE, VKEY_BACK, 0, 0, 8},
        {"Ctrl+A", 0x1E, 'A', 1, 0, 1},
        {"Ctrl+Shift+W", 0x11, 'W', 1, 1, 23},
        {"Ctrl+Z", 0x2C, 'Z', 1, 0, 26},
        {"plain A (its character comes as text)", 0x1E, 'A', 0, 0, 0},
        {"F11 (no code)", 0x57, VKEY_OTHER, 0, 0, 0},
        {"Ctrl+1 (no code)", 0x02, '1', 1, 0, 0},
    };
    for (const KeyCase& c : cases) {
        events_reset_for_test();
        fifo_source_install();
        fifo_push_key(c.scan, c.vkey, c.ctrl, c.shift);
        EXPECT_EQ(pending_after_polls(), c.code) << c.what;
    }
}

// Shift is taken from the most recent key-down, not from the character message. The same Tab
// character is KEY_SHIFT_TAB after a Shift key-down and 9 after a key-down without Shift.
TEST_F(EventsTest, ShiftOfTheLastKeyDownTurnsTabIntoShiftTab) {
    fifo_push_key(0x2A, VKEY_OTHER, 0, 1);     // Shift itself goes down
    fifo_push_char(9);                          // then a Tab character arrives
    EXPECT_EQ(get_event(), KEY_SHIFT_TAB);
    fifo_push_key(0x1E, 'A', 0, 0);             // a key-down without Shift
    fifo_push_char(9);
    EXPECT_EQ(get_event(), 9);
}

// pump_message reads one message and overwrites the pending code instead of queueing it, so 'a' is
// lost once 'b' arrives. get_event then takes 'b' and leaves nothing pending.
TEST_F(EventsTest, NewKeyReplacesThePendingOne) {
    fifo_push_char('a');
    fifo_push_char('b');
    pump_message();
    EXPECT_EQ(pending_event(), 'a');
    pump_message();
    EXPECT_EQ(pending_event(), 'b');
    EXPECT_EQ(get_event(), 'b');
    EXPECT_EQ(pending_event(), 0);
}

// Codes pushed as ready-made events pass through unchanged and in order, mouse codes and 27
// included, and none of them sets the quit flag.
TEST_F(EventsTest, GetEventTakesQueuedInputInOrder) {
    const int codes[] = {'x', KEY_DOWN, 13, KEY_SHIFT_TAB, KEY_CTRL_HOME, MOUSE_RIGHT, 27};
    for (int c : codes) fifo_push_event(c);
    for (int c : codes) EXPECT_EQ(get_event(), c);
    EXPECT_EQ(quit_requested(), 0);
}

// Control with C becomes KEY_QUIT and sets the flag. From then on get_event returns KEY_QUIT
// without touching the queue, so the 'x' pushed after it is still the one message left.
TEST_F(EventsTest, ControlCQuitsAndLaterWaitsReturnAtOnce) {
    fifo_push_key(0x2E, 'C', 1, 0);
    fifo_push_char('x');
    EXPECT_EQ(get_event(), KEY_QUIT);
    EXPECT_NE(quit_requested(), 0);
    const int queued = fifo_count();
    EXPECT_EQ(get_event(), KEY_QUIT);             // no waiting, nothing more read
    EXPECT_EQ(fifo_count(), queued);
    EXPECT_EQ(queued, 1);
}

// A close message quits the same way as ^C. clear_quit and request_quit reset and set that same
// flag directly.
TEST_F(EventsTest, ClosingTheWindowQuits) {
    fifo_push_close();
    fifo_push_char('x');
    EXPECT_EQ(get_event(), KEY_QUIT);
    EXPECT_NE(quit_requested(), 0);
    EXPECT_EQ(get_event(), KEY_QUIT);
    clear_quit();
    EXPECT_EQ(quit_requested(), 0);
    request_quit();
    EXPECT_NE(quit_requested(), 0);
}

// With an empty queue poll_event returns 0 without waiting. While a code is pending it returns it
// again without reading on.
TEST_F(EventsTest, PollEventDoesNotConsume) {
    EXPECT_EQ(poll_event(), 0);                   // nothing queued: no wait, no event
    fifo_push_char('x');
    fifo_push_char('y');
    EXPECT_EQ(poll_event(), 'x');
    EXPECT_EQ(poll_event(), 'x');
    EXPECT_EQ(fifo_count(), 1);                   // the second poll read no further message
    EXPECT_EQ(get_event(), 'x');
    EXPECT_EQ(get_event(), 'y');
}

// post_event writes the pending code directly, and posting 0 empties it.
TEST_F(EventsTest, PostEventSetsAndClearsThePendingCode) {
    post_event(KEY_F9);
    EXPECT_EQ(pending_event(), KEY_F9);
    EXPECT_EQ(poll_event(), KEY_F9);
    post_event(0);
    EXPECT_EQ(pending_event(), 0);
    post_event('q');
    EXPECT_EQ(get_event(), 'q');
}

// The click's own coordinates are ignored, and mouse_position reports the last move. A move to x =
// -1 reads back as 65535, its low 16 bits taken unsigned.
TEST_F(EventsTest, ClickReportsThePositionOfTheLastMouseMove) {
    fifo_push_move(10, 20);
    WinMessage click = {};
    click.type = WMSG_LBUTTONDOWN;
    click.x = 99;
    click.y = 98;
    fifo_push(click);
    EXPECT_EQ(get_event(), MOUSE_LEFT);
    int x, y;
    mouse_position(&x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    fifo_push_move(-1, 5);                         // left of the window: an unsigned 16-bit half
    fifo_push_button(1);
    EXPECT_EQ(get_event(), MOUSE_RIGHT);
    mouse_position(&x, &y);
    EXPECT_EQ(x, 65535);
    EXPECT_EQ(y, 5);
}

std::vector<int> g_hook_saw;
// Records every code it is called with and swallows F1 by posting 0, so F1 never comes out of
// get_event.
int hook_eats_f1(int code) {
    g_hook_saw.push_back(code);
    if (code == KEY_F1) post_event(0);
    return 0;
}

// The hook is called for each message a wait reads, with the code it produced: 0 for the mouse
// move. A code the hook clears is not returned, and the wait reads on to 'a'.
TEST_F(EventsTest, HookSeesEveryMessageAndMayTakeTheCode) {
    g_hook_saw.clear();
    set_event_hook(hook_eats_f1);
    fifo_push_event(KEY_F1);
    fifo_push_move(1, 1);
    fifo_push_char('a');
    EXPECT_EQ(get_event(), 'a');
    EXPECT_EQ(g_hook_saw, (std::vector<int>{KEY_F1, 0, 'a'}));
    fifo_push_key(0x2E, 'C', 1, 0);                // ^C: the key-down, then the character
    EXPECT_EQ(get_event(), KEY_QUIT);
    EXPECT_EQ(g_hook_saw.size(), 4u);              // the key-down reached it, the ^C did not
    set_event_hook(nullptr);
}

// Waiting for input first flushes pending lines into the pixel buffer and updates the window, and
// poll_event does the flush too. Pixels are indexed y × 640 + x.
TEST_F(EventsTest, WaitingFlushesLinesAndUpdatesTheWindow) {
    draw_line(5, 5, 50, 5, 12);
    fifo_push_char('k');
    const int before = fifo_updates();
    EXPECT_EQ(get_event(), 'k');
    EXPECT_GT(fifo_updates(), before);
    EXPECT_EQ(canvas_pixels()[5 * 640 + 50], 12);  // read raw: get_pixel would flush by itself
    draw_line(5, 6, 50, 6, 12);
    poll_event();
    EXPECT_EQ(canvas_pixels()[6 * 640 + 50], 12);
}

// With no source, get_event gives KEY_QUIT instead of blocking, and poll_event gives 0.
TEST_F(EventsTest, WithoutAnyMessageSourceGetEventDoesNotHang) {
    set_message_source(nullptr);
    EXPECT_EQ(get_event(), KEY_QUIT);
    EXPECT_EQ(poll_event(), 0);
}

// translate_message produces a character only from a Control key-down. A plain Q key-down gives
// nothing, Ctrl+Q gives 17, and a character message is not translated again.
TEST_F(EventsTest, TranslationMakesCharactersOnlyFromTheirKeys) {
    WinMessage down = {};
    down.type = WMSG_KEYDOWN;
    WinMessage out;
    down.key = 'Q';
    EXPECT_EQ(translate_message(down, &out), 0);
    down.ctrl = 1;
    ASSERT_EQ(translate_message(down, &out), 1);
    EXPECT_EQ(out.type, WMSG_CHAR);
    EXPECT_EQ(out.key, 17);
    WinMessage ch = {};
    ch.type = WMSG_CHAR;
    ch.key = 'a';
    EXPECT_EQ(translate_message(ch, &out), 0);
}

}  // namespace
