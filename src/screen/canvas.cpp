// screen/canvas.cpp -- the canvas of palette indices and the drawing primitives.
// The canvas is the master copy of the screen: everything is drawn here, the rectangle that changed
// is remembered, and the window layer copies that rectangle out whenever the program waits for
// input. Nothing here knows about SDL.
#include "screen/canvas.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

const PaletteEntry palette[16] = {
    {0x00, 0x00, 0x00},   // 0 black
    {0x00, 0x00, 0xAA},   // 1 blue
    {0x00, 0xAA, 0x00},   // 2 green
    {0x00, 0xAA, 0xAA},   // 3 cyan
    {0xAA, 0x00, 0x00},   // 4 red
    {0xAA, 0x00, 0xAA},   // 5 magenta
    {0xAA, 0x55, 0x00},   // 6 brown
    {0xAA, 0xAA, 0xAA},   // 7 light grey
    {0x55, 0x55, 0x55},   // 8 dark grey
    {0x55, 0x55, 0xFF},   // 9 light blue
    {0x55, 0xFF, 0x55},   // 10 light green
    {0x55, 0xFF, 0xFF},   // 11 light cyan
    {0xFF, 0x55, 0x55},   // 12 light red
    {0xFF, 0x55, 0xFF},   // 13 light magenta
    {0xFF, 0xFF, 0x55},   // 14 yellow
    {0xFF, 0xFF, 0xFF},   // 15 white
};
static_assert(sizeof palette / sizeof palette[0] == 16, "one entry per palette index");

const uint8_t display_colours[DISPLAY_COLOUR_COUNT] = {
    9, 7, 12, 5, 15, 14, 3, 14, 3, 15,     // 0..9
    7, 14, 6, 10, 12, 11, 1, 14, 15, 2,    // 10..19
    15, 14, 12, 9, 15, 12, 9, 14, 10, 11,  // 20..29
    13, 15, 1, 12, 15, 9, 14, 10,          // 30..37
};
static_assert(sizeof display_colours == DISPLAY_COLOUR_COUNT, "38 display colours");

ColourScheme colour_scheme;
ScreenMetrics screen_metrics;

namespace {

constexpr ColourScheme kDefaultScheme = {
    0, 15,     // normal row
    15, 2,     // highlighted row
    7, 15,     // row that cannot be selected
    8,         // panel border
    14, 1,     // field being edited
    12,        // edit cursor frame
    1,         // screen and menu bar background
    5, 15,     // message box
};
constexpr ScreenMetrics kDefaultMetrics = {8, 13, 10, 34};

struct SavedArea {
    const Panel* panel;                  // the caller's record, alive until popped
    int x, y, w, h;                      // pixels: the clipped area that was saved
    std::vector<uint8_t> pixels;         // w x h palette indices
};

struct Canvas {
    const WindowHost* host;              // window behind the canvas, or none
    const CanvasFont* font;              // glyphs for text, or none
    bool open;
    int w, h;                            // pixels
    std::vector<uint8_t> pixels;         // w x h palette indices, row after row
    int pen_colour;                      // palette index of the pending polyline
    int xor_mode;                        // 0 overwrite, 1 XOR
    int px[POLYLINE_POINTS];             // pending polyline, pixels
    int py[POLYLINE_POINTS];
    int npoints;                         // points pending
    bool chain_continues;                // the pending polyline goes on in the next one
    SavedArea saved[WINDOW_STACK_DEPTH];
    int depth;                           // entries on the window stack
    int fg, bg;                          // palette index: current text colours
    int text_top;                        // pixels from the reference line up to the cell top
    int text_cell;                       // pixels: text cell height marked for repaint
    bool dirty;                          // something drawn since the window copied it
    int dx1, dy1, dx2, dy2;              // pixels: invalid rectangle, inclusive
    TextObserver observer;
    AreaObserver area_observer;
};

Canvas g_canvas = {};

void canvas_init_state() {
    Canvas& c = g_canvas;
    c.host = nullptr;
    c.font = nullptr;
    c.open = false;
    c.w = c.h = 0;
    c.pixels.clear();
    c.pixels.shrink_to_fit();
    c.pen_colour = 0;
    c.xor_mode = 0;
    c.npoints = 0;
    c.chain_continues = false;
    for (SavedArea& s : c.saved) { s.panel = nullptr; s.pixels.clear(); }
    c.depth = 0;
    c.fg = 15;
    c.bg = 1;
    c.text_top = 2 + 7 + 1;              // before a font is known: a 13-pixel cell, ascent 7
    c.text_cell = 13 + 3;
    c.dirty = false;
    c.observer = nullptr;
    c.area_observer = nullptr;
}

struct CanvasInit { CanvasInit() { canvas_init_state(); screen_defaults(); } } g_canvas_init;

void invalidate(int x1, int y1, int x2, int y2) {
    Canvas& c = g_canvas;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, c.w - 1);
    y2 = std::min(y2, c.h - 1);
    if (x1 > x2 || y1 > y2) return;
    if (!c.dirty) {
        c.dx1 = x1; c.dy1 = y1; c.dx2 = x2; c.dy2 = y2;
        c.dirty = true;
        return;
    }
    c.dx1 = std::min(c.dx1, x1);
    c.dy1 = std::min(c.dy1, y1);
    c.dx2 = std::max(c.dx2, x2);
    c.dy2 = std::max(c.dy2, y2);
}

inline void plot(int x, int y, int colour, int xor_mode) {
    Canvas& c = g_canvas;
    if (x < 0 || y < 0 || x >= c.w || y >= c.h) return;
    uint8_t& p = c.pixels[(size_t)y * c.w + x];
    p = xor_mode ? (uint8_t)((p ^ colour) & 15) : (uint8_t)colour;
}

// One segment, start point included, end point only when asked: consecutive segments of a
// polyline then touch every pixel once, which is what makes XOR drawing undo itself.
// Only the part of the major axis that lies on the canvas is walked, so far-away end points
// (a curve scaled off the panel) cost nothing.
void draw_segment(int x0, int y0, int x1, int y1, int colour, int xor_mode, bool with_end) {
    Canvas& c = g_canvas;
    const long long dx = (long long)x1 - x0, dy = (long long)y1 - y0;
    const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const long long n = std::max(adx, ady);
    if (n == 0) {
        if (with_end) plot(x0, y0, colour, xor_mode);
        return;
    }
    const bool x_major = adx >= ady;
    const long long start = x_major ? x0 : y0;
    const long long step = x_major ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1);
    const long long limit = x_major ? c.w : c.h;
    long long lo = 0, hi = with_end ? n : n - 1;
    // Major coordinate = start + i * step must lie in 0 .. limit - 1.
    if (step > 0) { lo = std::max(lo, -start); hi = std::min(hi, limit - 1 - start); }
    else          { lo = std::max(lo, start - (limit - 1)); hi = std::min(hi, start); }
    const long long minor0 = x_major ? y0 : x0;
    const long long dminor = x_major ? dy : dx;
    const long long aminor = dminor < 0 ? -dminor : dminor;
    const long long sminor = dminor < 0 ? -1 : 1;
    for (long long i = lo; i <= hi; i++) {
        const long long major = start + i * step;
        // i and aminor may each approach 2^32 (end points at the int limits): 128-bit product.
        const long long minor = minor0 + sminor * (long long)(((__int128)2 * i * aminor + n) / (2 * n));
        if (x_major) plot((int)major, (int)minor, colour, xor_mode);
        else         plot((int)minor, (int)major, colour, xor_mode);
    }
}

void glyph_cell(int x, int top, unsigned char ch) {
    Canvas& c = g_canvas;
    const int cw = screen_metrics.char_width;
    const int rows = c.font ? c.font->height : c.text_cell - 3;
    for (int r = 0; r < rows; r++) {
        const uint8_t bits = c.font ? c.font->glyph[ch][r] : 0;
        for (int i = 0; i < cw; i++) {
            const bool on = i < 8 && (bits & (0x80 >> i));
            plot(x + i, top + r, on ? c.fg : c.bg, 0);
        }
    }
}

}  // namespace

// ---- set-up --------------------------------------------------------------------------------------

void canvas_set_font(const CanvasFont* font) { g_canvas.font = font; }
void set_window_host(const WindowHost* host) { g_canvas.host = host; }

void screen_defaults() {
    screen_metrics = kDefaultMetrics;
    colour_scheme = kDefaultScheme;
}

void canvas_open() {
    Canvas& c = g_canvas;
    if (c.open) return;
    int w = 640, h = 480;
    if (c.host && c.host->client_size) c.host->client_size(&w, &h);
    c.w = std::max(w, 0);
    c.h = std::max(h, 0);
    c.pixels.assign((size_t)c.w * c.h, 0);
    c.open = true;
    c.pen_colour = 0;
    c.npoints = 0;
    if (c.font) {
        screen_metrics.char_width = c.font->width;
        screen_metrics.row_height = c.font->height + 6;
        screen_metrics.text_offset = c.font->height + 3;
        c.text_top = c.font->ascent + 2 + 1;
        c.text_cell = c.font->height + 3;
    }
    c.dirty = false;
    invalidate(0, 0, c.w - 1, c.h - 1);
}

void canvas_close() {
    Canvas& c = g_canvas;
    if (!c.open) return;
    flush_lines();
    for (SavedArea& s : c.saved) { s.panel = nullptr; s.pixels.clear(); }
    c.depth = 0;
    c.pixels.clear();
    c.pixels.shrink_to_fit();
    c.w = c.h = 0;
    c.open = false;
    c.dirty = false;
}

void canvas_size(int* w, int* h) {
    *w = g_canvas.w;
    *h = g_canvas.h;
}

void set_title(const char* text) {
    if (g_canvas.host && g_canvas.host->set_title) g_canvas.host->set_title(text);
}

// ---- drawing -------------------------------------------------------------------------------------

void draw_line(int x1, int y1, int x2, int y2, int colour) {
    Canvas& c = g_canvas;
    colour &= 15;
    if (c.npoints > 0 &&
        (colour != c.pen_colour || x1 != c.px[c.npoints - 1] || y1 != c.py[c.npoints - 1]))
        flush_lines();
    if (c.npoints == 0) {
        c.pen_colour = colour;
        c.px[0] = x1;
        c.py[0] = y1;
        c.npoints = 1;
    }
    c.px[c.npoints] = x2;
    c.py[c.npoints] = y2;
    c.npoints++;
    if (c.npoints == POLYLINE_POINTS) {
        // Start the next polyline at this one's last point so a long chain stays continuous;
        // that point is drawn by the next polyline, not twice (XOR would erase it).
        c.chain_continues = true;
        flush_lines();
        c.chain_continues = false;
        c.px[0] = x2;
        c.py[0] = y2;
        c.npoints = 1;
    }
}

void flush_lines() {
    Canvas& c = g_canvas;
    const int n = c.npoints;
    c.npoints = 0;
    if (n < 2 || !c.open) return;
    int bx1 = c.px[0], by1 = c.py[0], bx2 = bx1, by2 = by1;
    for (int i = 1; i < n; i++) {
        draw_segment(c.px[i - 1], c.py[i - 1], c.px[i], c.py[i], c.pen_colour, c.xor_mode, false);
        bx1 = std::min(bx1, c.px[i]); bx2 = std::max(bx2, c.px[i]);
        by1 = std::min(by1, c.py[i]); by2 = std::max(by2, c.py[i]);
    }
    // The last point belongs to the line too, unless the polyline closes on its first point
    // (a frame), where drawing it again would cancel that pixel in XOR mode.
    if (!c.chain_continues && (c.px[n - 1] != c.px[0] || c.py[n - 1] != c.py[0]))
        draw_segment(c.px[n - 1], c.py[n - 1], c.px[n - 1], c.py[n - 1], c.pen_colour, c.xor_mode, true);
    invalidate(bx1, by1, bx2, by2);
}

void draw_frame(int x1, int y1, int x2, int y2, int colour) {
    draw_line(x1, y1, x2, y1, colour);
    draw_line(x2, y1, x2, y2, colour);
    draw_line(x2, y2, x1, y2, colour);
    draw_line(x1, y2, x1, y1, colour);
    flush_lines();
    if (g_canvas.open && g_canvas.area_observer && !g_canvas.xor_mode)
        g_canvas.area_observer(AREA_FRAME, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void fill_box(int x1, int y1, int x2, int y2, int colour) {
    Canvas& c = g_canvas;
    flush_lines();
    if (!c.open) return;
    const int l = std::max(std::min(x1, x2), 0), r = std::min(std::max(x1, x2), c.w - 1);
    const int t = std::max(std::min(y1, y2), 0), b = std::min(std::max(y1, y2), c.h - 1);
    if (l > r || t > b) return;
    for (int y = t; y <= b; y++)
        std::memset(&c.pixels[(size_t)y * c.w + l], colour & 15, (size_t)(r - l + 1));
    invalidate(l, t, r, b);
    if (c.area_observer) c.area_observer(AREA_FILL, l, t, r, b);
}

void clear_screen(int colour) {
    fill_box(0, 0, g_canvas.w - 1, g_canvas.h - 1, colour);
}

void put_pixel(int x, int y, int colour) {
    flush_lines();
    if (!g_canvas.open) return;
    plot(x, y, colour & 15, 0);
    invalidate(x, y, x, y);
}

int get_pixel(int x, int y) {
    Canvas& c = g_canvas;
    flush_lines();
    if (!c.open || x < 0 || y < 0 || x >= c.w || y >= c.h) return 0;
    return c.pixels[(size_t)y * c.w + x];
}

void set_xor(int mode) {
    flush_lines();
    g_canvas.xor_mode = mode ? 1 : 0;
}

// ---- text ----------------------------------------------------------------------------------------

void set_colours(int fg, int bg) {
    g_canvas.fg = fg & 15;
    g_canvas.bg = bg & 15;
}

void get_colours(int* fg, int* bg) {
    *fg = g_canvas.fg;
    *bg = g_canvas.bg;
}

void set_text_observer(TextObserver fn) { g_canvas.observer = fn; }
void set_area_observer(AreaObserver fn) { g_canvas.area_observer = fn; }

void text_box(int x, int y, int chars, int* x1, int* y1, int* x2, int* y2) {
    const Canvas& c = g_canvas;
    const int rows = c.font ? c.font->height : c.text_cell - 3;
    *x1 = x;
    *y1 = y - c.text_top;
    *x2 = x + std::max(chars, 0) * screen_metrics.char_width - 1;
    *y2 = *y1 + rows - 1;
}

void draw_text(int x, int y, const char* text) {
    Canvas& c = g_canvas;
    flush_lines();
    if (!c.open) return;
    const int cw = screen_metrics.char_width;
    const int top = y - c.text_top;
    const int len = (int)std::strlen(text);
    for (int i = 0; i < len; i++) glyph_cell(x + i * cw, top, (unsigned char)text[i]);
    if (len > 0) invalidate(x, top, x + len * cw, top + c.text_cell - 1);
    if (c.observer) c.observer(x, y, c.fg, c.bg, text);
}

int text_printf(int x, int y, const char* format, ...) {
    Canvas& c = g_canvas;
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    const int n = (int)std::strlen(buf);
    const int m = screen_metrics.field_chars;
    const int cw = screen_metrics.char_width;
    if (m <= 0) return 0;
    if (n > m) {
        // The cut is shown as three dots on the reference line under the last visible character.
        buf[m] = '\0';
        const int mx = x + cw * (m - 1);
        put_pixel(mx + 2, y, c.fg);
        put_pixel(mx + 4, y, c.fg);
        put_pixel(mx + 6, y, c.fg);
    } else if (n == m) {
        // A field that was cut before may still show its dots; a full-length text clears them.
        fill_box(x + (m - 1) * cw, y, x + m * cw - 1, y, c.bg);
    }
    draw_text(x, y, buf);
    flush_lines();
    return std::min(n, m);
}

// ---- panels and the window stack -----------------------------------------------------------------

void set_panel_colours(Panel* panel, int fg, int bg) {
    panel->fg = fg;
    panel->bg = bg;
}

int draw_panel(const Panel* p) {
    set_colours(p->fg, p->bg);
    fill_box(p->left, p->top, p->right, p->bottom, p->bg);
    draw_frame(p->left, p->top, p->right, p->bottom, colour_scheme.border);
    screen_metrics.field_chars = (p->right - p->left - 7) / screen_metrics.char_width;
    return p->left + 4;
}

int push_window(const Panel* p) {
    Canvas& c = g_canvas;
    if (c.depth >= WINDOW_STACK_DEPTH) return 0;
    flush_lines();
    SavedArea& s = c.saved[c.depth];
    s.panel = p;
    s.x = std::max(std::min(p->left, p->right), 0);
    s.y = std::max(std::min(p->top, p->bottom), 0);
    const int r = std::min(std::max(p->left, p->right), c.w - 1);
    const int b = std::min(std::max(p->top, p->bottom), c.h - 1);
    s.w = std::max(r - s.x + 1, 0);
    s.h = std::max(b - s.y + 1, 0);
    s.pixels.resize((size_t)s.w * s.h);
    for (int row = 0; row < s.h; row++)
        std::memcpy(&s.pixels[(size_t)row * s.w], &c.pixels[(size_t)(s.y + row) * c.w + s.x], (size_t)s.w);
    c.depth++;
    if (c.open && c.area_observer) c.area_observer(AREA_SAVE, s.x, s.y, s.x + s.w - 1, s.y + s.h - 1);
    return 1;
}

void pop_window() {
    Canvas& c = g_canvas;
    if (c.depth == 0) return;
    flush_lines();
    SavedArea& s = c.saved[--c.depth];
    // The canvas may have been reopened smaller since the push; copy only what still fits.
    for (int row = 0; row < s.h && s.y + row < c.h; row++) {
        const int w = std::min(s.w, c.w - s.x);
        if (w > 0)
            std::memcpy(&c.pixels[(size_t)(s.y + row) * c.w + s.x], &s.pixels[(size_t)row * s.w], (size_t)w);
    }
    invalidate(s.x, s.y, s.x + s.w - 1, s.y + s.h - 1);
    if (c.open && c.area_observer) c.area_observer(AREA_RESTORE, s.x, s.y, s.x + s.w - 1, s.y + s.h - 1);
    s.panel = nullptr;
    s.pixels.clear();
    s.pixels.shrink_to_fit();
    flush_lines();
}

int window_depth() { return g_canvas.depth; }

// ---- for the window layer ------------------------------------------------------------------------

const uint8_t* canvas_pixels() { return g_canvas.open ? g_canvas.pixels.data() : nullptr; }

int canvas_take_invalid(int* x1, int* y1, int* x2, int* y2) {
    Canvas& c = g_canvas;
    if (!c.dirty || !c.open) { c.dirty = false; return 0; }
    *x1 = c.dx1; *y1 = c.dy1; *x2 = c.dx2; *y2 = c.dy2;
    c.dirty = false;
    return 1;
}

void canvas_invalidate_all() { invalidate(0, 0, g_canvas.w - 1, g_canvas.h - 1); }

void canvas_reset_for_test() {
    canvas_init_state();
    screen_defaults();
}
