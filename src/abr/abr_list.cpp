// abr/abr_list.cpp -- the list run of the ABR test (see abr_list.h).
#include "abr/abr_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abr/abr_live.h"
#include "acquisition/dsp.h"
#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "calib/chirp_cal.h"
#include "config/line_reader.h"
#include "config/notify.h"
#include "config/settings.h"
#include "files/naming.h"
#include "review/editors.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "stimuli/synthesis.h"

namespace {

constexpr const char* kRejected = " Calibration was rejected.";

struct ListRun {
    StimList list;
    ListChooser chooser;
    int entries_run;
};
ListRun g_list;

bool wildcard(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

void message_line(int x_in, int row, const char* text) {
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(p.fg, p.bg);
    text_printf(p.left + x_in, p.top + row * screen_metrics.text_offset, "%s", text);
    set_colours(fg, bg);
}

// The test geometry of the list's entries: Size or `size` points, Sweeps_per_Set or `sweeps`.
SweepGeometry list_geometry() {
    const Settings& s = g_settings;
    const StimList& l = g_list.list;
    return dsp_test_geometry(l.size > 0 ? l.size : s.size, s.rate,
                             l.sweeps_per_set > 0 ? l.sweeps_per_set : s.sweeps);
}

}  // namespace

void abr_list_set_chooser(ListChooser chooser) { g_list.chooser = chooser; }

namespace {

bool read_named_list() {
    Settings& s = g_settings;
    if (wildcard(s.List)) {
        status_field("ABR list");
        message_line(8, 3, "Select list file and press enter.");
        char chosen[sizeof s.List] = {};
        if (!g_list.chooser || !g_list.chooser(s.List, chosen, sizeof chosen) || !chosen[0]) {
            draw_panel(screen_panel(PANEL_MESSAGE));
            return false;
        }
        std::snprintf(s.List, sizeof s.List, "%s", chosen);
    }
    if (list_parse_file(s.List, &g_list.list) != 0) {
        // A list that is there but cannot be read says why (a folder, a FIFO, too large).
        const int e = errno;
        notify_lines(NOTIFY_ERROR, s.List, e == ENOENT ? kListNotFound : text_file_error_text(e));
        g_list.list = StimList{};
        return false;
    }
    draw_panel(screen_panel(PANEL_MESSAGE));
    return true;
}

}  // namespace

bool list_read() {
    if (g_settings.List[0] == 0) return false;
    g_list.list = StimList{};
    // The codes in force come back when no list is read: the single test that follows plays what
    // the settings say.
    const int16_t before[2] = {g_stim.p.type[0], g_stim.p.type[1]};
    g_stim.p.type[0] = STIM_FILE;
    g_stim.p.type[1] = STIM_NONE;
    if (read_named_list()) return true;
    g_stim.p.type[0] = before[0];
    g_stim.p.type[1] = before[1];
    return false;
}

bool list_prepare() {
    char name[kDatedNameMax];
    int counter = file_counters().abr;
    if (free_dated_stem("BIN", name, &counter) != 0) return false;
    // Only what this run makes is saved at its end.
    cal_forget_run();
    bin_forget_run();
    int16_t codes[2];
    if (!list_type_codes(g_list.list.type, codes)) {
        notify_lines(NOTIFY_ERROR, "Stimulus_Type must be 0, 1 or 2.", g_settings.List);
        return false;
    }
    if (g_settings.calibration_type.index == 1 && g_list.list.type != 0) {
        SweepGeometry g = list_geometry();
        g.sweeps = g_settings.cal_swps;
        if (!chirp_calibrate(g)) {
            draw_panel(screen_panel(PANEL_MESSAGE));
            message_line(4, 1, kRejected);
            return false;
        }
    }
    g_stim.p.type[0] = codes[0];
    g_stim.p.type[1] = codes[1];
    return true;
}

void list_clear() { g_list.list = StimList{}; }

bool abr_list_run() {
    if (!list_read()) return false;
    g_list.entries_run = 0;
    const int list_type = g_list.list.type;
    if (list_prepare()) {
        const SweepGeometry g = list_geometry();
        const BinHeader h = bin_header_for_run(g.rate_hz, g.points, int16_t(list_type),
                                               int16_t(g_list.list.items), g_settings.List);
        if (bin_open(h) == 0) {
            for (const ListEntry& e : g_list.list.entries) {
                // The pairs at the sweeps per set the test runs with.
                const AbrListEntry le{g.points, g.sweeps, list_set_pairs(e.sweeps, g.sweeps), e};
                // The entry's attenuation line goes into an empty status panel, not over the rows
                // the entry before left there.
                draw_panel(screen_panel(PANEL_STATUS));
                list_apply(e, g_list.list, g);
                abr_set_list_entry(&le);
                if (le.pairs >= 1) abr_run(false);
                abr_set_list_entry(nullptr);
                g_list.entries_run++;
                if (le.pairs >= 1 && abr_list_end_asked()) break;
            }
            BinHeader final_fields = h;
            date_text(final_fields.date, sizeof final_fields.date);
            bin_close(final_fields);
        }
    }
    list_clear();
    const bool made = bin_made_this_run();
    char saved[kDatedNameMax] = {};
    const int yes = decide(1, 1, "Save the BIN and CAL files?");
    save_results_answer(yes, list_type, saved, sizeof saved);
    const char* shown = !made ? nullptr : bin_made_this_run() ? kBinPendingName : saved;
    if (shown && bin_read(shown) && bin_entries() > 0) param_list();
    return true;
}

const StimList& abr_list() { return g_list.list; }

void abr_list_reset_for_test() { g_list = ListRun{}; }
