// app/hotkeys.h -- the global hot keys: ^W prints the screen, F9 pauses, F1 shows the About box.
// They act from the event hook, after every window message, so they work inside menus, forms,
// message boxes and running tests alike. The module keeps one flag and owns nothing else.
#pragma once

// The event hook; installed at start-up with hotkeys_install (set_event_hook).
int  hotkey_hook(int code);
void hotkeys_install();

// The About box with F1 and F9 held off while it is up, as the F1 key shows it; the File menu's
// About row uses it too, so the box never opens inside itself. Returns the key that closed it.
int  hotkeys_about();

// Nonzero while F1 and F9 may act; cleared while the pause box or the About box is up.
int  hotkeys_enabled();

void hotkeys_reset_for_test();
