// calib/cal_file.cpp -- CAL files and the renames at the end of a list run.
#include "calib/cal_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "calib/bin_file.h"
#include "files/safe_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "files/naming.h"
#include "files/token_file.h"
#include "stimuli/synthesis.h"

namespace {

// The only state kept between calls: set when cal_write_inear succeeds, cleared when it starts, by
// cal_forget_run and by the test reset.
struct CalFileState {
    bool made = false;               // this run wrote out.cal
};
CalFileState g_cal;

// Every extension under which a dated stem can hold one of the program's files.
constexpr const char* kStemExtensions[] = {"ABR", "BIN", "CAL", "swp", "log", "dat"};

// Rounds half away from zero (std::lround): 2.5 gives 3 and -2.5 gives -3.
int nearest(double x) { return static_cast<int>(std::lround(x)); }

// Builds the per-record descriptors from the settings and the test attenuations; the analysis
// window converts Time1 and Time2 from ms to samples and clamps each to 0..points.
TfRecordInfo record_info(const CalWriteInfo& info) {
    const Settings& s = g_settings;
    TfRecordInfo r{};
    r.sweeps = info.sweeps;
    r.atten1_db = g_stim.test_atten_db[0];
    r.atten2_db = g_stim.test_atten_db[1];
    r.label = info.label;
    r.comment = s.patient.comment;
    // Example: Time1 2 ms at 40000 Hz gives 80 samples; with 64 points the window start is clamped
    // to 64.
    int a = nearest(s.Time1 * 0.001 * info.rate_hz);
    int e = nearest(s.Time2 * 0.001 * info.rate_hz);
    r.window_start = a < 0 ? 0 : a > info.points ? info.points : a;
    r.window_end = e < 0 ? 0 : e > info.points ? info.points : e;
    // Truncated toward zero and keeps the sign of AD_sensitivity, while the stored sensitivity is
    // its magnitude and its sign goes separately from DSP.
    r.threshold = static_cast<int>(std::trunc(s.limit * 0.001 * s.AD_sensitivity));
    r.ad_sensitivity = std::fabs(s.AD_sensitivity);
    r.ad_sign = s.DSP < 0 ? -1 : 1;
    r.mp_sensitivity = s.MP_sensitivity;
    return r;
}

// Create, fill the header, tinit, store each waveform as record i + 1, then rewrite the header and
// sync; any failed step skips the later ones.
bool write_token_file(const char* tmp, const float* const* waves, int records,
                      const CalWriteInfo& info) {
    TokenFile* tf = tf_create(tmp);
    if (!tf) return false;
    std::snprintf(tf->header.type, sizeof tf->header.type, "ABR");
    tf->header.rate_exp = 1;
    // The rate is stored as a mantissa with exponent 1, so 40000 Hz is written as 4000.
    tf->header.rate_mant = static_cast<int16_t>(info.rate_hz / 10);
    tf->params.nrec = static_cast<int16_t>(records);
    tf->params.npts = static_cast<int16_t>(info.points);
    tf->params.patient = g_settings.patient;
    tf->params.target = g_settings.Target;
    bool ok = tinit(tf) == 0;
    const TfRecordInfo r = record_info(info);
    for (int i = 0; ok && i < records; i++) ok = tf_store_waveform(tf, waves[i], i + 1, r) > 0;
    if (ok) ok = tf_write_header(tf) == 0 && tf_sync(tf) == 0;
    // Close runs even after an earlier failure so the handle is always released; a failed close
    // also fails the write.
    if (tf_close(tf) != 0) ok = false;
    return ok;
}

}  // namespace

// Checks the arguments before any temporary exists, so a rejected call unlinks nothing but still
// reports kCalCreateError.
int cal_write_file(const char* final_name, const float* const* waves, int records,
                   const CalWriteInfo& info, bool replace) {
    char tmp[4096];
    bool ok = records >= 1 && records <= 2 && info.points >= 1 && info.points <= kTfMaxSamples &&
              info.rate_hz > 0;
    int fd = ok ? safe_temp_file(final_name, tmp, sizeof tmp) : -1;
    if (fd < 0) ok = false;
    // Only the reserved name is needed: tf_create opens the file again by that name.
    if (fd >= 0) close(fd);
    if (ok) ok = write_token_file(tmp, waves, records, info);
    // Renaming last means final_name holds either the old file or the whole new one, never a
    // partial write.
    if (ok) ok = (replace ? rename_replace(tmp, final_name) : rename_no_replace(tmp, final_name)) == 0;
    if (!ok) {
        // fd >= 0 means the temporary name was reserved, so there is something to remove.
        if (fd >= 0) unlink(tmp);
        notify_lines(NOTIFY_ERROR, kCalCreateError);
        return -1;
    }
    return 0;
}

int cal_write_inear(const float* acc1, const float* acc2, const CalWriteInfo& info) {
    // Cleared first, so a failed write reports that this run made no out.cal, even after an
    // earlier success.
    g_cal.made = false;
    const float* waves[2] = {acc1, acc2};
    if (cal_write_file(kCalPendingName, waves, 2, info, true) != 0) return -1;
    g_cal.made = true;
    return 0;
}

int cal_made_this_run() { return g_cal.made ? 1 : 0; }
void cal_forget_run() { g_cal.made = false; }

// Tries counters upward until one gives a stem that no file has under any of the program's
// extensions; the BIN and CAL files of one run can then share it.
int free_dated_stem(const char* ext, char* name, int* counter) {
    for (;;) {
        if (dated_name('A', ext, name, counter) != 0) return 1;
        bool taken = false;
        for (const char* other : kStemExtensions) {
            char probe[kDatedNameMax];
            // Each probe works on a copy because replace_extension edits in place and name must
            // keep ext.
            std::snprintf(probe, sizeof probe, "%s", name);
            if (replace_extension(probe, sizeof probe, other) == 0 && file_exists(probe)) taken = true;
        }
        if (!taken) return 0;
        if (*counter >= kLastSequence) {
            // Every later code is taken under some extension: no name is left.
            dated_name('A', ext, name, counter);
            char* hash = std::strrchr(name, '.');
            // Marks the two characters before the dot as "##" so callers show an impossible name;
            // the length check keeps both writes inside name.
            if (hash && hash - name >= 2) hash[-2] = hash[-1] = '#';
            return 1;
        }
        // Example: counter 5 taken only under "log" moves the search on to 6.
        ++*counter;
    }
}

// The stored counter is advanced past the code used only after the file exists, so a failed write
// leaves the next attempt at the same code.
int save_cavity_cal(const float* copy, const CalWriteInfo& info, char* name) {
    char local[kDatedNameMax];
    char* out = name ? name : local;
    int counter = file_counters().cal;
    if (free_dated_stem("CAL", out, &counter) != 0) {
        notify_lines(NOTIFY_ERROR, kCalCreateError);
        return -1;
    }
    const float* waves[1] = {copy};
    // replace false: an existing file of this name fails the write rather than being overwritten.
    if (cal_write_file(out, waves, 1, info, false) != 0) return -1;
    file_counters().cal = counter + 1;
    write_counters();
    return 0;
}

namespace {

void could_not_save(const char* name) {
    char line[160];
    std::snprintf(line, sizeof line, "Could not save %s!", name);
    notify_lines(NOTIFY_ERROR, line);
}

}  // namespace

// A "no" leaves out.bin and out.cal in place; with "yes" each pending file moves only if this run
// made it.
int save_results_answer(int yes, int list_type, char* bin_name, size_t cap) {
    if (!yes) return 0;
    char name[kDatedNameMax];
    int counter = file_counters().abr;
    const bool named = free_dated_stem("BIN", name, &counter) == 0;
    // The caller gets the chosen name before any move is tried.
    if (bin_name && cap) std::snprintf(bin_name, cap, "%s", name);
    int moved = 0;
    if (bin_made_this_run()) {
        if (named && rename_no_replace(kBinPendingName, name) == 0) {
            moved++;
            bin_forget_run();
        } else {
            could_not_save(name);
        }
    }
    char cal[kDatedNameMax];
    std::snprintf(cal, sizeof cal, "%s", name);
    // The CAL name shares the BIN stem; free_dated_stem already checked "CAL" on that stem.
    replace_extension(cal, sizeof cal, "CAL");
    if (cal_made_this_run()) {
        if (named && rename_no_replace(kCalPendingName, cal) == 0) {
            moved++;
            cal_forget_run();
        } else if (list_type != 0) {
            could_not_save(cal);
        }
    }
    // The ABR counter advances once per stem, and only when at least one file took it.
    if (moved > 0) {
        file_counters().abr = counter + 1;
        write_counters();
    }
    return moved;
}

void cal_file_reset_for_test() { g_cal = CalFileState{}; }
