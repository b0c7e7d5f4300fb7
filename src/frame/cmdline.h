// frame/cmdline.h -- the command line: options, the temporary list of
// data files named on the command line, and the list of sweep files given with -l.
// The state is one record owned here (command_line()); the temporary list file belongs to this
// run and is deleted by cmdline_cleanup() (called from frame_shutdown()).
#pragma once
#include <cstddef>
#include <cstdio>

#include "config/paths.h"

constexpr int kListLineMax = 128;        // characters of a line in a list file
constexpr size_t kTempListMax = 64;      // bytes of the temporary list file's (dated) name

// What the command line chose. Run mode and record file are applied to the settings after the
// INI file has been read (cmdline_apply_overrides), so the command line wins over kedro.ini.
struct CommandLine {
    char ini_name[kPathMax];         // INI file to look up: "kedro.ini" or the -i name
    bool ini_given;                  // -i: the INI file must be there
    char list_file[kPathMax];        // -f: list of ABR files to show in batch; empty when none
    char temp_list[kTempListMax];    // list of the data files named; empty when none were named
    char record_file[kPathMax];      // -P, -R, -l: sweep file name; empty when not given
    int  run_mode;                   // -P, -R, -r, -l: 0..2 for Run_mode; -1 when not given
    bool batch_peaks;                // -b: batch peak report
    bool cavity_mode;                // -c: every pass of the main loop runs the Cavity test
    bool monochrome;                 // -m: monochrome display wanted
    bool print_batch;                // -p: print each file of a batch
    bool record_with_name;           // -r: sweep file named after the test's data file
    bool sweep_list;                 // -l: record files come from a list (next_sweep_file)
};
CommandLine& command_line();

// parse_args results. On kArgsExit the caller ends the process with status 0 (usage or banner
// already written); nothing else has been started then. On kArgsFail something the command line
// asked for cannot be done (the list of the files named cannot be written, the INI file is not
// a file): the message is written and the caller ends the process with a non-zero status.
constexpr int kArgsContinue = 0;
constexpr int kArgsExit = 1;
constexpr int kArgsFail = 2;

// Interprets the arguments (see docs/configuration.md): records the program directory, makes the
// temporary list file's name and writes the data file names into it. Usage text goes to `out`,
// the banner (-v) and complaints about unusable names to `err`.
int parse_args(int argc, char** argv, FILE* out = stdout, FILE* err = stderr);

// True when parse_args would end the run at once with the banner (-v) or the usage text (an
// unknown option), before any option that ends the scan (-P, -R or -l with a name). Reads argv
// only: nothing is created, opened or printed, so it can be asked before any window exists.
bool args_end_at_once(int argc, char** argv);

// The usage text, exactly as -x or an unknown option prints it.
void print_usage(FILE* out);

// Reads the next name from the -l list into the settings' Record_File. Returns 1 when a name was
// read, 0 at the end of the list (the list is then closed) or when there is no list.
int next_sweep_file();

// Puts the run mode and record file given on the command line into the settings.
void cmdline_apply_overrides();

// Deletes the temporary list file and closes the -l list. Safe to call twice.
void cmdline_cleanup();
// Deletes the temporary list file and nothing else; only calls that are safe in a signal
// handler (the process is being ended by a signal that it could not answer in time).
void cmdline_cleanup_from_signal();

// Tests: forget everything (closes the -l list; does not delete files).
void cmdline_reset_for_test();
