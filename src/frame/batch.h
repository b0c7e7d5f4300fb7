// frame/batch.h -- batch mode and the review's menu entries: the ABR files named on the command
// line or in a -f list shown one after another (printed with -p, with the peak report with -b),
// and the loaders as the Edit menu calls them, which also set the File rows and the current data
// name, and the File menu's save, log and dat rows on that name. kedro.log, the record of the names a printing batch could not show, is this module's.
#pragma once
#include <cstdio>

// One main-loop pass of batch work: the -f list, then the list of the names given on the command
// line. Returns true when either list was processed (the caller then shows "Finished").
bool run_batches();

// Shows every ABR file named in the list file `list`, one line per name. Returns false when the
// list cannot be opened (nothing is shown). *log is kedro.log, created at the first invalid name
// of a printing batch and kept open across the lists of one pass (null until then).
bool run_batch(const char* list, FILE** log);

// What a batch line names: the line without its line end ("\r" too) and without trailing blanks.
// False for a blank line.
bool batch_name(char* line);

// The Edit menu's loaders: the recording on the screen becomes the current data and its File rows
// follow.
void menu_open_abr(const char* name);
void menu_bin_read(const char* name);
// The Info form closed: the patient lines of the recording on the screen (the last test's
// recording takes the form's patient).
void menu_show_patient();
// The "&ABR" action: the test, then its data name and File rows.
void menu_abr_entry();
// The File menu's reports (abr/abr_report.h) on the current data name: "&Save File" (the saved
// recording's name becomes the data name, and its log can be written), "&Write Log File" and
// "Write &Dat File" (the BIN file on the screen, when the data name is one).
int menu_save_file();
void menu_write_log();
void menu_write_dat();

constexpr const char* kBatchLogName = "kedro.log";
