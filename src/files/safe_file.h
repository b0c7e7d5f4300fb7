// files/safe_file.h -- how the calibration and list-run files reach their names: written under a
// temporary name (mode 0600, in the same directory), then renamed into place, so a file under its
// final name is always complete; and a rename that never replaces a file already there. The
// folder is flushed after every move (config/durable.h). No state.
#pragma once
#include <cstddef>

// Creates a fresh temporary file next to `final_name` ("<final_name>.XXXXXX", mode 0600) and
// writes its name into tmp (cap bytes). Returns the open descriptor, or -1 (errno set).
int safe_temp_file(const char* final_name, char* tmp, size_t cap);

// Moves `from` to `to` only when no file `to` exists. Returns 0, or -1 with errno (EEXIST when
// `to` is taken; `from` then stays as it was).
int rename_no_replace(const char* from, const char* to);

// Moves `from` over `to`, replacing what is there. 0, or -1 with errno.
int rename_replace(const char* from, const char* to);

// 1 when a file (or anything else) of that name exists.
int file_exists(const char* name);
