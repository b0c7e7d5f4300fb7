// config/notify.h -- the one channel by which the program tells the operator something: a level
// and up to NOTIFY_MAX_LINES lines of text. Code that computes or reads files reports here and
// never draws or waits itself; the sink decides what the operator sees. The program's sink is the
// screen's message box (it waits for a key there), a test's sink records the notices, and with no
// sink installed the lines go to standard error. The lines are the caller's and are only valid for
// the duration of the call; a sink that keeps them copies them.
#pragma once

enum NotifyLevel : int {
    NOTIFY_INFO = 0,                // something the operator should know
    NOTIFY_WARNING,                 // something went wrong, nothing was lost
    NOTIFY_ERROR,                   // an action failed
    NOTIFY_LEVEL_COUNT
};

constexpr int NOTIFY_MAX_LINES = 8;

// What a sink receives.
struct Notice {
    NotifyLevel level;
    int count;                                  // lines, 1 .. NOTIFY_MAX_LINES
    const char* lines[NOTIFY_MAX_LINES];        // never null
};
using NotifySink = void (*)(const Notice& notice);

// Tells the operator `count` lines (null lines are left out, lines past NOTIFY_MAX_LINES are
// dropped). Nothing happens when no line is left.
void notify(NotifyLevel level, int count, const char* const* lines);
// One to three lines; null lines are left out.
void notify_lines(NotifyLevel level, const char* line1, const char* line2 = nullptr,
                  const char* line3 = nullptr);

// Installs the sink and returns the one it replaces; null restores standard error.
NotifySink notify_set_sink(NotifySink sink);
