// abr/abr_entry.h -- the "&ABR" action: the check fit and, when the operator continues (or in
// play-back), the list run of abr/abr_list.h or a single test of abr/abr_live.h. It dispatches
// only; the test it starts keeps its own state.
#pragma once

void abr_entry();
