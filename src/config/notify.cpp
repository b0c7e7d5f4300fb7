// config/notify.cpp -- the operator channel: gathers the lines into a Notice and hands it to the
// installed sink, or writes them to standard error.
#include "config/notify.h"

#include <cstdio>

namespace {

struct NotifyState {
    NotifySink sink;                  // null: standard error
};
NotifyState g_notify;

}  // namespace

void notify(NotifyLevel level, int count, const char* const* lines) {
    Notice n = {};
    n.level = level;
    for (int i = 0; lines && i < count && n.count < NOTIFY_MAX_LINES; i++)
        if (lines[i]) n.lines[n.count++] = lines[i];
    if (n.count == 0) return;
    if (g_notify.sink) {
        g_notify.sink(n);
        return;
    }
    for (int i = 0; i < n.count; i++) std::fprintf(stderr, "%s\n", n.lines[i]);
}

void notify_lines(NotifyLevel level, const char* line1, const char* line2, const char* line3) {
    const char* lines[3] = {line1, line2, line3};
    notify(level, 3, lines);
}

NotifySink notify_set_sink(NotifySink sink) {
    const NotifySink old = g_notify.sink;
    g_notify.sink = sink;
    return old;
}
