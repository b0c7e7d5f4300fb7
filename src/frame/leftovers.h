// frame/leftovers.h -- start-up: what earlier runs left in the working folder when they were
// killed or lost power before they could tidy up. Those are the temporary files of the program's
// writers: "<name>.XXXXXX" beside a file the program writes (out.abr, out.bin, out.cal,
// kedro.cnt, a sweep file, a log, a .dat, a picture), private (mode 0600) and ours. A complete
// recording among them (an out.abr being written when the run ended) is offered to the operator
// and saved under the next dated name; the rest are removed, and the operator is told. Nothing is
// touched while another run uses the folder (files/folder_lock.h). No state.
#pragma once
#include <string>
#include <vector>

// The names of the temporary files of earlier runs in `folder`, in name order (without checking
// whether another run is going on).
std::vector<std::string> leftovers_find(const std::string& folder = ".");

// True when the temporary file at `path` is a recording worth offering: an ABR file that loads
// whole with pairs averaged (what leftovers_clear asks about).
bool leftover_is_recording(const std::string& path);

// Takes the folder lock; when this run is alone, offers each complete recording found by
// leftovers_find ("Save it?"; yes: moved to the next dated ABR name, no: removed), removes the
// other files and tells what was removed. Returns the number of files dealt with.
int leftovers_clear();
