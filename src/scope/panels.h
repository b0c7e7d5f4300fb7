// scope/panels.h -- the fixed screen panels that every test, calibration, Tone and review display
// draws into, laid out once from the screen size and the font metrics, and the "current panel"
// that the plot routines draw into. This module owns the Panel records; callers get pointers that
// stay valid for the whole run (a new layout rewrites the records in place).
#pragma once

#include "screen/canvas.h"

enum PanelId : int {
    PANEL_PROMPT = 0,        // stimulus-file prompts, over the lower screen
    PANEL_STIMULUS,          // stimulus or probe waveform, top left
    PANEL_SIDE_SPECTRUM,     // spectrum of the stimulus panel's trace
    PANEL_MESSAGE,           // patient lines, results, table headers, top right
    PANEL_WAVEFORM,          // the main traces
    PANEL_RIGHT_COLUMN,      // right of the waveform panel, below the spectrum panel: artifact meter
    PANEL_STATUS,            // check-fit keys, set counts, Tone levels
    PANEL_SPECTRUM,          // response spectra
    PANEL_COUNT
};

// Lays the panels out for a w x h screen with the current screen_metrics (row_height and
// text_offset); also makes the waveform panel current.
void layout_panels(int w, int h);
// The same for the canvas as it is now (canvas_size).
void layout_screen();

Panel* screen_panel(PanelId id);

// Every plot draws into the current panel; the waveform panel unless a caller switched it.
Panel* current_panel();
void   set_current_panel(Panel* panel);

// The panels of the status screen between menus (stimulus, side spectrum, message, waveform,
// status and spectrum), each drawn with draw_panel.
void draw_status_panels();

// The text row used by axis labels for a panel: the reference line of the row directly below it
// when the layout leaves that row free (the spectrum panel), else of its own last text row.
int axis_label_y(const Panel* panel);

// Writes a short word into the status field at the top right of the screen (grey on the bar's
// colour); the caller's text colours are kept.
void status_field(const char* text);
constexpr int STATUS_FIELD_X = 530;             // pixels

// The Points Displayed choice ("ALL", "128", "256", "512") on the bar row at x 490, four
// characters, in the bar word's colours.
void draw_points_displayed();
constexpr int POINTS_DISPLAYED_X = 490;          // pixels

void panels_reset_for_test();     // 640 x 480 layout with the default metrics
