// screen/events.cpp -- the window procedure, the key translation and the waiting routines.
// Windows turned key-downs into character messages and posted them back to the queue; the same
// happens here with a small queue of posted messages that is read before the message source.
#include "screen/events.h"

#include <cstdint>

#include "screen/canvas.h"

namespace {

// Keys that give an event from their key-down message. Control is tested before Shift, so
// Control+Shift+Left is Control+Left.
struct ExtendedKey {
    int scan;                             // PC scan code
    int plain, with_ctrl, with_shift;     // event codes
};
constexpr ExtendedKey kExtendedKeys[] = {
    {SCAN_HOME, KEY_HOME, KEY_CTRL_HOME, KEY_HOME},
    {SCAN_UP, KEY_UP, KEY_UP, KEY_UP},
    {SCAN_PGUP, KEY_PGUP, KEY_PGUP, KEY_PGUP},
    {SCAN_LEFT, KEY_LEFT, KEY_CTRL_LEFT, '4'},
    {SCAN_RIGHT, KEY_RIGHT, KEY_CTRL_RIGHT, '6'},
    {SCAN_END, KEY_END, KEY_CTRL_END, KEY_END},
    {SCAN_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN},
    {SCAN_PGDN, KEY_PGDN, KEY_PGDN, KEY_PGDN},
    {SCAN_INS, KEY_INS, KEY_INS, KEY_INS},
    {SCAN_DEL, KEY_DEL, KEY_DEL, KEY_DEL},
    {SCAN_F1 + 0, KEY_F1, KEY_F1, KEY_F1},
    {SCAN_F1 + 1, KEY_F2, KEY_F2, KEY_F2},
    {SCAN_F1 + 2, KEY_F3, KEY_F3, KEY_F3},
    {SCAN_F1 + 3, KEY_F4, KEY_F4, KEY_F4},
    {SCAN_F1 + 4, KEY_F5, KEY_F5, KEY_F5},
    {SCAN_F1 + 5, KEY_F6, KEY_F6, KEY_F6},
    {SCAN_F1 + 6, KEY_F7, KEY_F7, KEY_F7},
    {SCAN_F1 + 7, KEY_F8, KEY_F8, KEY_F8},
    {SCAN_F1 + 8, KEY_F9, KEY_F9, KEY_F9},
    {SCAN_F1 + 9, KEY_F10, KEY_F10, KEY_F10},
};
static_assert(sizeof kExtendedKeys / sizeof kExtendedKeys[0] == 20, "10 cursor keys and F1..F10");
static_assert(SCAN_F1 + 9 == SCAN_F10, "F keys are consecutive");

constexpr int POSTED_MAX = 64;            // messages posted by translation and destroy

struct EventState {
    int pending;                          // event code, 0 = none
    int quit;                             // nonzero once quit was requested
    int mouse_x, mouse_y;                 // pixels, last mouse move
    int ctrl, shift;                      // modifiers at the last key-down
    EventHook hook;
    const MessageSource* source;
    WinMessage posted[POSTED_MAX];        // ring of posted messages
    int posted_head, posted_count;
};

EventState g_events = {};

void post_message(const WinMessage& msg) {
    EventState& e = g_events;
    if (e.posted_count == POSTED_MAX) return;   // cannot happen with one message per pump
    e.posted[(e.posted_head + e.posted_count) % POSTED_MAX] = msg;
    e.posted_count++;
}

int message_waiting(int timeout_ms) {
    if (g_events.posted_count > 0) return 1;
    return g_events.source && g_events.source->wait ? g_events.source->wait(timeout_ms) : 0;
}

void update_window() {
    if (g_events.source && g_events.source->update) g_events.source->update();
}

}  // namespace

void set_message_source(const MessageSource* source) { g_events.source = source; }

int translate_message(const WinMessage& msg, WinMessage* out) {
    if (msg.type != WMSG_KEYDOWN) return 0;
    int ch = 0;
    if (msg.key == VKEY_RETURN || msg.key == VKEY_ESCAPE || msg.key == VKEY_TAB || msg.key == VKEY_BACK)
        ch = msg.key;
    else if (msg.ctrl && msg.key >= 'A' && msg.key <= 'Z')
        ch = msg.key - 'A' + 1;
    if (ch == 0) return 0;
    *out = WinMessage{};
    out->type = WMSG_CHAR;
    out->key = ch;
    return 1;
}

void window_proc(const WinMessage& msg) {
    EventState& e = g_events;
    switch (msg.type) {
    case WMSG_DESTROY: {
        e.pending = KEY_QUIT;
        e.quit = 1;
        WinMessage quit = {};
        quit.type = WMSG_QUIT;
        post_message(quit);
        break;
    }
    case WMSG_SIZE:
        if (e.source && e.source->keep_size) e.source->keep_size();
        break;
    case WMSG_PAINT:
        update_window();
        break;
    case WMSG_KEYDOWN:
        e.ctrl = msg.ctrl ? 1 : 0;
        e.shift = msg.shift ? 1 : 0;
        for (const ExtendedKey& k : kExtendedKeys) {
            if (k.scan != msg.scan) continue;
            e.pending = e.ctrl ? k.with_ctrl : e.shift ? k.with_shift : k.plain;
            break;
        }
        break;
    case WMSG_CHAR: {
        int c = msg.key & 0xFF;
        if (c == 0) break;
        if (c == KEY_QUIT) e.quit = 1;
        if (c == 9 && e.shift) c = KEY_SHIFT_TAB;
        e.pending = c;
        break;
    }
    case WMSG_MOUSEMOVE:
        // The position word held two unsigned 16-bit halves; keep that, so a position left of
        // or above the window reads as a large number rather than a negative one.
        e.mouse_x = (uint16_t)msg.x;
        e.mouse_y = (uint16_t)msg.y;
        break;
    case WMSG_LBUTTONDOWN:
        e.pending = MOUSE_LEFT;
        break;
    case WMSG_RBUTTONDOWN:
        e.pending = MOUSE_RIGHT;
        break;
    default:
        break;
    }
}

void pump_message() {
    EventState& e = g_events;
    WinMessage msg = {};
    if (e.posted_count > 0) {
        msg = e.posted[e.posted_head];
        e.posted_head = (e.posted_head + 1) % POSTED_MAX;
        e.posted_count--;
    } else if (!e.source || !e.source->next || !e.source->next(&msg)) {
        // No window to read from: behave as a closed one, so no caller can wait forever.
        msg.type = WMSG_QUIT;
    }
    if (msg.type == WMSG_QUIT) {
        e.pending = KEY_QUIT;
    } else {
        WinMessage ch;
        if (translate_message(msg, &ch)) post_message(ch);
        window_proc(msg);
    }
    if (!e.quit && e.hook) e.hook(e.pending);
}

int get_event() {
    EventState& e = g_events;
    flush_lines();
    update_window();
    while (e.pending == 0) {
        if (e.quit) return KEY_QUIT;
        if (!e.source && e.posted_count == 0) return KEY_QUIT;
        // A short wait keeps an idle program from spinning; the order of checks is unchanged.
        if (message_waiting(10)) pump_message();
    }
    const int code = e.pending;
    e.pending = 0;
    return code;
}

int poll_event() {
    flush_lines();
    update_window();
    if (g_events.pending == 0 && message_waiting(0)) pump_message();
    return g_events.pending;
}

void post_event(int code) { g_events.pending = code; }
int pending_event() { return g_events.pending; }

void mouse_position(int* x, int* y) {
    *x = g_events.mouse_x;
    *y = g_events.mouse_y;
}

int quit_requested() { return g_events.quit; }
void request_quit() { g_events.quit = 1; }
void clear_quit() { g_events.quit = 0; }
void set_event_hook(EventHook fn) { g_events.hook = fn; }

void events_reset_for_test() { g_events = EventState{}; }
