// config/paths.cpp -- the program's directory, found from argv[0] or the kernel's link to the
// running executable, and the installed examples' folder beside it.
#include "config/paths.h"

#include <cstring>
#include <unistd.h>

namespace {

struct PathsState {
    char program_dir[kPathMax];      // with its final separator, or empty
    char data_dir[kPathMax];         // with its final separator, or empty
};
PathsState g_paths;

// Where an installation puts the examples, seen from the folder of the programs.
constexpr const char* kDataFromBin = "../share/kedro/";

void find_program_dir(const char* argv0, char* dir) {
    dir[0] = '\0';
    const char* cut = nullptr;
    for (const char* p = argv0 ? argv0 : ""; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) {
        size_t n = static_cast<size_t>(cut - argv0) + 1;
        if (n < kPathMax) {
            std::memcpy(dir, argv0, n);
            dir[n] = '\0';
        }
        return;
    }
    // Started through PATH: argv[0] is a bare name, so ask the kernel where the program is.
    char exe[kPathMax];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
    char* slash = std::strrchr(exe, '/');
    if (!slash) return;
    slash[1] = '\0';
    std::strcpy(dir, exe);
}

}  // namespace

void set_program_dir(const char* argv0) {
    find_program_dir(argv0, g_paths.program_dir);
    g_paths.data_dir[0] = '\0';
    const size_t n = std::strlen(g_paths.program_dir);
    if (n > 0 && n + std::strlen(kDataFromBin) < kPathMax) {
        std::memcpy(g_paths.data_dir, g_paths.program_dir, n);
        std::strcpy(g_paths.data_dir + n, kDataFromBin);
    }
}

const char* program_dir() { return g_paths.program_dir; }
const char* data_dir() { return g_paths.data_dir; }
