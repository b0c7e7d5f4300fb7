// tests/calib/calib_support.h -- what the calibration and file tests share: a recorder for the
// operator channel, a fresh working directory with a fixed date, and small file helpers.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "files/naming.h"
#include "stimuli/synthesis.h"
#include "support/temp_dir.h"

namespace calib_support {

inline std::vector<std::string>& notices() {
    static std::vector<std::string> lines;
    return lines;
}
inline void record(const Notice& n) {
    for (int i = 0; i < n.count; i++) notices().emplace_back(n.lines[i]);
}
inline bool told(const std::string& line) {
    for (const std::string& l : notices())
        if (l == line) return true;
    return false;
}

inline long file_size(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}
inline int file_mode(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}
inline bool exists(const std::string& name) { return file_size(name) >= 0; }

// Files in the current directory, sorted.
inline std::vector<std::string> listing() {
    std::vector<std::string> out;
    FILE* p = popen("ls -1A", "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        out.push_back(s);
    }
    pclose(p);
    return out;
}

}  // namespace calib_support

// A fresh directory (entered), the settings' defaults, 5 January 2011, counters 0, a recorder.
class CalibFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        settings_defaults();
        stim_reset_for_test();
        naming_reset_for_test();
        naming_set_today_for_test(2011, 0, 5);
        bin_reset_for_test();
        cal_file_reset_for_test();
        calib_support::notices().clear();
        notify_set_sink(calib_support::record);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        bin_reset_for_test();
        cal_file_reset_for_test();
        naming_reset_for_test();
        stim_reset_for_test();
        settings_defaults();
    }
    TempDir dir;
};
