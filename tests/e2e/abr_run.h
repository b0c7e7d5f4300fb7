// tests/e2e/abr_run.h -- what the end-to-end tests of the ABR test share: an INI file made from
// the demonstration settings in fast mode, the script that reaches the test, and the stored files
// read back.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/buffers.h"
#include "config/settings.h"
#include "files/token_file.h"
#include "kedro_run.h"
#include "review/recording.h"

namespace abr_e2e {

namespace fs = std::filesystem;

// demo.ini in fast mode with some [ABR] keys replaced or added.
// The quality stop rule of the demonstration is off unless a test names PQM_Stop: a test that
// ends by a key or a limit must not be stopped by the rule first.
inline void write_ini(const fs::path& dir, std::map<std::string, std::string> keys) {
    keys.emplace("PQM_Stop", "0");
    std::ifstream in(fs::path(KEDRO_SOURCE_DIR) / "examples" / "demo.ini");
    std::stringstream out;
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find(' '));
        if (line == "fast = 0") line = "fast = 1";
        const auto it = keys.find(key);
        if (it != keys.end() && line.find(" = ") != std::string::npos) {
            line = key + " = " + it->second;
            keys.erase(it);
        }
        out << line << "\n";
        if (line == "[ABR]") {
            for (const auto& [k, v] : keys)
                if (std::string("sets size Min_Sets").find(k) == std::string::npos) out << k << " = " << v << "\n";
        }
    }
    std::ofstream(dir / "kedro.ini") << out.str();
}

inline std::vector<std::string> dated_abr(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() == 12 && n.substr(8) == ".ABR") names.push_back(n);
    }
    return names;
}

inline int count_with(const KedroRun& r, const std::string& part) {
    int n = 0;
    for (const LoggedText& t : r.texts) n += t.text.find(part) != std::string::npos;
    return n;
}

inline const char* kToTheTest = "until Limit\nkey T\nkey A\nuntil dBnHL =\nwait 300\nkey Enter\n";

struct Loaded {
    Recording r{};
    TfHeader header{};
    bool ok = false;
};

inline Loaded load(const fs::path& file) {
    Loaded l;
    static bool allocated = buffers_alloc([](size_t n) { return std::calloc(1, n); }) == 0;
    if (!allocated) return l;
    settings_defaults();
    l.ok = rec_load_abr(file.c_str(), review_settings(), &l.r, recording_stores()) == REC_LOAD_OK;
    TokenFile* tf = tf_open_abr(file.c_str(), false);
    if (tf) {
        l.header = tf->header;
        tf_close(tf);
    }
    return l;
}

// A test run through the script `during` (after the check fit), saved with "y"; the run and the
// one dated file it stored, loaded.
struct SavedTest {
    KedroRun run;
    Loaded file;
};
// The same with a level key pressed in the check fit first ("6": 60 dB nHL).
inline SavedTest run_saved_at(const fs::path& dir, const std::string& level_key, const std::string& during) {
    SavedTest t;
    std::string start = kToTheTest;
    if (!level_key.empty()) {
        start = "until Limit\nkey T\nkey A\nuntil dBnHL =\nkey " + level_key +
                "\nwait 1500\nuntil dBnHL =\nwait 300\nkey Enter\n";
    }
    t.run = run_kedro(dir, start + during +
                               "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                      {"-i", "kedro.ini"});
    EXPECT_EQ(t.run.status, 0) << t.run.err;
    const std::vector<std::string> files = dated_abr(dir);
    EXPECT_EQ(files.size(), 1u);
    if (files.size() == 1) t.file = load(dir / files[0]);
    EXPECT_TRUE(t.file.ok);
    return t;
}

inline SavedTest run_saved(const fs::path& dir, const std::string& during) {
    return run_saved_at(dir, "", during);
}

inline const char* kTerminate = "key Esc\nuntil Do you want to terminate this test?\nkey y\n";

}  // namespace abr_e2e
