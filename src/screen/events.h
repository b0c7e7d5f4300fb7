// screen/events.h -- input events: window messages in, one int event code out.
// The program reads input as if it polled a terminal: get_event waits for and consumes a code,
// poll_event peeks without consuming. There is a single pending slot, no queue. Messages come from
// a MessageSource that the window layer (or a test) installs; this module owns no memory of theirs.
#pragma once

// ---- event codes ---------------------------------------------------------------------------------

constexpr int KEY_QUIT = 3;               // ^C, or the window was closed
constexpr int KEY_EXTENDED = 0x800;       // set in every extended-key code (0x800 + PC scan code)
constexpr int MOUSE_LEFT = 1025;
constexpr int MOUSE_RIGHT = 1026;
constexpr int KEY_SHIFT_TAB = 2063;
constexpr int KEY_F1 = 2107;
constexpr int KEY_F2 = 2108;
constexpr int KEY_F3 = 2109;
constexpr int KEY_F4 = 2110;
constexpr int KEY_F5 = 2111;
constexpr int KEY_F6 = 2112;
constexpr int KEY_F7 = 2113;
constexpr int KEY_F8 = 2114;
constexpr int KEY_F9 = 2115;
constexpr int KEY_F10 = 2116;
constexpr int KEY_HOME = 2119;
constexpr int KEY_UP = 2120;
constexpr int KEY_PGUP = 2121;
constexpr int KEY_LEFT = 2123;
constexpr int KEY_RIGHT = 2125;
constexpr int KEY_END = 2127;
constexpr int KEY_DOWN = 2128;
constexpr int KEY_PGDN = 2129;
constexpr int KEY_INS = 2130;
constexpr int KEY_DEL = 2131;
constexpr int KEY_CTRL_LEFT = 2163;
constexpr int KEY_CTRL_RIGHT = 2164;
constexpr int KEY_CTRL_END = 2165;
constexpr int KEY_CTRL_HOME = 2167;

// ---- window messages -----------------------------------------------------------------------------

enum WinMsgType {
    WMSG_NONE = 0,
    WMSG_CREATE,
    WMSG_DESTROY,                         // the window is going away (close button, end of script)
    WMSG_SIZE,                            // someone resized the window
    WMSG_PAINT,                           // the window needs its picture again
    WMSG_KEYDOWN,                         // key, scan, ctrl, shift
    WMSG_CHAR,                            // key = character 1..255
    WMSG_MOUSEMOVE,                       // x, y
    WMSG_LBUTTONDOWN,                     // x, y (not used: the position is the last move's)
    WMSG_RBUTTONDOWN,
    WMSG_QUIT,                            // posted by destroy: ends the message loop
};

// Virtual keys of key-down messages: letters and digits are their upper-case ASCII codes; the
// translation to characters needs only these few others.
constexpr int VKEY_BACK = 8;
constexpr int VKEY_TAB = 9;
constexpr int VKEY_RETURN = 13;
constexpr int VKEY_ESCAPE = 27;
constexpr int VKEY_SPACE = 32;
constexpr int VKEY_OTHER = 0x100;         // any key that never becomes a character by itself

// PC keyboard scan codes of the keys the event layer looks at.
constexpr int SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C;
constexpr int SCAN_SPACE = 0x39, SCAN_F1 = 0x3B, SCAN_F10 = 0x44;
constexpr int SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;
constexpr int SCAN_INS = 0x52, SCAN_DEL = 0x53;

struct WinMessage {
    int type;                             // WinMsgType
    int key;                              // KEYDOWN: virtual key; CHAR: character 1..255
    int scan;                             // KEYDOWN: PC scan code, 0 if the key has none
    int ctrl, shift;                      // KEYDOWN: modifier held when the key went down (0/1)
    int x, y;                             // mouse messages: client pixels
};

// Where messages come from. The window layer installs one backed by SDL; tests install the
// in-memory one of screen/fifo_source.h.
struct MessageSource {
    int  (*wait)(int timeout_ms);         // nonzero when a message is waiting; may wait that long
    int  (*next)(WinMessage* msg);        // takes the next message, blocking until one arrives
    void (*update)();                     // copy what was drawn to the window now
    void (*keep_size)();                  // put the window back to its fixed size
};
void set_message_source(const MessageSource* source);

// ---- the event layer -----------------------------------------------------------------------------

int  get_event();                         // waits and consumes; 3 at once once quit is requested
int  poll_event();                        // at most one message; pending code, not consumed
void post_event(int code);                // code becomes the pending event (0 clears it)
int  pending_event();
void mouse_position(int* x, int* y);      // where the mouse last moved
int  quit_requested();
void request_quit();
void clear_quit();
typedef int (*EventHook)(int code);
void set_event_hook(EventHook fn);        // runs after every message; may take the code with post_event(0)
void pump_message();                      // one message: blocking get, translate, dispatch, hook

// The window procedure and the key translation, public so that tests can drive them directly.
void window_proc(const WinMessage& msg);
// Key-downs that make characters (Enter, Esc, Tab, Backspace, Control letters) give the
// character message in *out and return 1; others return 0.
int  translate_message(const WinMessage& msg, WinMessage* out);

void events_reset_for_test();
