// fuzz/fuzz_files.h -- what the targets of the recording readers share: a private working folder
// for what a reader writes (kedrotool's outputs, the command line's list file), names with an
// extension for the current input (the readers tell ABR from CAL files by it), and seed
// recordings made by the program's own writers (kedrotool simulate and reaverage, the CAL and
// BIN writers). The folder is removed when the target ends normally.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "fuzz/fuzz_input.h"
#include "tool/tool.h"

namespace fuzz {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// The private folder (made on first use, removed at exit).
inline const std::string& work_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kedro-fuzz-work-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("fuzz work folder");
            std::abort();
        }
        dir = tmpl;
        std::atexit([] { nftw(work_dir().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); });
    }
    return dir;
}

// The work folder as the current directory for a scope, for readers that use names in ".":
// libFuzzer reads the corpus by the names it was given, so the directory goes back afterwards.
class InWorkDir {
public:
    InWorkDir() : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (back_ < 0 || chdir(work_dir().c_str()) != 0) std::abort();
    }
    ~InWorkDir() {
        if (fchdir(back_) != 0) std::abort();
        close(back_);
    }
    InWorkDir(const InWorkDir&) = delete;
    InWorkDir& operator=(const InWorkDir&) = delete;
private:
    int back_;
};

// A name "input.<ext>" in the work folder that stands for the current input (a link to the
// memory file of input_file). Call input_file for each input first.
inline std::string input_as(const char* ext, const char* input_path) {
    std::string name = work_dir() + "/input." + ext;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 && symlink(input_path, name.c_str()) != 0) {
        std::perror("fuzz input link");
        std::abort();
    }
    return name;
}

// Runs a kedrotool command in this process: args[0] is the command ("info", "export" ...).
inline int run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (args[0] == "info") return tool_info(int(args.size()), argv.data());
    if (args[0] == "export") return tool_export(int(args.size()), argv.data());
    if (args[0] == "render") return tool_render(int(args.size()), argv.data());
    if (args[0] == "reaverage") return tool_reaverage(int(args.size()), argv.data());
    if (args[0] == "simulate") return tool_simulate(int(args.size()), argv.data());
    std::abort();
}

// A BIN file of `entries` entries of `points` points, laid out by the program's own encoders.
inline std::vector<uint8_t> bin_seed(int points, int entries) {
    BinHeader h = bin_header_for_run(32000, points, 1, static_cast<int16_t>(entries), "seed.lst");
    h.completed = static_cast<int16_t>(entries);
    std::strcpy(h.date, "01-Jan-24");
    std::vector<uint8_t> b(kBinHeaderBytes);
    bin_header_encode(h, b.data());
    for (int k = 0; k < entries; ++k) {
        BinEntry e{};
        e.frequency[0] = 1000.0f * static_cast<float>(k + 1);
        e.level[0] = 60.0f;
        e.duration[0] = 2.0f;
        e.sweeps_wanted = 1000;
        e.param_number = static_cast<int16_t>(k + 1);
        e.sweeps_averaged = 500.0f;
        uint8_t head[kBinEntryHeaderBytes];
        bin_entry_encode(e, head);
        b.insert(b.end(), head, head + kBinEntryHeaderBytes);
        for (int i = 0; i < 4 * points; ++i) {
            float f = static_cast<float>(i % 23) - 11.0f;
            uint8_t raw[4];
            std::memcpy(raw, &f, 4);   // the seeds are made on little-endian machines
            b.insert(b.end(), raw, raw + 4);
        }
    }
    return b;
}

// Writes the seed recordings into `dir`: sweep files from the simulated subject, the ABR files
// kedrotool reaverages from them (a run that stopped by its rule, one by its sweeps), a CAL file
// of two records and BIN files. `which` picks: 's' sweep files, 'a' ABR, 'c' CAL, 'b' BIN.
inline void recording_seeds(const std::string& dir, const std::string& which) {
    notify_set_sink([](const Notice&) {});
    // The simulated subject needs no sound server; none is started or waited for.
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", "kedro-fuzz-no-server", 1);
    const std::string ini = dir + "/seed.ini";
    {
        FILE* f = std::fopen(ini.c_str(), "w");
        if (!f) std::exit(1);
        std::fputs("[SYSTEM]\nDSP_code = Simulated subject\nMP_channel = A\nEP_channel = B\n"
                   "[ABR]\nrate = 32000\nsweeps = 8\nsets = 20\nsize = 256\nchk_size = 256\n"
                   "Time1 = 1.0\nTime2 = 7.0\nMin_Sets = 2\nPQM = Fmp\nAQM = Fsp\nVR1 = 2.0\n",
                   f);
        std::fclose(f);
    }
    struct Run {
        const char* level;
        const char* sweeps;
        const char* name;
    } runs[] = {{"60", "96", "loud"}, {"0", "64", "quiet"}};
    for (const Run& r : runs) {
        const std::string swp = dir + "/" + r.name + ".swp";
        const std::string abr = dir + "/" + r.name + ".abr";
        if (run_tool({"simulate", "-i", ini, "--level", r.level, "--sweeps", r.sweeps, "--seed", "7",
                      "-o", swp}) != 0)
            std::exit(1);
        if (which.find('a') != std::string::npos &&
            run_tool({"reaverage", swp, "-i", ini, "-o", abr}) != 0)
            std::exit(1);
        if (which.find('s') == std::string::npos) unlink(swp.c_str());
    }
    unlink(ini.c_str());
    if (which.find('c') != std::string::npos) {
        std::vector<float> w1(256), w2(256);
        for (int i = 0; i < 256; ++i) {
            w1[static_cast<size_t>(i)] = static_cast<float>(i % 31);
            w2[static_cast<size_t>(i)] = static_cast<float>(-(i % 17));
        }
        const float* waves[2] = {w1.data(), w2.data()};
        CalWriteInfo info{32000, 256, 100, "*chirp*"};
        const std::string cal = dir + "/two.cal";
        if (cal_write_file(cal.c_str(), waves, 2, info, true) != 0) std::exit(1);
    }
    if (which.find('b') != std::string::npos) {
        write_seed(dir, "two_entries.bin", bin_seed(16, 2));
        write_seed(dir, "one_entry.bin", bin_seed(64, 1));
    }
}

}  // namespace fuzz
