// End-to-end: the Tone test's level truth. The real program, headless, on the demonstration
// settings with the simulated 2-cc coupler, plays tones of 40, 65 and 90 dB SPL at 250, 1000 and
// 4000 Hz from the Test menu's TONE entry; the text log shows the "Spectral Level" line of each,
// which must read the level asked for.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kedro_run.h"

namespace {

namespace fs = std::filesystem;

struct LevelCase {
    const char* freq;                    // as typed into the form, Hz
    const char* level;                   // dB SPL
};
constexpr LevelCase kCases[] = {
    {"250", "40"}, {"250", "65"}, {"250", "90"},
    {"1000", "40"}, {"1000", "65"}, {"1000", "90"},
    {"4000", "40"}, {"4000", "65"}, {"4000", "90"},
};

// The demonstration settings with the coupler instead of the subject, paced by the polls.
std::string coupler_ini() {
    std::ifstream in(fs::path(KEDRO_SOURCE_DIR) / "examples" / "demo.ini");
    std::stringstream out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("DSP_code", 0) == 0) line = "DSP_code = coupler";
        if (line.rfind("fast", 0) == 0) line = "fast = 1";
        out << line << "\n";
    }
    return out.str();
}

std::string script() {
    std::string s = "until Limit\nkey T\nuntil TONE\nkey T\nuntil Start Tone\n";
    for (const LevelCase& c : kCases) {
        s += "key F\nkey Ctrl+K\ntype " + std::string(c.freq) + "\nkey Enter\n";
        s += "key L\nkey Ctrl+K\ntype " + std::string(c.level) + "\nkey Enter\n";
        s += "key S\nuntil ppdBSPL\nkey Esc\n";
    }
    s += "key Esc\nkey Ctrl+C\n";
    return s;
}

TEST(ToneEndToEnd, SpectralLevelReadsTheLevelAskedOnTheCoupler) {
    const fs::path dir = e2e_dir();
    std::ofstream(dir / "coupler.ini") << coupler_ini();
    const KedroRun run = run_kedro(dir, script(), {"-i", "coupler.ini"});
    ASSERT_EQ(run.status, 0) << run.err;

    // Each tone names itself in the message panel ("Tone 250.00 Hz  40.0 dBSPL  output 1"); the
    // level panel's " %-5.1f dBSPL " lines that follow are its readings.
    int tone = -1;
    double last[9] = {};
    bool have[9] = {};
    for (const LoggedText& t : run.texts) {
        if (t.text.rfind("Tone ", 0) == 0 && t.text.find(" Hz ") != std::string::npos) {
            const double f = std::atof(t.text.c_str() + 5);
            const double l = std::atof(t.text.c_str() + t.text.find(" Hz ") + 4);
            if (tone < 0 || f != std::atof(kCases[tone].freq) || l != std::atof(kCases[tone].level))
                tone++;
            continue;
        }
        const std::string& s = t.text;
        if (tone >= 0 && tone < 9 && s.size() > 7 && s.compare(s.size() - 7, 7, " dBSPL ") == 0) {
            last[tone] = std::atof(s.c_str());
            have[tone] = true;
        }
    }
    ASSERT_EQ(tone, 8) << "not every tone was played";
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(testing::Message() << kCases[i].freq << " Hz, " << kCases[i].level << " dB SPL");
        ASSERT_TRUE(have[i]);
        std::printf("level truth: %5s Hz %3s dB SPL reads %.1f\n", kCases[i].freq, kCases[i].level,
                    last[i]);
        EXPECT_NEAR(last[i], std::atof(kCases[i].level), 0.5);
    }
}

}  // namespace
