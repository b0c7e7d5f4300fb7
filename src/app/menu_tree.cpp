// app/menu_tree.cpp -- the bar, the pull-down menus and the option forms, and their row actions.
// The tables are data: each row names its label, the setting it edits, its field type, width,
// precision, whether it can be chosen and what runs after an edit. Only the File menu's selectable
// flags change while the program runs.
#include "app/menu_tree.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "acquisition/dsp.h"
#include "app/hotkeys.h"
#include "signal/levels.h"
#include "config/units.h"
#include "config/settings.h"
#include "config/version.h"
#include "scope/artifact_meter.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/form.h"
#include "stimuli/synthesis.h"
#include "tulm/tulm.h"

namespace {

constexpr int kSizeMax = 8192;             // longest sweep, points

struct MenuTreeState {
    MenuWork work;                        // hooks wired by the modules that do the work
    char data_name[DATA_NAME_CHARS + 1];  // current data file name
    int32_t polarity_followed;            // Stimulus Polarity index the loaded waveform follows
    int cavity_mode;                      // nonzero: each main-loop pass runs the Cavity test
    char stimulus_kept[sizeof(Settings::stimulus)];   // the last Stimulus File name taken
};
static_assert(sizeof(MenuTreeState::stimulus_kept) == sizeof(Settings::stimulus));

MenuTreeState g_tree = {};

Settings& S = g_settings;

constexpr int ESC = 27;

// ---- row actions that open further forms --------------------------------------------------------

int open_at_next(MenuTable t) { return menu_open(menu_next_x(), menu_next_y(), menu_table(t)); }

void recompute() {
    if (g_tree.work.recompute) g_tree.work.recompute();
}

int open_system(void*&) { return open_at_next(TABLE_SYSTEM); }
int open_io_sensitivity(void*&) { return open_at_next(TABLE_IO_SENSITIVITY); }

// The ABR and Stimulus forms edit what the test's buffers are computed from: the buffers are
// computed again when they close. (A test takes its rate from the settings when it starts.)
int open_and_recompute(MenuTable t) {
    const int r = open_at_next(t);
    recompute();
    return r;
}

int open_abr_options(void*&) { return open_and_recompute(TABLE_ABR_OPTIONS); }
int open_stimulus(void*&) { return open_and_recompute(TABLE_STIMULUS); }

int open_artifact(void*&) { return open_at_next(TABLE_ARTIFACT); }

int open_ep_amp(void*&) { return open_at_next(TABLE_EP_AMP); }
int open_averaging(void*&) { return open_at_next(TABLE_AVERAGING); }
int open_quality(void*&) { return open_at_next(TABLE_QUALITY); }
int open_display(void*&) { return open_at_next(TABLE_DISPLAY); }
int open_run_stop(void*&) { return open_at_next(TABLE_RUN_STOP); }
int open_filter(void*&) { return open_at_next(TABLE_FILTER); }
int open_masker(void*&) { return open_at_next(TABLE_MASKER); }

// The Signal form follows the Signal Type: File, Click or Tone Burst.
int open_signal(void*&) {
    // Whatever loaded the stimulus last loaded it with the polarity in force now.
    g_tree.polarity_followed = S.stimulus_polarity.index;
    switch (S.signal_type.index) {
    case 0:
        std::memcpy(g_tree.stimulus_kept, S.stimulus, sizeof g_tree.stimulus_kept);
        return open_at_next(TABLE_SIGNAL_FILE);
    case 1: return open_at_next(TABLE_SIGNAL_CLICK);
    default: {
        void* f = &S.signal_frequency;
        whole_cycles(f);
        return open_at_next(TABLE_SIGNAL_TONE_BURST);
    }
    }
}

// The meter shows the new letter with the threshold and bars it had.
int reject_mode_changed(void*&) {
    artifact_meter_refresh();
    return 0;
}

// A Stimulus File name longer than the stimulus label would be cut to the name of another file:
// it is refused with a message and the name taken before comes back.
int stimulus_name(void*& value) {
    char* name = static_cast<char*>(value);
    if (std::strlen(name) <= static_cast<size_t>(STIM_LABEL_CHARS)) {
        std::snprintf(g_tree.stimulus_kept, sizeof g_tree.stimulus_kept, "%s", name);
        return 0;
    }
    char line[64];
    std::snprintf(line, sizeof line, "at most %d characters: the name is not used.", STIM_LABEL_CHARS);
    decide(0, 2, "Stimulus file name too long:", line);
    std::snprintf(name, sizeof S.stimulus, "%s", g_tree.stimulus_kept);
    return 0;
}

int reset_opti_amp(void*&) {
    if (g_tree.work.amp_setup)
        g_tree.work.amp_setup(S.EPA_AGN.index, S.EPA_HPF.index, S.EPA_LPF.index, S.EPA_NTF.index);
    return 0;
}

// ---- File menu ----------------------------------------------------------------------------------

// Deferred work runs with the result of the form that closed; these forward to the hooks.
void deferred_open_file(int) { if (g_tree.work.open_file_form) g_tree.work.open_file_form(); }
void print_now() { if (g_tree.work.print_screen) g_tree.work.print_screen(); }
void deferred_print(int) { print_now(); }
void deferred_param_list(int) { if (g_tree.work.param_list) g_tree.work.param_list(); }
void deferred_test_entry(int) { if (g_tree.work.test_entry) g_tree.work.test_entry(); }
void deferred_cavity_entry(int) { run_cavity_entry(); }
void deferred_tone_test(int) { if (g_tree.work.tone_test) g_tree.work.tone_test(); }

int file_open(void*&) {
    menu_defer(deferred_open_file);
    return ESC;
}

int file_new(void*&);

int file_print(void*&) {
    menu_defer(deferred_print);
    return ESC;
}

int file_printer_setup(void*&) {
    if (!g_tree.work.printer_form) return 0;
    return g_tree.work.printer_form(menu_bar_x(3), 4 * screen_metrics.row_height);
}

// Saving keeps the menu open (1 is no key of the form) so that a log can be written next; the
// action's own result (0 when the file cannot be opened) is the row's.
int file_save(void*&) {
    return g_tree.work.save_file ? g_tree.work.save_file() : 1;
}

int file_write_log(void*&) {
    if (g_tree.work.write_log) g_tree.work.write_log();
    return ESC;
}

int file_select_param(void*&) {
    menu_defer(deferred_param_list);
    return ESC;
}

int file_write_dat(void*&) {
    if (g_tree.work.write_dat) g_tree.work.write_dat();
    return ESC;
}

int file_about(void*&) {
    hotkeys_about();
    return 0;
}

// Exit runs the program's exit steps; the quit flag they set ends every form and the bar loop.
int file_exit(void*&) {
    if (g_tree.work.exit_program)
        g_tree.work.exit_program();
    else
        request_quit();
    return 0;
}

// ---- Test menu ----------------------------------------------------------------------------------

int test_abr(void*&) {
    set_cavity_mode(0);
    status_field("ABR   ");
    menu_defer(deferred_test_entry);
    return ESC;
}

int test_cavity(void*&) {
    set_cavity_mode(1);
    status_field("CAVITY");
    menu_defer(deferred_cavity_entry);
    return ESC;
}

int test_tone(void*&) {
    status_field("TONE  ");
    menu_defer(deferred_tone_test);
    return ESC;
}

// ---- the tables ---------------------------------------------------------------------------------

constexpr MenuItem END = {nullptr, nullptr, 0, 0, 0, 0, nullptr};

// Row shorthands: a command row and a value row, both selectable.
constexpr MenuItem cmd(const char* label, MenuAction action) {
    return {label, nullptr, FIELD_NONE, 0, 0, 1, action};
}
constexpr MenuItem val(const char* label, void* value, int type, int width, int precision,
                       MenuAction action = nullptr) {
    return {label, value, type, (int16_t)width, (int8_t)precision, 1, action};
}

// Selectable at start: everything but the four rows that need a recording or a BIN file.
constexpr uint8_t kFileEnabledAtStart[] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 1};

MenuItem g_file[] = {
    cmd("&Open...", file_open),
    cmd("&New", file_new),
    cmd("&Print Screen ( ^W )", file_print),
    cmd("P&rinter Setup...", file_printer_setup),
    {"&Save File", nullptr, FIELD_NONE, 0, 0, 0, file_save},
    {"&Write Log File", nullptr, FIELD_NONE, 0, 0, 0, file_write_log},
    {"S&elect Param", nullptr, FIELD_NONE, 0, 0, 0, file_select_param},
    {"Write &Dat File", nullptr, FIELD_NONE, 0, 0, 0, file_write_dat},
    cmd("&About KEDRO... ( F1 )", file_about),
    cmd("E&xit ( ^C )", file_exit),
    END,
};
static_assert(std::size(g_file) == std::size(kFileEnabledAtStart) + 1, "a start flag per File row");

MenuItem g_info[] = {
    val("&Last Name :", S.patient.last_name, FIELD_STRING, 12, 0),
    val("&First Name:", S.patient.first_name, FIELD_STRING, 11, 0),
    val("&Ear [R/L] =", &S.ear, FIELD_CHOICE, 0, 0),
    val("&ID :", S.patient.id, FIELD_STRING, 11, 0),
    val("&Date of Birth :", S.patient.date_of_birth, FIELD_STRING, 11, 0),
    val("&Comment   :", S.patient.comment, FIELD_STRING, 81, 0),
    val("Electrode &Polarity =", &S.electrode_polarity, FIELD_CHOICE, 0, 0),
    END,
};

MenuItem g_options[] = {
    cmd("&System Options...", open_system),
    cmd("&ABR Options...", open_abr_options),
    cmd("S&timulus Options...", open_stimulus),
    cmd("Artifact &Rejection...", open_artifact),
    cmd("&EP Amp Options...", open_ep_amp),
    END,
};

MenuItem g_system[] = {
    val("Display &Units (V or Pa) =", display_units_choice(), FIELD_CHOICE, 4, 0),
    cmd("I/O &Sensitivity ...", open_io_sensitivity),
    END,
};

MenuItem g_io_sensitivity[] = {
    val("&AD (cnt/V) :", &S.AD_sensitivity, FIELD_FLOAT, 6, 0),
    val("DA&1 (cnt/V):", &S.DA1_sensitivity, FIELD_FLOAT, 6, 0),
    val("DA&2 (cnt/V):", &S.DA2_sensitivity, FIELD_FLOAT, 6, 0),
    val("&MP (V/Pa)  :", &S.MP_sensitivity, FIELD_FLOAT, 6, 3),
    val("&LS1 (V/Pa) :", &S.LS1_sensitivity, FIELD_FLOAT, 6, 3),
    val("L&S2 (V/Pa) :", &S.LS2_sensitivity, FIELD_FLOAT, 6, 3),
    END,
};

MenuItem g_abr_options[] = {
    cmd("&Averaging Options...", open_averaging),
    cmd("&Quality Measure Options...", open_quality),
    cmd("&Display Options...", open_display),
    cmd("&Run/Stop Options...", open_run_stop),
    cmd("&Filter Options...", open_filter),
    END,
};

MenuItem g_averaging[] = {
    val("&Sweeps per Set :", &S.sweeps, FIELD_INT16, 4, 0, at_least_1),
    val("&Weighted Average =", &S.Wt_Av, FIELD_CHOICE, 6, 0),
    val("&Minimum Set Pairs :", &S.Min_Sets, FIELD_INT32, 4, 0),
    val("M&aximum Set Pairs :", &S.sets, FIELD_INT16, 6, 0),
    END,
};

MenuItem g_quality[] = {
    val("Show &Quality Measure =", &S.show_quality_measure, FIELD_CHOICE, 3, 0),
    val("&Primary Quality Measure =", &S.PQM, FIELD_CHOICE, 5, 0),
    val("&Alternate Quality Measure =", &S.AQM, FIELD_CHOICE, 5, 0),
    val("&First Track =", &S.first_track, FIELD_CHOICE, 4, 0),
    val("&Start time (ms) :", &S.Time1, FIELD_FLOAT, 10, 1, window_limits),
    val("&End time (ms) :", &S.Time2, FIELD_FLOAT, 10, 1, window_limits),
    val("&Correlate with ", &S.correlate_with, FIELD_CHOICE, 0, 0),
    END,
};

MenuItem g_display[] = {
    val("&Points Displayed =", &S.points_displayed, FIELD_CHOICE, 4, 0),
    val("&Waveform  Polarity =", &S.polarity, FIELD_CHOICE, 9, 0),
    END,
};

MenuItem g_run_stop[] = {
    val("&Run Mode =", &S.Run_mode, FIELD_CHOICE, 0, 0),
    val("Record &File :", S.Record_File, FIELD_STRING, 24, 0),
    val("&PQM Stop Mode =", &S.PQM_Stop, FIELD_CHOICE, 9, 0),
    val("&OK Stop Mode =", &S.OK_Stop, FIELD_CHOICE, 4, 0),
    END,
};

MenuItem g_filter[] = {
    val("&Hi-Pass Filter (Hz) :", &S.F1, FIELD_FLOAT, 10, 1),
    val("&Lo-Pass Filter (Hz) :", &S.F2, FIELD_FLOAT, 10, 1),
    val("&Filter Type =", &S.Filter, FIELD_CHOICE, 0, 0),
    END,
};

MenuItem g_stimulus[] = {
    val("&Size of Buffer :", &S.size, FIELD_INT16, 5, 0, power_of_two_size),
    val("&Rate of Clock (Hz) :", &S.rate, FIELD_LONG, 6, 0, card_rate),
    val("Signal &Type = ", &S.signal_type, FIELD_CHOICE, 0, 0),
    cmd("&Signal Options...", open_signal),
    val("&Masker Type = ", &S.masker_type, FIELD_CHOICE, 0, 0),
    cmd("Masker &Options...", open_masker),
    val("&Calibration Type = ", &S.calibration_type, FIELD_CHOICE, 0, 0),
    val("Ma&x Cav Level (dB SPL)) :", &S.MAX_level, FIELD_FLOAT, 6, 1),
    END,
};

MenuItem g_signal_file[] = {
    // The field takes the whole name, so a name too long for the label is refused, not cut.
    val("Stimulus &File :", S.stimulus, FIELD_STRING, (int)sizeof S.stimulus - 1, 0, stimulus_name),
    val("Stimulus &Level (dB SPL):", &S.stimulus_level, FIELD_FLOAT, 6, 0),
    val("Stimulus &Polarity =", &S.stimulus_polarity, FIELD_CHOICE, 9, 0, invert_polarity),
    END,
};

MenuItem g_signal_click[] = {
    val("Click &Duration (msec):", &S.click_duration, FIELD_FLOAT, 6, 1),
    val("Click &Level (dB SPL):", &S.click_level, FIELD_FLOAT, 6, 0),
    val("Click &Polarity =", &S.stimulus_polarity, FIELD_CHOICE, 9, 0, invert_polarity),
    END,
};

MenuItem g_signal_tone_burst[] = {
    val("Signal &Frequency (Hz) :", &S.signal_frequency, FIELD_FLOAT, 10, 2, whole_cycles),
    val("Signal &Level (dB SPL):", &S.signal_level, FIELD_FLOAT, 6, 0),
    val("Signal &Duration (msec): ", &S.signal_duration, FIELD_INT16, 6, 0),
    val("&Window Type : ", &S.window_type, FIELD_CHOICE, 0, 0),
    val("Signal &Start (msec):", &S.signal_start, FIELD_FLOAT, 6, 1),
    END,
};

MenuItem g_masker[] = {
    val("Masker &Frequency (Hz) : ", &S.masker_frequency, FIELD_FLOAT, 6, 3, whole_cycles),
    val("Masker &Level : ", &S.masker_level, FIELD_FLOAT, 6, 2),
    val("Masker &Duration (msec): ", &S.masker_duration, FIELD_INT16, 6, 0),
    val("Masker &ramp (msec): ", &S.masker_ramp, FIELD_INT16, 6, 0),
    END,
};

MenuItem g_artifact[] = {
    val("&Rejection Threshold (mV) :", &S.limit, FIELD_FLOAT, 10, 0, threshold_limits),
    val("Re&ject Mode =", &S.Reject_Mode, FIELD_CHOICE, 0, 0, reject_mode_changed),
    END,
};

MenuItem g_ep_amp[] = {
    val("&Hi-Pass Filter (Hz) =", &S.EPA_HPF, FIELD_CHOICE, 4, 0),
    val("&Lo-Pass Filter (Hz) :", &S.EPA_LPF, FIELD_CHOICE, 6, 0),
    val("&Amplifier Gain :", &S.EPA_AGN, FIELD_CHOICE, 6, 0),
    val("&Notch Filter =", &S.EPA_NTF, FIELD_CHOICE, 4, 0),
    cmd("&Reset Opti-Amp", reset_opti_amp),
    END,
};

MenuItem g_test[] = {
    cmd("&ABR", test_abr),
    cmd("&Cavity", test_cavity),
    cmd("&TONE", test_tone),
    END,
};

struct TableEntry {
    MenuItem* rows;
    const char* name;                     // for tests and messages
};
const TableEntry kTables[] = {
    {g_file, "File"},
    {g_info, "Info"},
    {g_options, "Options"},
    {g_system, "System"},
    {g_io_sensitivity, "I/O Sensitivity"},
    {g_abr_options, "ABR Options"},
    {g_averaging, "Averaging"},
    {g_quality, "Quality Measure"},
    {g_display, "Display"},
    {g_run_stop, "Run/Stop"},
    {g_filter, "Filter"},
    {g_stimulus, "Stimulus"},
    {g_signal_file, "Signal (File)"},
    {g_signal_click, "Signal (Click)"},
    {g_signal_tone_burst, "Signal (Tone Burst)"},
    {g_masker, "Masker"},
    {g_artifact, "Artifact"},
    {g_ep_amp, "EP Amp"},
    {g_test, "Test"},
};
static_assert(std::size(kTables) == TABLE_COUNT, "one table per MenuTable");

// ---- the bar ------------------------------------------------------------------------------------

int bar_file(int) { return menu_open(0, screen_metrics.row_height, g_file); }

// When the Info form closes, displays and files take the ear letter from the Ear choice.
int bar_info(int) {
    const int r = menu_open(menu_next_x(), menu_next_y(), g_info);
    S.patient.ear = S.ear.choices[S.ear.index][0];
    if (g_tree.work.show_patient) g_tree.work.show_patient();
    return r;
}

int bar_options(int) {
    const int r = menu_open(menu_next_x(), menu_next_y(), g_options);
    draw_points_displayed();
    return r;
}

// Edit works on the recording on the screen, which exists while it can be saved.
int bar_edit(int) {
    if (!g_file[FILE_ROW_SAVE].enabled) return 0;
    const MenuWork& w = g_tree.work;
    const char* name = g_tree.data_name;
    if (w.is_bin_file && w.is_bin_file(name)) {
        if (w.edit_bin) w.edit_bin(name);
        if (w.bin_read) w.bin_read(name);
    } else {
        if (w.edit_abr) w.edit_abr(name);
        if (w.open_abr) w.open_abr(name);
    }
    return 0;
}

int bar_test(int) { return menu_open(menu_next_x(), menu_next_y(), g_test); }

const BarItem kBar[] = {
    {"&File", bar_file}, {"&Info", bar_info}, {"&Options", bar_options}, {"&Edit", bar_edit},
    {"&Test", bar_test}, {nullptr, nullptr},
};

// "&New": the recording is gone from the screen and the subject fields are blank for the next.
int file_new(void*&) {
    g_file[FILE_ROW_SAVE].enabled = 0;
    g_file[FILE_ROW_WRITE_LOG].enabled = 0;
    g_tree.data_name[0] = '\0';
    PatientRecord& p = S.patient;
    p.comment[0] = p.last_name[0] = p.first_name[0] = p.id[0] = p.date_of_birth[0] = '\0';
    menu_bar_stop();
    menu_defer(nullptr);
    return ESC;
}

// Largest artifact threshold in mV: full scale of the input, 32767 counts.
float full_scale_mv() {
    if (!(S.AD_sensitivity > 0.0f)) return 3.2767e7f;
    return (float)(3.2767e7 / S.AD_sensitivity);
}


}  // namespace

// ---- public -------------------------------------------------------------------------------------

MenuWork* menu_hooks() { return &g_tree.work; }

void menu_tree_wire(const MenuWork& work) { g_tree.work = work; }
const MenuWork& menu_work() { return g_tree.work; }

// ^P in the bar prints the same way as ^W and the File row, once printing is wired.
const BarItem* menu_bar_table() {
    menu_set_print_screen(print_now);
    // Installed after the INI file was read: the stimulus is loaded with this polarity.
    g_tree.polarity_followed = S.stimulus_polarity.index;
    return kBar;
}

MenuItem* menu_table(MenuTable t) { return (t >= 0 && t < TABLE_COUNT) ? kTables[t].rows : nullptr; }
const char* menu_table_name(MenuTable t) { return (t >= 0 && t < TABLE_COUNT) ? kTables[t].name : ""; }

int file_row_enabled(FileRow row) { return g_file[row].enabled; }

void file_rows_test_started() {
    g_file[FILE_ROW_SAVE].enabled = 0;
    g_file[FILE_ROW_WRITE_LOG].enabled = 0;
}

void file_rows_results_shown() {
    g_file[FILE_ROW_SAVE].enabled = 1;
    g_file[FILE_ROW_WRITE_LOG].enabled = std::strcmp(g_tree.data_name, "Not Saved") != 0;
}

void file_rows_bin_loaded() {
    g_file[FILE_ROW_SELECT_PARAM].enabled = 1;
    g_file[FILE_ROW_WRITE_DAT].enabled = 1;
}

char* current_data_name() { return g_tree.data_name; }

// The fifth line names the sound device the adapter chose (empty before the first test); a
// simulated subject is said so, so that nobody mistakes its recordings for a patient's.
int about_box() {
    const char* name = g_tree.work.device_name ? g_tree.work.device_name() : dsp_device_name();
    char device[81 + 16];
    std::snprintf(device, sizeof device, "%.80s%s", name ? name : "",
                  !g_tree.work.device_name && dsp_is_simulated() ? " (SIMULATED)" : "");
    return decide(0, 5, kBannerLines[0], kBannerLines[1], kBannerLines[2], io_version(),
                  device);
}

void set_cavity_mode(int on) { g_tree.cavity_mode = on ? 1 : 0; }
int cavity_mode() { return g_tree.cavity_mode; }

void run_cavity_entry() {
    if (g_tree.work.cavity_entry) g_tree.work.cavity_entry();
}

int at_least_1(void*& value) {
    int16_t& v = *(int16_t*)value;
    if (v < 1) v = 1;
    return 0;
}

int power_of_two_size(void*& value) {
    int16_t& v = *(int16_t*)value;
    int n = v < 1 ? 1 : v > kSizeMax ? kSizeMax : v;
    int p = 1;
    while (p * 2 <= n) p *= 2;
    if (p == v) return 0;
    char used[48];
    std::snprintf(used, sizeof used, "%d points are used.", p);
    decide(0, 2, "The Size of Buffer must be a power of two:", used);
    v = int16_t(p);
    return 0;
}

// Both ends of the analysis window are checked whichever row was edited.
int window_limits(void*&) {
    for (float* t : {&S.Time1, &S.Time2}) {
        if (*t < 0.0f) *t = 0.0f;
        if (*t > 999.0f) *t = 999.0f;
    }
    return 0;
}

int card_rate(void*& value) {
    int32_t& v = *(int32_t*)value;
    if (v < 100) v = 100;
    v = g_tree.work.nearest_rate ? g_tree.work.nearest_rate(v) : dsp_nearest_rate(v);
    return 0;
}

float whole_cycles_frequency(float f_hz, int size, int32_t rate_hz) {
    if (size <= 0 || rate_hz <= 0) return f_hz;
    const double cycles = std::floor((double)size * f_hz / rate_hz + 0.5);
    return (float)(cycles * rate_hz / size);
}

int whole_cycles(void*& value) {
    float& f = *(float*)value;
    f = whole_cycles_frequency(f, S.size, S.rate);
    return 0;
}

// The row's action also runs when a click merely selects the row without stepping the choice; the
// waveform is negated only when the polarity really changed, so it never drifts out of step.
int invert_polarity(void*&) {
    if (S.stimulus_polarity.index == g_tree.polarity_followed) return 0;
    g_tree.polarity_followed = S.stimulus_polarity.index;
    if (g_tree.work.invert_stimulus) g_tree.work.invert_stimulus();
    return 0;
}

int threshold_limits(void*& value) {
    float& v = *(float*)value;
    if (v < 0.001f) v = 0.001f;
    else if (v > full_scale_mv()) v = full_scale_mv();
    if (value == &S.limit) artifact_meter_refresh();    // the meter shows the new threshold now
    return 0;
}

void menu_tree_reset_for_test() {
    g_tree = MenuTreeState{};
    g_tree.polarity_followed = S.stimulus_polarity.index;
    std::memcpy(g_tree.stimulus_kept, S.stimulus, sizeof g_tree.stimulus_kept);
    for (size_t i = 0; i < std::size(kFileEnabledAtStart); i++) g_file[i].enabled = kFileEnabledAtStart[i];
}
