// stimuli/stim_display.cpp -- what the stimulus module draws: the attenuation line of the status
// panel, the preview of stimulus A with its spectrum, and the check_signal display of each
// synthesised stimulus. Plots go through the review module's plot routines and panels.
#include "stimuli/stim_display.h"

#include <cstdio>
#include <cstring>

#include "signal/spectrum.h"
#include "config/settings.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "stimuli/stim_ask.h"
#include "stimuli/synthesis.h"

namespace {


// The plots show the stimulus's geometry while it is drawn, what they showed again afterwards.
struct StimulusPlotGeometry {
    SweepGeometry saved = plot_geometry();
    explicit StimulusPlotGeometry(const SweepGeometry& g) { plot_set_geometry(g); }
    ~StimulusPlotGeometry() { plot_set_geometry(saved); }
};

int stim_points(const SweepGeometry& g) {
    if (g.points < 0) return 0;
    return g.points < STIM_MAX_POINTS ? g.points : STIM_MAX_POINTS;
}

}  // namespace

// "Stim: %s" in the free row above the stimulus panel, up to the message panel.
void stim_show_name(const char* name) {
    const Panel& stim = *screen_panel(PANEL_STIMULUS);
    const Panel& message = *screen_panel(PANEL_MESSAGE);
    const ScreenMetrics saved = screen_metrics;
    const int top = stim.top - screen_metrics.row_height;
    const int right = message.left - 1;
    fill_box(stim.left, top, right, stim.top - 1, colour_scheme.background);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(stim.fg, colour_scheme.background);
    const int x = stim.left + 4;
    const int cw = screen_metrics.char_width > 0 ? screen_metrics.char_width : 8;
    screen_metrics.field_chars = (right - x) / cw;
    text_printf(x, top + screen_metrics.text_offset, "Stim: %s", name);
    screen_metrics = saved;
    set_colours(fg, bg);
}

void stim_show_attenuation() {
    const Panel& p = *screen_panel(PANEL_STATUS);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(p.fg, p.bg);
    text_printf(p.left + 4, p.top + 9 * screen_metrics.text_offset, "Atten= %.0f dB  ",
                static_cast<double>(g_stim.p.attenuation[0]));
    set_colours(fg, bg);
}

void stim_show(int index, const SweepGeometry& g) {
    const int n = stim_points(g);
    Panel* previous = current_panel();
    const int previous_colour = plot_colour();
    const int colour = display_colours[DC_TRACE];
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    clear_panel();
    plot_set_colour(colour);
    if (plot_samples(stim_buffer(), n, 1, 0, 0)) {
        const double counts_per_pa = double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity;
        if (spec_of_samples(stim_buffer(), g, counts_per_pa) > 0)
            plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, colour, 1);
    }
    flush_lines();
    plot_set_colour(previous_colour);
    set_current_panel(previous);

    // Off centre, so the box does not hide the waveform the operator is asked to look at.
    decide_position(-200, 100);
    decide(0, 1, index == 0 ? "stimulus A" : "stimulus B");
    decide_position(0, 0);
}

void stim_preview(const char* name, const SweepGeometry& g) {
    StimulusParams& p = g_stim.p;
    if (!name) name = "";
    // A click or a tone burst of the synthesis is known by its label ("Click:0.1ms"), which names
    // no file: there is nothing to load (asking for that "file" would stop a CAL review with a
    // prompt), so the name alone is shown over an empty stimulus panel.
    if (std::strncmp(name, "Click:", 6) == 0 || std::strncmp(name, "Tone:", 5) == 0) {
        const size_t n = strnlen(name, STIM_LABEL_CHARS);
        std::memmove(g_stim.label, name, n);
        g_stim.label[n] = '\0';
        draw_panel(screen_panel(PANEL_STIMULUS));
        draw_panel(screen_panel(PANEL_SIDE_SPECTRUM));
        stim_show_name(g_stim.label);
        return;
    }
    if (std::strcmp(name, STIM_CHIRP_NAME) == 0)
        p.type[0] = STIM_CHIRP;
    else
        p.type[0] = static_cast<unsigned char>(name[0]) >= ' ' ? STIM_FILE : STIM_NONE;
    const size_t len = strnlen(name, STIM_LABEL_CHARS);
    std::memmove(g_stim.label, name, len);
    g_stim.label[len] = '\0';
    p.attenuation[0] = 0.0f;
    stim_prepare(g);                          // the file's questions, before it is synthesised
    stim_make(0, g);
    stim_show_name(g_stim.label);             // after a retyped file name took its place
    StimulusPlotGeometry geometry(g);
    plot_with_spectrum(0, stim_buffer(), PLOT_DATA_SAMPLES);
    flush_lines();
}

const StimulusObserver* stim_display_observer() {
    static const StimulusObserver kDisplay = {stim_show, stim_show_attenuation};
    return &kDisplay;
}
