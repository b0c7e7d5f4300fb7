// What the stimulus module draws: the attenuation line, the check_signal display with its offset
// message box, and the preview of stimulus A above and in the stimulus panel.
#include <string>
#include <vector>

#include "signal/spectrum.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "stimuli/stim_display.h"
#include "stimuli/stim_fixture.h"

namespace {

class StimDisplay : public StimTest {
protected:
    void SetUp() override {
        StimTest::SetUp();
        stim_set_observer(stim_display_observer());      // as the program installs it
        layout_screen();
        spectrum_reset_for_test();
        plot_reset_for_test();
    }
    void TearDown() override {
        stim_set_observer(nullptr);
        plot_reset_for_test();
        spectrum_reset_for_test();
        panels_reset_for_test();
        StimTest::TearDown();
    }
    // Pixels of `colour` strictly inside a panel.
    static int pixels_inside(const Panel& p, int colour) {
        flush_lines();
        int c = 0;
        for (int y = p.top + 1; y < p.bottom; y++)
            for (int x = p.left + 1; x < p.right; x++) c += get_pixel(x, y) == colour;
        return c;
    }
};

TEST_F(StimDisplay, LoadWritesTheAttenuationIntoTheStatusPanel) {
    g_settings.MAX_level = 70.0f;
    g_settings.signal_type.index = 1;
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();
    stim_set_level(49.6f, geo);                           // 20.4 dB
    const DrawnText* t = last_text_with("Atten=");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "Atten= 20 dB  ");
    const Panel& status = *screen_panel(PANEL_STATUS);
    EXPECT_EQ(t->x, status.left + 4);
    EXPECT_EQ(t->y, status.top + 9 * screen_metrics.text_offset);
    EXPECT_LT(t->y, status.bottom) << "inside the panel";
    EXPECT_EQ(t->fg, status.fg);
    EXPECT_EQ(t->bg, status.bg);
}

TEST_F(StimDisplay, CheckSignalShowsEachStimulusBesideAnOffsetBox) {
    // Where an unmoved box puts its text, for comparison.
    fifo_push_event(' ');
    decide(0, 1, "stimulus B");
    const DrawnText plain = *last_text_with("stimulus B");
    drawn_texts().clear();

    g_settings.check_signal = 1;
    g_stim.p.type[1] = STIM_CONT_TONE;
    g_stim.p.frequency[1] = 1000.0f;
    g_stim.p.attenuation[1] = 0.0f;
    fifo_push_event(' ');
    stim_make(1, geo);
    EXPECT_EQ(fifo_count(), 0) << "the box waited for the operator";
    const DrawnText* shown = last_text_with("stimulus B");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->x, plain.x - 200);
    EXPECT_EQ(shown->y, plain.y + 100);
    EXPECT_GT(pixels_inside(*screen_panel(PANEL_WAVEFORM), display_colours[24]), 100)
        << "the stimulus is plotted in display colour 24";
    EXPECT_GT(pixels_inside(*screen_panel(PANEL_SPECTRUM), display_colours[24]), 10)
        << "with its spectrum";

    // The offset is only for that box.
    drawn_texts().clear();
    fifo_push_event(' ');
    decide(0, 1, "stimulus B");
    EXPECT_EQ(last_text_with("stimulus B")->x, plain.x);

    // Without check_signal nothing is shown and no key is taken.
    g_settings.check_signal = 0;
    drawn_texts().clear();
    stim_make(0, geo);
    EXPECT_EQ(last_text_with("stimulus A"), nullptr);
}

TEST_F(StimDisplay, PreviewNamesAndPlotsStimulusA) {
    const int colour = plot_colour();
    stim_preview(STIM_CHIRP_NAME, geo);
    const DrawnText* t = last_text_with("Stim: ");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "Stim: *chirp*");
    const Panel& stim = *screen_panel(PANEL_STIMULUS);
    EXPECT_LT(t->y, stim.top + 1) << "above the stimulus panel";
    EXPECT_GT(t->y, stim.top - screen_metrics.row_height);
    EXPECT_GT(pixels_inside(stim, colour), 50);
    EXPECT_GT(pixels_inside(*screen_panel(PANEL_SIDE_SPECTRUM), colour), 10);
    // The plot geometry the test had is left as it was.
    EXPECT_EQ(plot_geometry().sweeps, 20);
}

}  // namespace
