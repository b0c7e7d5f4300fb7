// abr/abr_report.h -- the File menu's reports on a recording: the log file (a plain-text account
// of one ABR test read from its token file), the dat file (one row per entry of a stimulus-list
// run read from its BIN file) and "&Save File" (the patient record into the ABR file, and an
// unsaved recording moved from "out.abr" to its dated name). The text of both reports is made by
// the pure functions of the first section, so every line can be checked without a file; the
// writers of the second section read the recording, write through a temporary file renamed into
// place and tell the operator through config/notify.h. Nothing is kept between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "calib/bin_file.h"
#include "config/settings.h"
#include "files/token_file.h"

constexpr const char* kReportNotSaved = "Not Saved";       // the data name of an unsaved test
constexpr const char* kReportPendingAbr = "out.abr";       // where an unsaved test is stored
constexpr const char* kLogOpenError = "Can't open log file";
constexpr const char* kDatOpenError = "Can't open dat file for writing";
constexpr const char* kDatNoList = "No parameters available for writing";
constexpr const char* kSavedIn = "File is saved in";

// ---- texts (pure) --------------------------------------------------------------------------------

// The settings the stop reason depends on besides the events (a token file does not keep them):
// PQM_Stop (0 No, 1 VR1 on A, 2 VR2 on A, 3 VR1 on B, 4 VR2 on B) and OK_Stop.
struct LogStopRule {
    int pqm_stop;
    bool ok_stop;
};

// The two lines that follow an event line when event k occurred: its time, the sets averaged and
// acquired, then the alternate and the primary measure on A and B at that moment.
std::string log_event_detail(const TfHeader& h, int k);
// Event line k (0..11) of the log without its line end: the "+" form when the event occurred,
// the "-" form otherwise; lines 2-5 name the alternate measure, 7-10 the primary, each with the
// threshold in force (100 x repr1 / repr2 for "Repr", else VR1 / VR2).
std::string log_event_line(const TfHeader& h, int k);
// The whole log of an ABR test from its header and parameter block. file_name is the data file
// (only its last path part is written); the patient is the file's. Lines end in "\n".
std::string log_text(const TfHeader& h, const TfParams& p, const char* file_name,
                     const LogStopRule& rule);

// What a dat row needs of a BIN entry besides its head: the rate, N and channel B's
// sub-average 1 (summed sweeps, input counts).
struct DatEntry {
    BinEntry entry;
    int32_t rate_hz;
    int32_t points;
    const float* b1;             // N values
};
// Latency of a mark against t0 in ms: (mark - t0) * 1000 / fs, 0 when negative; an unset mark
// (0, or outside the waveform's points) gives 0.
double dat_latency_ms(int mark, int t0, int32_t rate_hz, int32_t points);
// Channel B sub-average 1 at the mark; 0 for an unset mark.
double dat_value(const DatEntry& d, int mark);
// The lines before the rows: program and version, patient, date, list file, the number of rows,
// the stimulus type and the column header (type 2: ramped masker with start and masker duration;
// the others: type 1's columns).
std::string dat_head_text(const BinHeader& h, int rows);
// One row: the entry's stimulus and sweeps, the latencies of channel B's V and V' marks against
// t0 and the values of channel B's sub-average 1 there.
std::string dat_row_text(int list_type, const DatEntry& d);
// ";Filename: %s" with the dat file's name and ";Time: %d" with the list run's duration in s.
std::string dat_tail_text(const char* dat_name, int time_s);

// ---- the actions -----------------------------------------------------------------------------------

// The ABR file a data name stands for: "out.abr" for "Not Saved", else the name itself.
const char* report_abr_file(const char* data_name);

// Writes the log of the ABR file named by data_name next to it, with the extension "log" (an
// unsaved test: "out.log"). An ABR file that cannot be read is told as tf_open_abr tells it; a log
// that cannot be written says kLogOpenError and "Press any key continue" and leaves an earlier log
// as it was. The stop reason follows rule. Returns 0 when the log was written, else -1.
int write_log(const char* data_name, const LogStopRule& rule, char* log_name = nullptr,
              size_t cap = 0);

// Writes the dat file of the BIN file `bin_name`, whose first `entries` entries make the list on
// the screen, next to it with the extension "dat". Each entry is read from the file on its own
// (the entry on the screen is not touched). Without a list (no name, no entries) it says
// kDatNoList and "Press any key to continue"; a dat file that cannot be written says
// kDatOpenError and "Press any key continue". Returns 0 when the file was written, else -1.
int write_dat(const char* bin_name, int entries, char* dat_name = nullptr, size_t cap = 0);

// "&Save File": puts `patient` into the parameter block of the ABR file of data_name. For "Not
// Saved" the file is "out.abr", which then moves to the next dated ABR name whose stem is free
// under every extension the program writes; the ABR counter is advanced and kedro.cnt written only
// when it did. The move never replaces a file; when it fails the operator is told and the
// recording stays in "out.abr". kSavedIn and the name are told only when everything worked, and
// saved_name (cap bytes, may be null) receives the name then. Returns 0 when the ABR file could
// not be opened (nothing is told then), else 1 (the File menu stays open).
int save_file(const char* data_name, const PatientRecord& patient, char* saved_name = nullptr,
              size_t cap = 0);
