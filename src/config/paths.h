// config/paths.h -- where the program lives: the size of a path buffer and the program's own
// directory, which the file search looks in after the current directory. The directory is set once
// at start-up from argv[0] and owned here; callers get a pointer to this module's copy.
#pragma once
#include <cstddef>

constexpr size_t kPathMax = 4096;        // bytes of a path buffer, terminating zero included

// Sets the program directory from argv[0] (its directory part, '/' or '\' separated); when argv[0]
// has none, the directory of the running executable.
void set_program_dir(const char* argv0);
// The directory with its final separator, or "" when unknown.
const char* program_dir();
