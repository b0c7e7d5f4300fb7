// tests/tool/tool_run.h -- runs the kedrotool program in a directory and reads back its exit
// status, standard output and standard error; and a recording made by a live headless test.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/abr_run.h"

namespace tool_test {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline ToolRun run_tool(const fs::path& dir, std::vector<std::string> args) {
    ToolRun r;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (!freopen("tool-out.txt", "w", stdout) || !freopen("tool-err.txt", "w", stderr)) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KEDROTOOL_BIN));
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KEDROTOOL_BIN, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir / "tool-out.txt");
    r.err = slurp(dir / "tool-err.txt");
    return r;
}

// The temporary files kedrotool writes its outputs under ("OUT.XXXXXX", mkstemp's six letters
// after the output's own name) that are still in `dir`: none should outlive a run.
inline std::vector<std::string> leftover_temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const size_t dot = name.find_last_of('.');
        const bool six = dot != std::string::npos && name.size() - dot == 7;
        std::string before = six ? name.substr(0, dot) : "";
        for (char& c : before) c = char(std::tolower(static_cast<unsigned char>(c)));
        bool output_name = false;
        for (const char* ext : {".abr", ".swp", ".png", ".csv", ".json", ".edf", ".wav"})
            output_name |= before.size() > std::strlen(ext) &&
                           before.compare(before.size() - std::strlen(ext), std::string::npos, ext) == 0;
        if (output_name || name.find(".part-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A live headless test of `pairs` set pairs recorded into rec.swp with kedro.ini (demo settings
// in fast mode, channel B) and saved; returns the ABR file's name ("" when it failed).
inline std::string record_live(const fs::path& dir, int pairs) {
    using namespace abr_e2e;
    write_ini(dir, {{"sets", std::to_string(pairs)}, {"Run_mode", "1"}, {"Record_File", "rec.swp"}});
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = dated_abr(dir);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : files[0];
}

}  // namespace tool_test
