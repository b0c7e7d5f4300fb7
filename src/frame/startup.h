// frame/startup.h -- the configuration steps of start-up and their undoing at exit.
// app_main calls frame_startup before it opens the screen and frame_shutdown from its exit
// action; what they set up is owned by the counter, command-line and settings modules.
#pragma once
#include <cstdio>
#include "frame/cmdline.h"

// Start-up steps for the counters, the command line and the INI file, in this order:
//  1. the file counters start at 0, or continue from kedro.cnt when it was written today;
//  2. parse_args (may print the usage text or the banner);
//  3. read_ini (kedro.ini or the -i file; a missing file keeps the defaults, one that is not a
//     regular file is refused);
//  4. the run mode and sweep file from the command line override the INI file's.
// Returns kArgsContinue; kArgsExit when the process must end now with status 0; kArgsFail when
// it must end with a non-zero status (the reason is written to `err`, nothing is left behind).
int frame_startup(int argc, char** argv, FILE* out = stdout, FILE* err = stderr);

// For a start without any window (no display): interprets the command line only, so that the
// usage text and the banner still answer. Returns 1 when the process must end now with status 0,
// else 0 (nothing left behind: the temporary list file is deleted again).
int frame_answer_without_window(int argc, char** argv, FILE* out = stdout, FILE* err = stderr);

// Makes the INI reader hand [SIMULATOR] lines to the simulated device. Safe to call twice.
void frame_register_ini_sections();

// Exit: deletes the temporary list file and closes the sweep-file list. Safe to call twice.
void frame_shutdown();
// The same reduced to what a signal handler may do (deletes the temporary list file): for a
// process that is ended by a signal before it could run frame_shutdown.
void frame_shutdown_from_signal();
