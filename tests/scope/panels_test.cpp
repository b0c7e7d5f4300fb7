#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scope/cell_font.h"
#include "scope/panels.h"
#include "screen/canvas.h"

namespace {

int g_host_w = 640, g_host_h = 480;
void host_size(int* w, int* h) { *w = g_host_w; *h = g_host_h; }
void host_title(const char*) {}
const WindowHost kHost = {host_size, host_title};

struct Size {
    int w, h;
};

bool overlap(const Panel& a, const Panel& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

bool inside(const Panel& p, int w, int h) {
    return p.left >= 0 && p.top >= 0 && p.right <= w - 1 && p.bottom <= h - 1 && p.left < p.right &&
           p.top < p.bottom;
}

const char* name(int id) {
    static const char* const names[] = {"prompt", "stimulus", "side spectrum", "message",
                                        "waveform", "right column", "status", "spectrum"};
    return names[id];
}

class PanelLayout : public ::testing::Test {
protected:
    CanvasFont font = cell_font();
    void open(int w, int h) {
        canvas_reset_for_test();
        g_host_w = w;
        g_host_h = h;
        set_window_host(&kHost);
        canvas_set_font(&font);
        screen_defaults();
        canvas_open();
        layout_screen();
    }
    void TearDown() override {
        canvas_reset_for_test();
        panels_reset_for_test();
    }
};

TEST_F(PanelLayout, EveryScreenSizeGetsPanelsInsideTheScreenThatDoNotCollide) {
    const Size sizes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}};
    // Panels that share the screen at the same time must not overlap; the prompt panel is a
    // pop-up over the waveform panel and is left out.
    const PanelId tiled[] = {PANEL_STIMULUS, PANEL_SIDE_SPECTRUM, PANEL_MESSAGE, PANEL_WAVEFORM,
                             PANEL_RIGHT_COLUMN, PANEL_STATUS, PANEL_SPECTRUM};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        open(s.w, s.h);
        const int ch = screen_metrics.row_height, rh = screen_metrics.text_offset;
        ASSERT_EQ(ch, 19);
        ASSERT_EQ(rh, 16);
        for (int id = 0; id < PANEL_COUNT; id++)
            EXPECT_TRUE(inside(*screen_panel(PanelId(id)), s.w, s.h)) << name(id);
        for (PanelId a : tiled)
            for (PanelId b : tiled)
                if (a < b) {
                    EXPECT_FALSE(overlap(*screen_panel(a), *screen_panel(b)))
                        << name(a) << " / " << name(b);
                }

        const Panel& stim = *screen_panel(PANEL_STIMULUS);
        const Panel& side = *screen_panel(PANEL_SIDE_SPECTRUM);
        const Panel& msg = *screen_panel(PANEL_MESSAGE);
        const Panel& wave = *screen_panel(PANEL_WAVEFORM);
        const Panel& column = *screen_panel(PANEL_RIGHT_COLUMN);
        const Panel& status = *screen_panel(PANEL_STATUS);
        const Panel& spectrum = *screen_panel(PANEL_SPECTRUM);
        const Panel& prompt = *screen_panel(PANEL_PROMPT);
        // The menu bar row stays free; the "Stim:" row above the stimulus panel too.
        EXPECT_GT(msg.top, ch);
        EXPECT_GE(stim.top - msg.top, ch);
        // The top band is split without gaps, and the lower band starts right under it.
        EXPECT_EQ(side.left, stim.right + 1);
        EXPECT_EQ(msg.left, side.right + 1);
        EXPECT_EQ(msg.right, s.w - 1);
        EXPECT_EQ(msg.bottom, stim.bottom);
        EXPECT_EQ(wave.top, stim.bottom + 1);
        EXPECT_EQ(wave.bottom, s.h - 1);
        EXPECT_EQ(wave.left, 0);
        // The right column holds status, spectrum and the artifact meter, stacked.
        for (const Panel* p : {&status, &spectrum, &column}) {
            EXPECT_EQ(p->left, wave.right + 1);
            EXPECT_EQ(p->right, s.w - 1);
        }
        EXPECT_EQ(status.top, msg.bottom + 1);
        EXPECT_EQ(spectrum.top, status.bottom + 1);
        // The Tone levels write nine text lines into the status panel.
        EXPECT_LT(status.top + 9 * rh, status.bottom);
        // One free text row between the spectrum panel and the artifact meter for the kHz labels.
        EXPECT_EQ(column.top - spectrum.bottom - 1, ch);
        EXPECT_EQ(column.top, s.h - 2 * ch - 10);
        // The spectrum panel is big enough to show something.
        EXPECT_GT(spectrum.bottom - spectrum.top, 4 * rh);
        // The prompt panel holds its two rows above the bottom row, over the waveform panel.
        EXPECT_EQ(prompt.bottom, s.h - ch);
        EXPECT_GE(prompt.bottom - prompt.top, 2 * rh);
        EXPECT_GT(prompt.top, wave.top);
        EXPECT_EQ(current_panel(), screen_panel(PANEL_WAVEFORM));
    }
}

TEST_F(PanelLayout, SixHundredFortyByFourEightyPinned) {
    open(640, 480);
    struct Expect {
        PanelId id;
        int left, top, right, bottom;
    };
    const Expect rows[] = {
        {PANEL_PROMPT, 100, 349, 540, 461},          // H - ch - 7 rh .. H - ch
        {PANEL_STIMULUS, 0, 39, 160, 152},           // 2 ch + 1 .. 2 ch + 7 rh + 2
        {PANEL_SIDE_SPECTRUM, 161, 39, 280, 152},    // .. 7 W / 16
        {PANEL_MESSAGE, 281, 20, 639, 152},          // ch + 1 ..
        {PANEL_WAVEFORM, 0, 153, 519, 479},          // .. 13 W / 16 - 1
        {PANEL_RIGHT_COLUMN, 520, 432, 639, 479},    // H - 2 ch - 10
        {PANEL_STATUS, 520, 153, 639, 305},          // .. + 8 ch + 1
        {PANEL_SPECTRUM, 520, 306, 639, 412},        // .. right column top - ch - 1
    };
    for (const Expect& e : rows) {
        const Panel& p = *screen_panel(e.id);
        EXPECT_EQ(p.left, e.left) << name(e.id);
        EXPECT_EQ(p.top, e.top) << name(e.id);
        EXPECT_EQ(p.right, e.right) << name(e.id);
        EXPECT_EQ(p.bottom, e.bottom) << name(e.id);
    }
    // Blue panels, so the screen background and the panels match and traces stand out.
    EXPECT_EQ(screen_panel(PANEL_WAVEFORM)->bg, 1);
    EXPECT_EQ(screen_panel(PANEL_STATUS)->fg, 11);
}

TEST_F(PanelLayout, StatusPanelsDrawnWithBordersAndCurrentPanelSwitches) {
    open(800, 600);
    clear_screen(0);
    draw_status_panels();
    flush_lines();
    for (PanelId id : {PANEL_STIMULUS, PANEL_SIDE_SPECTRUM, PANEL_MESSAGE, PANEL_WAVEFORM,
                       PANEL_STATUS, PANEL_SPECTRUM}) {
        const Panel& p = *screen_panel(id);
        EXPECT_EQ(get_pixel(p.left, p.top), colour_scheme.border) << name(id);
        EXPECT_EQ(get_pixel(p.right, p.bottom), colour_scheme.border) << name(id);
        EXPECT_EQ(get_pixel((p.left + p.right) / 2, (p.top + p.bottom) / 2), p.bg) << name(id);
    }
    // The prompt panel is a pop-up and not part of the status screen.
    const Panel& prompt = *screen_panel(PANEL_PROMPT);
    EXPECT_NE(get_pixel(prompt.left, prompt.top), colour_scheme.border);

    set_current_panel(screen_panel(PANEL_STIMULUS));
    EXPECT_EQ(current_panel(), screen_panel(PANEL_STIMULUS));
    set_current_panel(nullptr);
    EXPECT_EQ(current_panel(), screen_panel(PANEL_WAVEFORM));
    // Only the spectrum panel has its label row below it.
    EXPECT_GT(axis_label_y(screen_panel(PANEL_SPECTRUM)), screen_panel(PANEL_SPECTRUM)->bottom);
    EXPECT_LT(axis_label_y(screen_panel(PANEL_WAVEFORM)), screen_panel(PANEL_WAVEFORM)->bottom);
}

}  // namespace
