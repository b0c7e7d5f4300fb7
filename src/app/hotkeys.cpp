// app/hotkeys.cpp -- the global hot keys.
// The hook runs inside the message pump, and the boxes it shows pump messages too, so the hook is
// re-entered while a box is up: the flag keeps F1 and F9 from opening a box inside a box, while ^W
// still prints whatever is on the screen, the box included.
#include "app/hotkeys.h"

#include "app/menu_tree.h"
#include "screen/decide.h"
#include "screen/events.h"

namespace {

constexpr int KEY_CTRL_W = 23;

struct HotkeyState {
    int enabled;                          // nonzero: F1 and F9 act
};

HotkeyState g_hotkeys = {1};

}  // namespace

int hotkey_hook(int code) {
    HotkeyState& h = g_hotkeys;
    if (code == KEY_CTRL_W) {
        post_event(0);
        if (menu_work().print_screen) menu_work().print_screen();
        return 0;
    }
    if (!h.enabled) return code;
    if (code == KEY_F9) {
        post_event(0);
        h.enabled = 0;
        decide(0, 2, "Program paused", "Press any key or mouse to continue");
        h.enabled = 1;
        return 0;
    }
    if (code == KEY_F1) {
        post_event(0);
        hotkeys_about();
        return 0;
    }
    return code;
}

int hotkeys_about() {
    HotkeyState& h = g_hotkeys;
    const int was = h.enabled;
    h.enabled = 0;
    const int key = about_box();
    h.enabled = was;
    return key;
}

void hotkeys_install() { set_event_hook(hotkey_hook); }

int hotkeys_enabled() { return g_hotkeys.enabled; }

void hotkeys_reset_for_test() { g_hotkeys = HotkeyState{1}; }
