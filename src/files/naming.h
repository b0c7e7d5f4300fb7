// files/naming.h -- dated result-file names, the counters in kedro.cnt, date texts, extensions.
// The two file counters live here (file_counters()); callers pass their own name buffers, which
// this module only writes into. Every file named here is looked up in the current directory.
#pragma once
#include <cstddef>

constexpr size_t kDatedNameMax = 64;     // bytes of a dated-name buffer, terminating zero included
constexpr int kLastSequence = 775;       // "ZZ"; values 0..99 are "00".."99", 100..775 "AA".."ZZ"
constexpr const char* kCounterFile = "kedro.cnt";

// Where the search for the next free dated name of a family starts. A user advances its counter
// by 1 when it actually keeps a file under the name found, then calls write_counters().
struct FileCounters {
    int abr;                     // counter 1: ABR recordings, family "A"
    int cal;                     // counter 2: calibration files
};
FileCounters& file_counters();

// Forms today's name for the family letter and extension ("%02d%c%02d%c00.%s": year mod 100,
// month letter A..L, day, family) and takes the first sequence code from *counter on whose file
// does not exist. Sets *counter to that value and returns 0; when all 776 are taken the code is
// "##" and the result 1. `name` holds kDatedNameMax bytes.
int dated_name(char family, const char* ext, char* name, int* counter);

// The local date: month 0..11, day of the month 1..31, year mod 100.
void today(int* month, int* day, int* year);

// Today as "%02d-%s-%02d", e.g. "05-Jan-11"; `cap` of at least 10 holds it.
void date_text(char* buf, size_t cap);

// Replaces everything after the first '.' of the file-name part of `name` (after the last '/' or
// '\') by `ext`, appending a '.' when there is none: x.y.abr + "log" -> x.log. Returns 0, or 1
// when the result would not fit `cap` bytes (the name is then unchanged).
int replace_extension(char* name, size_t cap, const char* ext);

// Writes both counters to kedro.cnt as "%5d %5d", through a new private file (0600) renamed
// over the old one, which is replaced only by a complete new file. Returns 0, or -1 with errno
// set when the file cannot be written (callers may skip it: the search for a free name still
// skips existing files). A kedro.cnt that is not a regular file is left alone.
int write_counters();

// Reads kedro.cnt (two decimal numbers) into the counters. A negative number counts as 0; one
// above kLastSequence (or too long to read) counts as 0 too, with a line on standard error.
// Returns 0 when both values were read, 1 otherwise (the counters are then unchanged); a file
// that is not a regular file is not read.
int read_counters();

// Start-up: both counters 0, then taken from kedro.cnt when that file was written today, so that
// a restart on the same day carries on where the last run stopped and a new day starts at "00".
void counters_startup();

// Tests: a fixed date instead of the clock (year as e.g. 2011, month 0..11); year < 0 restores
// the clock. naming_reset_for_test also zeroes the counters.
void naming_set_today_for_test(int year, int month, int day);
void naming_reset_for_test();
