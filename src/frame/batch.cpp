// frame/batch.cpp -- batch mode and the review's menu entries (see batch.h).
#include "frame/batch.h"

#include <cstdio>
#include <cstring>

#include "abr/abr_entry.h"
#include "abr/abr_report.h"
#include "abr/abr_live.h"
#include "app/menu_tree.h"
#include "config/line_reader.h"
#include "config/notify.h"
#include "config/paths.h"
#include "config/regular_file.h"
#include "config/settings.h"
#include "frame/cmdline.h"
#include "print/print_screen.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "screen/events.h"

namespace {

constexpr int kEsc = 27;

struct BatchState {
    int printed;                           // recordings printed in this run (numbers the files)
};
BatchState g_batch;

// The Edit row hands the loaders the current name itself: copied onto itself by snprintf the
// name came out empty, and Write Log then looked for a file without a name.
void set_data_name(const char* name) {
    char copy[DATA_NAME_CHARS + 1];
    std::snprintf(copy, sizeof copy, "%s", name);
    std::memcpy(current_data_name(), copy, sizeof copy);
}

// A name a printing batch could not show, in kedro.log (created at the first one).
void log_invalid(FILE** log, const char* name) {
    if (!*log) *log = create_private_file(kBatchLogName);
    if (*log) std::fprintf(*log, "Open %s error!  Not a valid ABR file, or does not exist\n", name);
}

// Waits for the operator after a recording was shown: space next, Esc ends, ^C (or a closed
// window) ends the batch and then the program; other events are ignored.
bool next_or_end() {
    for (;;) {
        const int e = get_event();
        if (e == ' ') return true;
        if (e == kEsc || e == KEY_QUIT) return false;
    }
}

}  // namespace

bool batch_name(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t')) line[--n] = 0;
    return n > 0;
}

bool run_batch(const char* list, FILE** log) {
    FILE* f = list && list[0] ? open_text_file(list) : nullptr;
    if (!f) return false;
    status_field("Batching");
    const bool printing = command_line().print_batch;
    char name[kPathMax];
    while (!quit_requested() && read_text_line(f, name, sizeof name)) {
        if (!batch_name(name)) continue;
        if (!open_token(name, true)) {
            if (printing) log_invalid(log, name);
            else notify_lines(NOTIFY_ERROR, "Not a valid ABR file", "or even not exist", name);
            continue;
        }
        if (!open_abr(name)) continue;
        set_data_name(name);
        file_rows_results_shown();
        if (command_line().batch_peaks) batch_peak_report(name);
        if (printing) {
            print_screen_numbered(++g_batch.printed);
            if (poll_event() && get_event() == kEsc) break;
        } else if (!next_or_end()) {
            break;
        }
    }
    std::fclose(f);
    return true;
}

bool run_batches() {
    const CommandLine& cl = command_line();
    FILE* log = nullptr;
    bool any = false;
    if (cl.list_file[0]) any = run_batch(cl.list_file, &log) || any;
    if (cl.temp_list[0] && !quit_requested()) any = run_batch(cl.temp_list, &log) || any;
    if (log) std::fclose(log);
    return any;
}

void menu_open_abr(const char* name) {
    if (!open_abr(name)) return;
    set_data_name(name);                   // the log row follows the name of this recording
    file_rows_results_shown();
}

void menu_bin_read(const char* name) {
    if (!bin_read(name)) return;
    file_rows_bin_loaded();
    set_data_name(name);
}

void menu_abr_entry() {
    file_rows_test_started();
    abr_entry();
    // A list run ends with its BIN file on the screen: that is the data now.
    const Recording& r = review_recording();
    if (r.kind == REC_BIN_ENTRY) {
        set_data_name(r.name);
        file_rows_bin_loaded();
        return;
    }
    if (!abr_results_shown()) return;
    set_data_name(abr_last_data_name());
    file_rows_results_shown();
}

int menu_save_file() {
    char saved[kPathMax];
    const int r = save_file(current_data_name(), g_settings.patient, saved, sizeof saved);
    if (saved[0]) {
        set_data_name(saved);
        Recording& rec = review_recording();
        std::snprintf(rec.name, sizeof rec.name, "%s", saved);
        rec.patient = g_settings.patient;
        file_rows_results_shown();
    }
    return r;
}

void menu_write_log() {
    const LogStopRule rule{g_settings.PQM_Stop.index, g_settings.OK_Stop.index == 1};
    write_log(current_data_name(), rule);
}

void menu_write_dat() {
    const char* name = current_data_name();
    const bool bin = is_bin_file(name) != 0;
    write_dat(bin ? name : nullptr, bin ? bin_entries() : 0);
}

void menu_show_patient() {
    // The recording of the last test belongs to the patient of the Info form; a loaded file keeps
    // its own.
    Recording& r = review_recording();
    if (r.kind == REC_TEST) r.patient = g_settings.patient;
    if (r.kind != REC_NONE) show_patient();
}
