// app/menu_tree.h -- KEDRO's command structure: the bar table, every pull-down menu and option form
// bound to the settings store, the small actions that correct a value after an edit, and the
// selectable flags of the File menu that follow the program's state. The tables live here for the
// whole run; the rows point into g_settings. Work that other modules do (tests, loaders, printing,
// the amplifier) is reached through the MenuWork hooks those modules wire in at start-up.
#pragma once
#include <cstdint>

#include "screen/menu.h"

// What the menu rows hand on to other modules. A null hook means that module is not built or not
// wired: its row stays in the menu and its action does nothing.
struct MenuWork {
    // File menu
    void (*open_file_form)();                    // "&Open...", runs after the menu closed
    void (*print_screen)();                      // "&Print Screen ( ^W )" and the ^W hot key
    int  (*printer_form)(int x, int y);          // "P&rinter Setup...": returns the form's result
    int  (*save_file)();                         // "&Save File": 1 keeps the menu open, 0 when
                                                 // the recording's file cannot be opened
    void (*write_log)();                         // "&Write Log File"
    void (*param_list)();                        // "S&elect Param", runs after the menu closed
    void (*write_dat)();                         // "Write &Dat File"
    // Edit: the recording editors and loaders, given the current data name
    int  (*is_bin_file)(const char* name);       // nonzero: a BIN file
    void (*edit_bin)(const char* name);
    void (*bin_read)(const char* name);
    void (*edit_abr)(const char* name);
    void (*open_abr)(const char* name);
    // The Open File form's loaders of the other file types
    void (*open_cal)(const char* name);
    void (*open_swp)(const char* name);          // the sweep file of the next play-back
    // Test menu; each runs after the menu closed
    void (*test_entry)();                        // the ABR test
    void (*cavity_entry)();                      // the Cavity test
    void (*tone_test)();                         // the Tone test
    // Option forms
    void (*amp_setup)(int gain, int hpf, int lpf, int notch);   // choice indices
    void (*invert_stimulus)();                   // negate the loaded stimulus waveform
    void (*recompute)();                         // derive the test parameters from the settings
    void (*show_patient)();                      // redraw the patient lines
    // The adapter answers these two unless a test puts its own in.
    int  (*nearest_rate)(int rate_hz);           // the card's nearest rate, Hz
    const char* (*device_name)();                // the selected sound device, for the About box
    // "E&xit": the program's exit steps; without it the row only asks the loops to end.
    int  (*exit_program)();
};

// The hooks, for a module to set its own at start-up: menu_hooks()->tone_test = tone_test.
MenuWork* menu_hooks();
// Replaces every hook at once (tests). Hooks not set are null.
void menu_tree_wire(const MenuWork& work);
const MenuWork& menu_work();

// The bar table to install with menu_bar_set.
const BarItem* menu_bar_table();

// The tables, for the main loop, tests and documentation. Each ends with a null label.
enum MenuTable : int {
    TABLE_FILE = 0, TABLE_INFO, TABLE_OPTIONS, TABLE_SYSTEM, TABLE_IO_SENSITIVITY,
    TABLE_ABR_OPTIONS, TABLE_AVERAGING, TABLE_QUALITY, TABLE_DISPLAY, TABLE_RUN_STOP,
    TABLE_FILTER, TABLE_STIMULUS, TABLE_SIGNAL_FILE, TABLE_SIGNAL_CLICK, TABLE_SIGNAL_TONE_BURST,
    TABLE_MASKER, TABLE_ARTIFACT, TABLE_EP_AMP, TABLE_TEST,
    TABLE_COUNT
};
MenuItem* menu_table(MenuTable t);
const char* menu_table_name(MenuTable t);        // "File", "Averaging" ...

// The File rows whose selectable flag follows the program's state.
enum FileRow : int { FILE_ROW_SAVE = 4, FILE_ROW_WRITE_LOG = 5, FILE_ROW_SELECT_PARAM = 6,
                     FILE_ROW_WRITE_DAT = 7 };
int  file_row_enabled(FileRow row);
// A test starts: no recording to save or log until it shows its results.
void file_rows_test_started();
// A recording's results are on the screen: it can be saved, and logged once it has a name.
void file_rows_results_shown();
// A BIN file was loaded: its parameter list and data file are available.
void file_rows_bin_loaded();

// The current data file name: the last test's ABR file, a loaded file, or "Not Saved". It is
// kept whole (a path of any length the system allows), so the Edit rows reopen exactly the file
// shown; screens that have a short field show it cut. Writable by the modules that set it; "&New"
// empties it.
constexpr int DATA_NAME_CHARS = 4095;
char* current_data_name();

// The About box (F1 and the File menu row). Returns the key that closed it.
int  about_box();

// The Cavity test entry the main loop runs while cavity mode is set; nothing until it is wired.
void run_cavity_entry();
// Cavity mode: while set, every pass of the main loop starts the Cavity test. The Test menu's
// "&ABR" clears it and "&Cavity" sets it; -c sets it at start-up.
void set_cavity_mode(int on);
int  cavity_mode();

// Row actions, public so that tests and other forms can apply the same corrections.
int  at_least_1(void*& value);                   // int16: below 1 becomes 1
// int16 sweep length: a power of two from 1 to 8192 (the FFT and the filters need one); another
// value becomes the power of two below it, and the operator is told.
int  power_of_two_size(void*& value);
int  window_limits(void*& value);                // Time1 and Time2 limited to 0 .. 999 ms
int  card_rate(void*& value);                    // int32 Hz: at least 100, then the card's rate
int  whole_cycles(void*& value);                 // float Hz: whole cycles in one buffer
int  invert_polarity(void*& value);              // the loaded stimulus follows the polarity
int  threshold_limits(void*& value);             // float: 0.001 .. full scale of the input
float whole_cycles_frequency(float f_hz, int size, int32_t rate_hz);

void menu_tree_reset_for_test();
