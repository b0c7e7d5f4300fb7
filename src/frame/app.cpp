// frame/app.cpp -- program start-up, main loop and exit.
// app_main follows the start-up order the rest of the program relies on: buffers, command line,
// INI file, canvas, operator channel, hot keys, amplifier, menu bar, adapter stop; then the main
// loop, then exit.
#include "frame/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "abr/abr_list.h"
#include "abr/abr_live.h"
#include "acquisition/dsp.h"
#include "app/amp_control.h"
#include "app/file_chooser.h"
#include "app/hotkeys.h"
#include "app/menu_tree.h"
#include "calib/check_fit.h"
#include "config/notify.h"
#include "config/paths.h"
#include "config/settings.h"
#include "frame/batch.h"
#include "frame/leftovers.h"
#include "frame/startup.h"
#include "files/token_file.h"
#include "print/print_screen.h"
#include "review/editors.h"
#include "review/review_display.h"
#include "scope/artifact_meter.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/menu.h"
#include "stimuli/stim_display.h"
#include "stimuli/stim_file.h"
#include "stimuli/synthesis.h"
#include "tone/tone.h"

namespace {

void* zeroed(size_t bytes) { return std::calloc(1, bytes); }

// Everything the status screen shows between menus: the empty panels the tests and the review
// draw into, and the artifact meter with the threshold in force.
void draw_status_screen() {
    layout_screen();
    draw_status_panels();
    artifact_labels("Artifact", "Limit");
    artifact_meter(g_settings.limit, 0.0f);
}

// The operator channel's sink while the window is open: a message box of the lines, closed by
// any key or click.
void message_box(const Notice& notice) { decide_lines(0, notice.count, notice.lines); }

// One pass of the main loop: a fresh screen, then whatever has to run, then input.
void main_loop_pass() {
    screen_clear();
    set_colours(colour_scheme.normal_fg, colour_scheme.normal_bg);
    draw_status_screen();
    stim_setup();                         // stimulus parameters from the settings
    draw_points_displayed();
    menu_bar_draw(nullptr);
    if (cavity_mode()) {
        run_cavity_entry();
    } else if (run_batches()) {
        status_field("Finished");
        get_event();
        status_field("        ");
    }
    menu_bar_run();
}

// The Open File form, its loaders and the editors as the menu hooks call them.
void run_open_file_form() { open_file_form(); }
void show_cal_file(const char* name) { open_cal(name); }

void write_dat_now() {
    if (menu_work().write_dat) menu_work().write_dat();
}

// A stimulus list named with wildcards: the chooser's list of the matching files; the Open File
// form's name field is given back as it was.
bool choose_list_file(const char* pattern, char* name, size_t cap) {
    char* field = chooser_name_field();
    char kept[kPathMax];
    std::snprintf(kept, sizeof kept, "%s", field);
    std::snprintf(field, kPathMax, "%s", pattern);
    const bool chosen = open_file(false) == CHOOSER_ACCEPTED && field[0];
    if (chosen) std::snprintf(name, cap, "%s", field);
    std::snprintf(field, kPathMax, "%s", kept);
    return chosen;
}

}  // namespace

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
    if (buffers_alloc(allocate) == 0) return;
    print_banner();
    std::fputs("Not enough memory!  Program aborted!\n", stderr);
    std::exit(0);
}

void alloc_buffers() { alloc_buffers_with(zeroed); }


int app_main(int argc, char** argv) {
    set_title("KEDRO");
    // Map 3 must be in force before any test calls dsp_init, which allocates the DSP memory by it.
    dsp_memory_map(3);
    alloc_buffers();
    // Counters, command line (may end the run after the usage text or the banner), INI file.
    const int started = frame_startup(argc, argv);
    if (started == kArgsExit) return 0;
    if (started != kArgsContinue) return 2;          // the reason has been written
    if (command_line().cavity_mode) set_cavity_mode(1);
    abr_set_options(command_line().sweep_list ? next_sweep_file : nullptr,
                    command_line().record_with_name);
    screen_defaults();
    canvas_open();
    notify_set_sink(message_box);
    dsp_set_title_hook(set_title);
    hotkeys_install();
    menu_hooks()->exit_program = app_exit;
    stim_set_observer(stim_display_observer());              // synthesis shows what it made
    menu_hooks()->invert_stimulus = stim_invert_polarity;   // the polarity rows act on the stimulus
    menu_hooks()->tone_test = tone_test;
    // The Edit menu's loaders of the recording on the screen.
    menu_hooks()->is_bin_file = is_bin_file;
    menu_hooks()->open_abr = menu_open_abr;
    menu_hooks()->bin_read = menu_bin_read;
    menu_hooks()->open_cal = show_cal_file;
    menu_hooks()->open_swp = open_swp;
    menu_hooks()->open_file_form = run_open_file_form;
    menu_hooks()->edit_abr = edit_abr;
    menu_hooks()->edit_bin = edit_bin;
    menu_hooks()->param_list = param_list;
    editors_set_dat_writer(write_dat_now);
    // The File menu's reports on the recording shown.
    menu_hooks()->save_file = menu_save_file;
    menu_hooks()->write_log = menu_write_log;
    menu_hooks()->write_dat = menu_write_dat;
    menu_hooks()->show_patient = menu_show_patient;
    // The option forms that change what a test is computed from: the stimulus parameters are
    // derived again when they close (a test copies everything else when it starts).
    menu_hooks()->recompute = stim_setup;
    abr_list_set_chooser(choose_list_file);
    // The tests' entries; a hook wired before start-up (a test of the main loop) is kept.
    if (!menu_hooks()->test_entry) menu_hooks()->test_entry = menu_abr_entry;
    if (!menu_hooks()->cavity_entry) menu_hooks()->cavity_entry = cavity_entry;
    // ^W, ^P in the bar and the File row all print through this hook.
    set_print_title("KEDRO");
    menu_hooks()->print_screen = print_screen;
    menu_hooks()->printer_form = printer_setup;
    // The amplifier control looks for its program itself and stays quiet when it is missing.
    menu_hooks()->amp_setup = amp_setup;
    const MenuWork& work = menu_work();
    if (g_settings.EPA_FLAG && work.amp_setup)
        work.amp_setup(g_settings.EPA_AGN.index, g_settings.EPA_HPF.index, g_settings.EPA_LPF.index,
                       g_settings.EPA_NTF.index);
    menu_bar_set(menu_bar_table());
    // What killed or powerless runs left behind: a recording is offered, the rest goes.
    leftovers_clear();
    dsp_run(1);                           // tests start the adapter themselves
    while (!quit_requested()) main_loop_pass();
    app_exit();
    return 0;
}

int app_exit() {
    frame_shutdown();                     // the temporary batch list; safe the second time
    canvas_close();                       // does nothing the second time
    notify_set_sink(nullptr);             // no message box without a canvas: standard error
    dsp_run(1);                           // nothing to do when no run is active
    request_quit();
    return 0;
}

void app_reset_for_test() { set_cavity_mode(0); }
