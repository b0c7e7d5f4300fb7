// screen/decide.cpp -- message boxes and yes/no questions.
// The box is centred a little below the top of the screen (an eighth of its height) and never
// leaves the left edge. It saves what it covers and puts it back, and it leaves the text colours
// and field_chars as it found them, so it can be called from inside a form or a running test.
#include "screen/decide.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "screen/canvas.h"
#include "screen/events.h"

namespace {

constexpr int MIN_TEXT_CELLS = 8;        // characters: the narrowest box holds "Yes" and "No"
constexpr int MAX_TEXT_CELLS = 80;       // characters: longer lines are cut

struct DecideState {
    int dx, dy;                          // pixels added to the box position
};

DecideState g_decide = {};

}  // namespace

void decide_position(int dx, int dy) {
    g_decide.dx = dx;
    g_decide.dy = dy;
}

void decide_reset_for_test() { g_decide = DecideState{}; }

int decide(int mode, int count, ...) {
    const char* lines[DECIDE_LINES_MAX];
    if (count < 0) count = 0;
    if (count > DECIDE_LINES_MAX) count = DECIDE_LINES_MAX;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; i++) lines[i] = va_arg(ap, const char*);
    va_end(ap);
    return decide_lines(mode, count, lines);
}

int decide_lines(int mode, int count, const char* const* lines) {
    if (quit_requested()) return 0;
    if (count < 0) count = 0;
    if (count > DECIDE_LINES_MAX) count = DECIDE_LINES_MAX;
    const ScreenMetrics& sm = screen_metrics;
    const int cw = sm.char_width, rh = sm.row_height;
    int W = 0, H = 0;
    canvas_size(&W, &H);
    int centre = g_decide.dx + W / 2;
    const int top = g_decide.dy + H / 8;

    int longest = 0;
    for (int i = 0; i < count; i++) longest = std::max(longest, lines[i] ? (int)std::strlen(lines[i]) : 0);
    int box_width = (std::min(std::max(longest, MIN_TEXT_CELLS), MAX_TEXT_CELLS) + 2) * cw;
    box_width = std::min(box_width, W - 1);
    const int half = box_width / 2;
    if (centre < half) centre = half;
    const int left = centre - half, right = left + box_width;
    const bool question = mode > 0;
    const int bottom = top + rh * (count + (question ? 1 : 0));

    int old_fg, old_bg;
    get_colours(&old_fg, &old_bg);
    const int old_chars = sm.field_chars;

    Panel box = {left, top, right, bottom, colour_scheme.msg_fg, colour_scheme.msg_bg};
    const int saved = push_window(&box);
    const int tx = draw_panel(&box);
    const int chars = box_width / cw;
    screen_metrics.field_chars = chars;
    for (int i = 0; i < count; i++) {
        const char* line = lines[i] ? lines[i] : "";
        // A line wider than the box is centred on what shows of it, so it stays inside the area
        // that is restored afterwards.
        const int shown = std::min((int)std::strlen(line), chars);
        text_printf(centre - cw * shown / 2, top + sm.text_offset + i * rh, "%s", line);
    }

    int result = 0;
    if (!question) {
        result = get_event();
    } else {
        const int row_top = bottom - rh;
        const int ref = row_top + sm.text_offset;
        draw_line(left, row_top, right, row_top, colour_scheme.border);
        text_printf(tx, ref, "Yes");
        draw_line(left + half, row_top, left + half, bottom, colour_scheme.border);
        text_printf(tx + half, ref, "No");
        for (;;) {
            const int code = get_event();
            if (code == 'Y' || code == 'y') {
                result = 1;
                break;
            }
            if (code == 'N' || code == 'n' || code == KEY_QUIT) {
                result = 0;
                break;
            }
            if (code == MOUSE_LEFT) {
                int mx, my;
                mouse_position(&mx, &my);
                if (my >= row_top && my <= bottom && mx >= left && mx <= right) {
                    result = mx < left + half ? 1 : 0;
                    break;
                }
            }
        }
    }
    if (saved) pop_window();
    set_colours(old_fg, old_bg);
    screen_metrics.field_chars = old_chars;
    return result;
}
