// config/paths.h -- where the program lives: the size of a path buffer, the program's own
// directory, which the file search looks in after the current directory, and the folder of the
// installed example files beside it (bin/../share/kedro/, as `cmake --install` and the package lay
// them out). Both are set once at start-up from argv[0] and owned here; callers get pointers to
// this module's copies.
#pragma once
#include <cstddef>

constexpr size_t kPathMax = 4096;        // bytes of a path buffer, terminating zero included

// Sets the program directory from argv[0] (its directory part, '/' or '\' separated); when argv[0]
// has none, the directory of the running executable.
void set_program_dir(const char* argv0);
// The directory with its final separator, or "" when unknown.
const char* program_dir();
// The installed examples' folder, program_dir() + "../share/kedro/", or "" when the program
// directory is unknown. Whether it exists is not looked at here.
const char* data_dir();
