// abr/abr_entry.cpp -- the "&ABR" action (see abr_entry.h).
#include "abr/abr_entry.h"

#include "abr/abr_list.h"
#include "abr/abr_live.h"
#include "calib/check_fit.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "scope/plot.h"

void abr_entry() {
    if (test_entry_check()) {
        clear_panel();
        latency_header(true);
        // abr_list_run returns false when no list was read; only then does a single test run, with
        // new_file true so it opens its own out.abr.
        if (!abr_list_run()) abr_run(true);
    }
    // Blanks the status field on every path, including when the entry check stops the action.
    status_field("         ");
}
