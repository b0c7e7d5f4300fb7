// scope/artifact_meter.cpp -- the artifact meter: labels, threshold text and the two bars.
// The meter sits in the right column's own rectangle (two rows and 10 pixels above the bottom of
// the screen), so it never covers the status or spectrum panels above it.
#include "scope/artifact_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "scope/panels.h"
#include "screen/canvas.h"

namespace {

constexpr int MODE_LETTER_DX = 104;      // pixels from the label to the reject-mode letter
constexpr int BAR_HEIGHT = 3;            // pixels per bar

struct MeterBox {
    int x;                               // text and bars start here
    int row1, row2;                      // reference lines of the two text rows
    int bar_left, bar_right;             // pixels, inside the frame
    int bar_top;                         // first pixel row of the threshold bar
};

MeterBox meter_box() {
    const Panel& p = *screen_panel(PANEL_RIGHT_COLUMN);
    const ScreenMetrics& sm = screen_metrics;
    MeterBox b;
    b.x = p.left + 4;
    b.row1 = p.top + sm.text_offset;
    b.row2 = b.row1 + sm.row_height;
    b.bar_left = p.left + 5;
    b.bar_right = p.right - 5;
    b.bar_top = std::min(b.row2 + 3, p.bottom - 2 * BAR_HEIGHT - 2);
    return b;
}

struct MeterState {
    float peak_counts;                   // the peak the meter shows, A/D counts
};
MeterState g_meter = {};

int text_colour() { return display_colours[DC_STATUS_TEXT]; }
int back_colour() { return display_colours[DC_BAR_BACK]; }

}  // namespace

double artifact_meter_scale(double limit, double peak) {
    return 5.0 * std::trunc(std::max(limit, peak) / 5.0) + 5.0;
}

void artifact_limit_text(double limit, char* out, int size) {
    // `limit` is in millivolts, as the Rejection Threshold row shows it.
    const int decimals = limit < 10000.0 ? 2 : 1;
    if (limit < 0.01) std::snprintf(out, size, "%5.*f uV", decimals, limit * 1000.0);
    else if (limit < 1000.0) std::snprintf(out, size, "%5.*f mV", decimals, limit);
    else std::snprintf(out, size, "%5.*f V", decimals, limit / 1000.0);
}

// Shortens a limit text ("  3.00 mV") to at most `room` characters: leading blanks first (one is
// kept while it fits), then decimals; the unit stays.
static void fit_limit_text(char* text, int room) {
    int len = int(std::strlen(text));
    while (len > room && text[0] == ' ') {
        std::memmove(text, text + 1, size_t(len));
        len--;
    }
    char* unit = std::strchr(text, ' ');
    while (len > room && unit && unit > text && std::strchr(text, '.') && std::strchr(text, '.') < unit) {
        // Drop the digit before the unit's blank; a dot left last goes too.
        char* cut = unit - 1;
        const bool dot = cut > text && cut[-1] == '.';
        if (dot) cut--;
        std::memmove(cut, unit, std::strlen(unit) + 1);
        len = int(std::strlen(text));
        unit = std::strchr(text, ' ');
    }
}

void artifact_labels(const char* name, const char* name2) {
    const Panel& p = *screen_panel(PANEL_RIGHT_COLUMN);
    const MeterBox b = meter_box();
    fill_box(p.left, p.top, p.right, p.bottom, back_colour());
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(text_colour(), back_colour());
    draw_text(b.x, b.row1, name);
    static const char kModeLetter[] = {'N', 'M', 'R'};
    const int mode = g_settings.Reject_Mode.index;
    const char letter[2] = {mode >= 0 && mode < 3 ? kModeLetter[mode] : '?', '\0'};
    draw_text(b.x + MODE_LETTER_DX, b.row1, letter);
    draw_text(b.x, b.row2, name2);
    draw_frame(b.bar_left - 1, b.bar_top - 1, b.bar_right + 1, b.bar_top + 2 * BAR_HEIGHT,
               p.fg);
    flush_lines();
    set_colours(fg, bg);
}

void artifact_meter(float limit, float peak_counts) {
    g_meter.peak_counts = peak_counts;
    const MeterBox b = meter_box();
    const ScreenMetrics& sm = screen_metrics;
    const double ad = g_settings.AD_sensitivity > 0.0f ? g_settings.AD_sensitivity : 1.0;
    const double peak = peak_counts * 1000.0 / ad;          // mV, as the limit
    const double scale = artifact_meter_scale(limit, peak);
    const int width = b.bar_right - b.bar_left + 1;

    char text[32];
    artifact_limit_text(limit, text, sizeof text);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(text_colour(), back_colour());
    const int chars = sm.field_chars;
    // After "Limit": the value brings its own leading blank. On a narrow screen (640 wide: eight
    // characters of room) a value too long goes without that blank, then without its last
    // decimals, rather than losing its unit ("3.00 m").
    const int cw = std::max(1, sm.char_width);
    const int tx = b.x + 5 * cw;
    const int room = std::max(1, (b.bar_right + 1 - tx) / cw);
    fit_limit_text(text, room);
    int x1, y1, x2, y2;                                     // the value's room, emptied first
    text_box(tx, b.row2, room, &x1, &y1, &x2, &y2);
    fill_box(x1, y1, x2, y2, back_colour());
    screen_metrics.field_chars = room;
    text_printf(tx, b.row2, "%s", text);
    screen_metrics.field_chars = chars;
    set_colours(fg, bg);

    const int limit_len = (int)std::lround(std::min(1.0, std::max(0.0, limit / scale)) * width);
    const int peak_len = (int)std::lround(std::min(1.0, std::max(0.0, peak / scale)) * width);
    fill_box(b.bar_left, b.bar_top, b.bar_right, b.bar_top + 2 * BAR_HEIGHT - 1, back_colour());
    if (limit_len > 0)
        fill_box(b.bar_left, b.bar_top, b.bar_left + limit_len - 1, b.bar_top + BAR_HEIGHT - 1,
                 display_colours[DC_LIMIT_BAR]);
    if (peak_len > 0)
        fill_box(b.bar_left, b.bar_top + BAR_HEIGHT, b.bar_left + peak_len - 1,
                 b.bar_top + 2 * BAR_HEIGHT - 1, display_colours[DC_PEAK_BAR]);
}

void artifact_meter_refresh() {
    artifact_labels("Artifact", "Limit");
    artifact_meter(g_settings.limit, g_meter.peak_counts);
}
