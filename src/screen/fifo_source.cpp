// screen/fifo_source.cpp -- the in-memory message source.
#include "screen/fifo_source.h"

#include <deque>

namespace {

struct FifoSource {
    std::deque<WinMessage> queue;         // messages not yet taken
    int updates;                          // count of update requests
};

FifoSource g_fifo;

// An empty queue with a nonzero timeout queues a close, so get_event, which waits 10 ms, ends with
// code 3. A zero timeout, as from poll_event, only reports that nothing is waiting.
int fifo_wait(int timeout_ms) {
    if (g_fifo.queue.empty() && timeout_ms > 0) fifo_push_close();
    return g_fifo.queue.empty() ? 0 : 1;
}

// An empty queue gets a close first, so front() is never read from an empty deque and this always
// returns 1.
int fifo_next(WinMessage* msg) {
    if (g_fifo.queue.empty()) fifo_push_close();
    *msg = g_fifo.queue.front();
    g_fifo.queue.pop_front();
    return 1;
}

void fifo_update() { g_fifo.updates++; }
void fifo_keep_size() {}

const MessageSource kFifoSource = {fifo_wait, fifo_next, fifo_update, fifo_keep_size};

}  // namespace

// This clears anything queued earlier, so a test must push its messages after installing.
void fifo_source_install() {
    g_fifo.queue.clear();
    g_fifo.updates = 0;
    set_message_source(&kFifoSource);
}

void fifo_push(const WinMessage& msg) { g_fifo.queue.push_back(msg); }

void fifo_push_char(int ch) {
    WinMessage m = {};
    m.type = WMSG_CHAR;
    m.key = ch;
    fifo_push(m);
}

void fifo_push_key(int scan, int vkey, int ctrl, int shift) {
    WinMessage m = {};
    m.type = WMSG_KEYDOWN;
    m.scan = scan;
    m.key = vkey;
    m.ctrl = ctrl;
    m.shift = shift;
    fifo_push(m);
}

void fifo_push_move(int x, int y) {
    WinMessage m = {};
    m.type = WMSG_MOUSEMOVE;
    m.x = x;
    m.y = y;
    fifo_push(m);
}

void fifo_push_button(int right) {
    WinMessage m = {};
    m.type = right ? WMSG_RBUTTONDOWN : WMSG_LBUTTONDOWN;
    fifo_push(m);
}

void fifo_push_close() {
    WinMessage m = {};
    m.type = WMSG_DESTROY;
    fifo_push(m);
}

// These codes need messages of their own. 2063 less 0x800 gives the Tab scan, which the key table
// lacks, so Shift+Tab is sent as a Tab key-down with Shift held. The Control codes are sent as
// their plain scans with Control held.
void fifo_push_event(int code) {
    switch (code) {
    case MOUSE_LEFT: fifo_push_button(0); return;
    case MOUSE_RIGHT: fifo_push_button(1); return;
    case KEY_SHIFT_TAB: fifo_push_key(SCAN_TAB, VKEY_TAB, 0, 1); return;
    case KEY_CTRL_LEFT: fifo_push_key(SCAN_LEFT, VKEY_OTHER, 1, 0); return;
    case KEY_CTRL_RIGHT: fifo_push_key(SCAN_RIGHT, VKEY_OTHER, 1, 0); return;
    case KEY_CTRL_END: fifo_push_key(SCAN_END, VKEY_OTHER, 1, 0); return;
    case KEY_CTRL_HOME: fifo_push_key(SCAN_HOME, VKEY_OTHER, 1, 0); return;
    default: break;
    }
    // For example, KEY_F1 (2107) gives scan 0x3B. Any other code of 256 or more, and 0, queues
    // nothing.
    if (code & KEY_EXTENDED) fifo_push_key(code - KEY_EXTENDED, VKEY_OTHER, 0, 0);
    else if (code > 0 && code < 256) fifo_push_char(code);
}

int fifo_count() { return (int)g_fifo.queue.size(); }
int fifo_updates() { return g_fifo.updates; }
