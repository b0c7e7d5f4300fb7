// support/temp_dir.h -- a fresh directory for tests that make files, entered for the test's
// lifetime and removed with everything in it afterwards.
#pragma once
#include <ftw.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

class TempDir {
public:
    // enter: also make it the current directory (restored by the destructor).
    explicit TempDir(bool enter = true) {
        char tmpl[] = "/tmp/kedro-test-XXXXXX";
        char* p = mkdtemp(tmpl);
        if (p) path_ = p;
        if (enter && p) {
            char old[PATH_MAX];
            if (getcwd(old, sizeof old)) old_cwd_ = old;
            if (chdir(p) != 0) old_cwd_.clear();
        }
    }
    ~TempDir() {
        if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) std::perror("chdir back");
        if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    bool ok() const { return !path_.empty(); }

    // Writes a file (relative names are inside the directory) and returns its full path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string full = name[0] == '/' ? name : path_ + "/" + name;
        FILE* f = std::fopen(full.c_str(), "w");
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return full;
    }

private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        return ::remove(p);
    }
    std::string path_;
    std::string old_cwd_;
};

// Whole content of a file, or "<missing>".
inline std::string read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
