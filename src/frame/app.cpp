// frame/app.cpp -- program start-up, main loop and exit.
// app_main follows the start-up order the rest of the program relies on: buffers, command line,
// INI file, canvas, hot keys, amplifier, menu bar, adapter stop; then the main loop, then exit.
// Steps whose modules do not exist yet are marked where they go; each is one call.
#include "frame/app.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "acquisition/dsp.h"
#include "app/hotkeys.h"
#include "app/menu_tree.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "files/token_file.h"
#include "review/artifact_meter.h"
#include "review/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/menu.h"
#include "stimuli/stim_file.h"
#include "stimuli/synthesis.h"

WorkingBuffers g_buffers = {};

namespace {

struct AppState {
    int cavity_mode;                      // nonzero: each main-loop pass runs the Cavity test
};

AppState g_app = {};

void* zeroed(size_t bytes) { return std::calloc(1, bytes); }

// Everything the status screen shows between menus: the empty panels the tests and the review
// draw into, and the artifact meter with the threshold in force.
void draw_status_screen() {
    layout_screen();
    draw_status_panels();
    artifact_labels("Artifact", "Limit");
    artifact_meter(g_settings.limit, 0.0f);
}

// Low-level modules report to the operator through this: a message box of the lines given.
void message_box(const char* line1, const char* line2, const char* line3) {
    const char* lines[3];
    int n = 0;
    for (const char* l : {line1, line2, line3})
        if (l) lines[n++] = l;
    if (n > 0) decide_lines(0, n, lines);
}

void message_lines(int count, const char* const* lines) {
    if (count > 0) decide_lines(0, count, lines);
}

// One pass of the main loop: a fresh screen, then whatever has to run, then input.
void main_loop_pass() {
    screen_clear();
    set_colours(colour_scheme.normal_fg, colour_scheme.normal_bg);
    draw_status_screen();
    stim_setup();                         // stimulus parameters from the settings
    draw_points_displayed();
    menu_bar_draw(nullptr);
    if (cavity_mode()) run_cavity_entry();
    // Otherwise the batch lists of the command line are processed here.
    menu_bar_run();
}

}  // namespace

void print_banner(FILE* out) {
    std::fputs("KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n", out);
}

void logical_screen_size(int desktop_width, int argc, char** argv, int* width, int* height) {
    int w = 640, h = 480;
    if (desktop_width > 1024) { w = 1024; h = 768; }
    else if (desktop_width > 800) { w = 800; h = 600; }
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-' || argv[i][1] != 'r') continue;
        const int n = std::atoi(argv[i] + 2);
        if (n >= 640) { w = n; h = (int)((long long)n * 3 / 4); }   // n * 3 may pass INT_MAX
    }
    *width = w;
    *height = h;
}

void alloc_buffers_with(void* (*allocate)(size_t bytes)) {
    WorkingBuffers& b = g_buffers;
    if (!b.average) b.average = (float*)allocate(sizeof(float) * AVERAGE_FLOATS);
    if (!b.transfer) b.transfer = (int16_t*)allocate(sizeof(int16_t) * TRANSFER_WORDS);
    if (!b.checkfit) b.checkfit = (int16_t*)allocate(sizeof(int16_t) * CHECKFIT_WORDS);
    if (!b.quality) b.quality = (int16_t*)allocate(sizeof(int16_t) * QUALITY_WORDS);
    if (b.average && b.transfer && b.checkfit && b.quality) return;
    print_banner();
    std::fputs("Not enough memory!  Program aborted!\n", stderr);
    std::exit(0);
}

void alloc_buffers() { alloc_buffers_with(zeroed); }

void status_field(const char* text) {
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(display_colours[1], colour_scheme.background);
    draw_text(STATUS_FIELD_X, screen_metrics.text_offset, text);
    set_colours(fg, bg);
}

void set_cavity_mode(int on) { g_app.cavity_mode = on ? 1 : 0; }
int cavity_mode() { return g_app.cavity_mode; }

int app_main(int argc, char** argv) {
    set_title("KEDRO");
    // The print title of screen printing is set here. Map 3 must be in force before any test
    // calls dsp_init, which allocates the DSP memory by it.
    dsp_memory_map(3);
    alloc_buffers();
    // Counters, command line (may end the run after the usage text or the banner), INI file.
    const int started = frame_startup(argc, argv);
    if (started == kArgsExit) return 0;
    if (started != kArgsContinue) return 2;          // the reason has been written
    if (command_line().cavity_mode) set_cavity_mode(1);
    screen_defaults();
    canvas_open();
    tf_set_message_hook(message_box);
    dsp_set_message_hook(message_lines);
    hotkeys_install();
    menu_hooks()->invert_stimulus = stim_invert_polarity;   // the polarity rows act on the stimulus
    // The amplifier control looks for its program itself and stays quiet when it is missing.
    const MenuWork& work = menu_work();
    if (g_settings.EPA_FLAG && work.amp_setup)
        work.amp_setup(g_settings.EPA_AGN.index, g_settings.EPA_HPF.index, g_settings.EPA_LPF.index,
                       g_settings.EPA_NTF.index);
    menu_bar_set(menu_bar_table());
    dsp_run(1);                           // tests start the adapter themselves
    while (!quit_requested()) main_loop_pass();
    app_exit();
    return 0;
}

int app_exit() {
    // A token file left open by a test is closed here.
    frame_shutdown();                     // the temporary batch list; safe the second time
    canvas_close();                       // does nothing the second time
    dsp_run(1);                           // nothing to do when no run is active
    request_quit();
    return 0;
}

void app_reset_for_test() { g_app = AppState{}; }
