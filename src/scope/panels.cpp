// scope/panels.cpp -- screen panel layout, the current panel and the words on the bar row.
// The layout follows the screen: everything is a fraction of the width or a number of text rows,
// so 640 x 480, 800 x 600, 1024 x 768 and any -rN width get the same arrangement.
#include "scope/panels.h"

#include <algorithm>
#include <iterator>

#include "config/settings.h"

namespace {

// Panel colours as entries of the display colour table (not palette indices), so that the
// panels change with that table.
struct PanelColours {
    int fg;                      // display_colours entry
    int bg;                      // display_colours entry
};
constexpr PanelColours kPanelColours[] = {
    {4, 16},     // prompt: white on blue
    {10, 16},    // stimulus: light grey on blue
    {10, 16},    // side spectrum
    {4, 16},     // message: white on blue
    {10, 16},    // waveform
    {1, 16},     // right column (artifact meter)
    {15, 16},    // status: light cyan on blue, as the Tone levels write it
    {15, 16},    // spectrum
};
static_assert(std::size(kPanelColours) == PANEL_COUNT, "one colour pair per panel");

// The status screen draws these, in this order.
constexpr PanelId kStatusPanels[] = {PANEL_STIMULUS, PANEL_SIDE_SPECTRUM, PANEL_MESSAGE,
                                     PANEL_WAVEFORM, PANEL_STATUS, PANEL_SPECTRUM};

struct PanelsState {
    Panel panel[PANEL_COUNT];    // pixels, inclusive corners
    Panel* current;              // where plots draw
    int w, h;                    // pixels: the screen the layout was made for
};

PanelsState g_panels = {};

void set(PanelId id, int left, int top, int right, int bottom) {
    Panel& p = g_panels.panel[id];
    p.left = left;
    p.top = top;
    p.right = right;
    p.bottom = bottom;
    p.fg = display_colours[kPanelColours[id].fg];
    p.bg = display_colours[kPanelColours[id].bg];
}

struct PanelsInit { PanelsInit() { panels_reset_for_test(); } } g_panels_init;

}  // namespace

void layout_panels(int w, int h) {
    // Before the canvas module has set its defaults (static start-up) the metrics may still be 0.
    const int ch = screen_metrics.row_height > 0 ? screen_metrics.row_height : 13;
    const int rh = screen_metrics.text_offset > 0 ? screen_metrics.text_offset : 10;
    g_panels.w = w;
    g_panels.h = h;

    set(PANEL_PROMPT, 100, h - ch - 7 * rh, w - 100, h - ch);

    const int stim_top = 2 * ch + 1;
    const int stim_bottom = 2 * ch + 7 * rh + 2;
    set(PANEL_STIMULUS, 0, stim_top, w / 4, stim_bottom);
    set(PANEL_SIDE_SPECTRUM, w / 4 + 1, stim_top, 7 * w / 16, stim_bottom);
    set(PANEL_MESSAGE, 7 * w / 16 + 1, ch + 1, w - 1, stim_bottom);

    const int wave_right = 13 * w / 16 - 1;
    set(PANEL_WAVEFORM, 0, stim_bottom + 1, wave_right, h - 1);

    // The right column's own rectangle is its lowest part, where the artifact meter sits (two
    // rows and 10 pixels above the bottom); status and spectrum panels fill the column above it,
    // with one free text row under the spectrum panel for its frequency labels.
    const int column_top = h - 2 * ch - 10;
    set(PANEL_RIGHT_COLUMN, wave_right + 1, column_top, w - 1, h - 1);
    const int status_top = stim_bottom + 1;
    const int status_bottom = stim_bottom + 8 * ch + 1;
    set(PANEL_STATUS, wave_right + 1, status_top, w - 1, status_bottom);
    // A font too tall for the screen would turn the spectrum panel upside down; keep it a strip.
    const int spectrum_bottom = std::max(column_top - ch - 1, status_bottom + 3);
    set(PANEL_SPECTRUM, wave_right + 1, status_bottom + 1, w - 1, spectrum_bottom);

    g_panels.current = &g_panels.panel[PANEL_WAVEFORM];
}

void layout_screen() {
    int w, h;
    canvas_size(&w, &h);
    if (w <= 0 || h <= 0) { w = 640; h = 480; }
    layout_panels(w, h);
}

Panel* screen_panel(PanelId id) {
    if (id < 0 || id >= PANEL_COUNT) return &g_panels.panel[PANEL_WAVEFORM];
    return &g_panels.panel[id];
}

Panel* current_panel() { return g_panels.current; }

void set_current_panel(Panel* panel) {
    g_panels.current = panel ? panel : &g_panels.panel[PANEL_WAVEFORM];
}

void draw_status_panels() {
    for (PanelId id : kStatusPanels) draw_panel(&g_panels.panel[id]);
}

int axis_label_y(const Panel* p) {
    const int rh = screen_metrics.text_offset;
    if (p == &g_panels.panel[PANEL_SPECTRUM]) return p->bottom + rh;
    return p->bottom - 3;
}

void panels_reset_for_test() { layout_panels(640, 480); }

void status_field(const char* text) {
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(display_colours[DC_STATUS_TEXT], colour_scheme.background);
    draw_text(STATUS_FIELD_X, screen_metrics.text_offset, text);
    set_colours(fg, bg);
}

void draw_points_displayed() {
    int fg, bg;
    get_colours(&fg, &bg);
    const int chars = screen_metrics.field_chars;
    set_colours(display_colours[DC_BAR_WORD], display_colours[DC_BAR_BACK]);
    screen_metrics.field_chars = 4;
    const MenuChoice& c = g_settings.points_displayed;
    text_printf(POINTS_DISPLAYED_X, screen_metrics.text_offset, "%-4s", c.choices[c.index]);
    screen_metrics.field_chars = chars;
    set_colours(fg, bg);
}
