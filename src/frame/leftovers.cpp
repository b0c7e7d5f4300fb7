// frame/leftovers.cpp -- temporary files of earlier runs: offered or removed at start-up.
#include "frame/leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "calib/cal_file.h"
#include "files/safe_file.h"
#include "config/notify.h"
#include "files/folder_lock.h"
#include "files/naming.h"
#include "review/recording.h"
#include "screen/decide.h"

namespace {

constexpr int kRandomPart = 6;            // the "XXXXXX" that mkstemp fills in

// Extensions of the files whose temporary copies are the program's own (any case).
constexpr const char* kOwnExtensions[] = {"abr", "bin", "cal", "swp", "log", "dat",
                                          "cnt", "png", "eps", "pcl", "prn"};
static_assert(sizeof kOwnExtensions / sizeof kOwnExtensions[0] == 11, "extension list");

bool own_extension(const std::string& base) {
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = base.substr(dot + 1);
    for (const char* e : kOwnExtensions)
        if (strcasecmp(ext.c_str(), e) == 0) return true;
    return false;
}

// "<base>.XXXXXX" with a base the program writes, and the random part as mkstemp makes it.
bool temporary_name(const std::string& name) {
    if (name.size() < kRandomPart + 2) return false;
    const size_t dot = name.size() - kRandomPart - 1;
    if (name[dot] != '.') return false;
    for (size_t i = dot + 1; i < name.size(); i++)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return own_extension(name.substr(0, dot));
}


// Saves a left-over recording under the next dated name; false when it could not be.
bool save_leftover(const std::string& name) {
    char dated[kDatedNameMax];
    int counter = file_counters().abr;
    if (free_dated_stem("ABR", dated, &counter) != 0) {
        notify_lines(NOTIFY_ERROR, "No free dated file name is left for today.", name.c_str());
        return false;
    }
    if (rename_no_replace(name.c_str(), dated) != 0) {
        char line[kDatedNameMax + 32];
        std::snprintf(line, sizeof line, "Could not save %s!", dated);
        notify_lines(NOTIFY_ERROR, line, name.c_str());
        return false;
    }
    file_counters().abr = counter + 1;
    write_counters();
    notify_lines(NOTIFY_INFO, "File is saved in", dated);
    return true;
}

}  // namespace

bool leftover_is_recording(const std::string& path) {
    if (path.size() < kRandomPart + 5) return false;
    const std::string base = path.substr(0, path.size() - kRandomPart - 1);
    if (strcasecmp(base.c_str() + base.size() - 4, ".abr") != 0) return false;
    Recording r{};
    return rec_load_abr(path.c_str(), review_settings(), &r, recording_stores()) == REC_LOAD_OK && r.pairs > 0;
}

std::vector<std::string> leftovers_find(const std::string& folder) {
    std::vector<std::string> found;
    DIR* d = opendir(folder.c_str());
    if (!d) return found;
    const uid_t me = geteuid();
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (!temporary_name(name)) continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        // Only what mkstemp made for us: a regular file of ours, private. A link is never one.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
            (st.st_mode & 0777) != 0600)
            continue;
        found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

int leftovers_clear() {
    if (folder_lock_take() != 1) return 0;    // another run may be writing them
    const std::vector<std::string> found = leftovers_find();
    int removed = 0;
    for (const std::string& name : found) {
        if (leftover_is_recording(name)) {
            if (decide(1, 3, "An earlier run ended before its recording was saved:", name.c_str(),
                       "Keep it under a dated name?") &&
                save_leftover(name))
                continue;
        }
        if (unlink(name.c_str()) == 0) {
            removed++;
            std::fprintf(stderr, "kedro: removed %s, left by an earlier run\n", name.c_str());
        }
    }
    if (removed > 0) {
        char line[80];
        std::snprintf(line, sizeof line, "%d temporary file%s left by earlier runs removed.", removed,
                      removed == 1 ? "" : "s");
        notify_lines(NOTIFY_INFO, line);
    }
    return int(found.size());
}
