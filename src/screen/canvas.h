// screen/canvas.h -- the off-screen canvas (one byte of palette index per pixel) and every drawing
// primitive of the program: lines, frames, boxes, pixels, text, panels and the saved-area stack.
// The canvas owns its pixel memory and the saved areas; callers own their Panel records and must
// keep a pushed Panel alive until it is popped. The window layer (platform/) only reads pixels.
#pragma once
#include <cstdint>

// ---- colours -------------------------------------------------------------------------------------

struct PaletteEntry {
    uint8_t r, g, b;                     // 0..255 each
};
extern const PaletteEntry palette[16];

// Foreground and background indices of the menu, dialog and message-box rows.
struct ColourScheme {
    int normal_fg, normal_bg;            // palette index, plain row
    int high_fg, high_bg;                // palette index, highlighted row
    int grey_fg, grey_bg;                // palette index, row that cannot be selected
    int border;                          // palette index, panel outline
    int edit_fg, edit_bg;                // palette index, field being edited
    int cursor;                          // palette index, edit cursor frame
    int background;                      // palette index, screen and menu bar background
    int msg_fg, msg_bg;                  // palette index, message box
};
extern ColourScheme colour_scheme;

// The constant colour table that the status screen, test displays, review and tone screens index.
constexpr int DISPLAY_COLOUR_COUNT = 38;
extern const uint8_t display_colours[DISPLAY_COLOUR_COUNT];

// The entries of display_colours that the screens name; panels index the table from their own
// layout table.
enum DisplayColour : int {
    DC_STATUS_TEXT = 1,                  // status field and artifact meter texts
    DC_LIMIT_BAR = 2,                    // the artifact limit bar
    DC_PEAK_BAR = 5,                     // the artifact peak bar
    DC_BAR_WORD = 15,                    // "Points Displayed" word on the bar row
    DC_BAR_BACK = 16,                    // its background, and the meter's
    DC_TRACE = 24,                       // traces and shown stimuli
};

// ---- metrics -------------------------------------------------------------------------------------

struct ScreenMetrics {
    int char_width;                      // pixels per character cell
    int row_height;                      // pixels per menu, dialog or message row
    int text_offset;                     // pixels from a row's top to its text reference line
    int field_chars;                     // characters text_printf may write
};
extern ScreenMetrics screen_metrics;

// ---- font ----------------------------------------------------------------------------------------

// A fixed-pitch bitmap font, one glyph per character code 0..255 (Latin-1). The platform loads it
// and keeps it alive for the whole run; the canvas only reads it.
struct CanvasFont {
    int width;                           // pixels per glyph row, 1..8
    int height;                          // glyph rows, 1..32
    int ascent;                          // rows from the glyph top to the baseline
    uint8_t glyph[256][32];              // one byte per row, bit 7 = leftmost pixel
};
void canvas_set_font(const CanvasFont* font);   // nullptr: text draws its background only

// ---- the window behind the canvas ----------------------------------------------------------------

// What the canvas needs from the window that shows it. Without a host (unit tests) the canvas is
// 640 x 480 and titles go nowhere.
struct WindowHost {
    void (*client_size)(int* w, int* h); // client area in pixels
    void (*set_title)(const char* text);
};
void set_window_host(const WindowHost* host);

// ---- set-up --------------------------------------------------------------------------------------

void screen_defaults();                 // metrics and colour scheme back to their defaults
void canvas_open();                     // nothing if open; else a new canvas of the client size
void canvas_close();
void canvas_size(int* w, int* h);       // 0 x 0 while closed
void set_title(const char* text);

// ---- drawing -------------------------------------------------------------------------------------

constexpr int POLYLINE_POINTS = 256;    // points per batched polyline

void draw_line(int x1, int y1, int x2, int y2, int colour);
void flush_lines();
void draw_frame(int x1, int y1, int x2, int y2, int colour);
void fill_box(int x1, int y1, int x2, int y2, int colour);
void clear_screen(int colour);
void put_pixel(int x, int y, int colour);
int  get_pixel(int x, int y);           // palette index; 0 outside the canvas
void set_xor(int mode);                 // 0 overwrite, nonzero XOR

// ---- text ----------------------------------------------------------------------------------------

void set_colours(int fg, int bg);
void get_colours(int* fg, int* bg);
// Plain string at reference point (x, y) in the current colours, opaque background; the font's
// baseline lies 3 pixels above y.
void draw_text(int x, int y, const char* text);
// printf-style text clipped to field_chars characters (three dots mark a cut); returns the count
// of characters written.
int  text_printf(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Called with every text drawn (after it is on the canvas); the test harness records them.
typedef void (*TextObserver)(int x, int y, int fg, int bg, const char* text);
void set_text_observer(TextObserver fn);
// The pixels (inclusive corners) that `chars` characters drawn at reference point (x, y) cover.
void text_box(int x, int y, int chars, int* x1, int* y1, int* x2, int* y2);

// What happens to whole areas of the canvas, for the harness's layout log: a filled box (panels
// are cleared this way), a frame (panel borders), a saved area and its restoring. Corners are
// inclusive pixels as the caller gave them; a restore repeats the area that was saved.
enum CanvasAreaKind : int { AREA_FILL = 0, AREA_FRAME, AREA_SAVE, AREA_RESTORE };
typedef void (*AreaObserver)(int kind, int x1, int y1, int x2, int y2);
void set_area_observer(AreaObserver fn);

// ---- panels and the window stack -----------------------------------------------------------------

struct Panel {
    int left, top, right, bottom;        // pixels, inclusive
    int fg, bg;                          // palette index
};
constexpr int WINDOW_STACK_DEPTH = 32;

void set_panel_colours(Panel* panel, int fg, int bg);
int  draw_panel(const Panel* panel);     // returns the x where the panel's text starts
int  push_window(const Panel* panel);    // 1 saved, 0 stack full (then do not pop)
void pop_window();
int  window_depth();                     // panels currently pushed

// ---- for the window layer ------------------------------------------------------------------------

// The pixel rows (width bytes each, row after row); nullptr while closed.
const uint8_t* canvas_pixels();
// Takes the union of everything drawn since the last call (inclusive corners); 0 when nothing.
int  canvas_take_invalid(int* x1, int* y1, int* x2, int* y2);
void canvas_invalidate_all();

void canvas_reset_for_test();            // closed canvas, no font, no host, default state
