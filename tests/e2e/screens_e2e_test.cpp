// End-to-end: every screen an operator meets, driven by scripts at 640 x 480, 800 x 600 and
// 1024 x 768, read back from the layout log: no text may be left half-covered by another, cut by
// a panel drawn over it, laid across a panel's border or off the screen. Each run also leaves
// pictures of its screens (shot-*.png in its folder under build/e2e/) for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/layout_check.h"
#include "abr_run.h"

using namespace abr_e2e;

namespace {

struct Size {
    const char* name;
    const char* arg;             // the command-line option that sets it, null: the default
};
// The dummy video driver's desktop is 1024 wide, which makes the default screen 800 x 600; -rN
// sets the width (and records sweeps, which these runs do not look at).
const Size kSizes[] = {{"640", "-r640"}, {"800", nullptr}, {"1024", "-r1024"}};

struct LaidOut {
    HeadlessExit exit;
    std::vector<std::string> defects;
};

// kedro in dir with the script and the layout log; args after the size option.
LaidOut run_laid_out(const fs::path& dir, const Size& size, const std::string& script,
                     std::vector<std::string> args, int timeout_s = 300) {
    std::ofstream(dir / "script.txt") << script;
    if (size.arg) args.insert(args.begin(), size.arg);
    const EnvList env = {{"KEDRO_SCRIPT", "script.txt"}, {"KEDRO_TEXTLOG", "texts.log"},
                         {"KEDRO_LAYOUTLOG", "layout.log"}};
    LaidOut r;
    r.exit = run_headless(dir, env, timeout_s, "kedro", [&args] { exec_kedro(args); });
    std::ifstream log(dir / "layout.log");
    r.defects = layout_check::defects(log);
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// A screen's run at every size, each in a folder of its own.
struct ScreenRun {
    const char* name;
    // What the folder holds before the run (INI file, lists, recordings).
    void (*prepare)(const fs::path& dir);
    const char* script;
    std::vector<std::string> args;
    const char* must_show = nullptr;     // a text that must be drawn whole (blanks around it aside)
};

// One INI line replaced: the line starting with `from` becomes `to`.
void replace_line(const fs::path& ini, const std::string& from, const std::string& to) {
    std::ifstream in(ini);
    std::stringstream out;
    for (std::string line; std::getline(in, line);) out << (line.rfind(from, 0) == 0 ? to : line) << "\n";
    in.close();
    std::ofstream(ini) << out.str();
}

// The test at the subject's own pace, so that the running screen is seen redrawn (Refresh).
void demo_ini(const fs::path& dir) {
    write_ini(dir, {{"PQM_Stop", "3"}, {"Min_Sets", "5"}, {"sets", "12"}});
    replace_line(dir / "kedro.ini", "fast", "fast = 0");
}

void list_ini(const fs::path& dir) {
    write_ini(dir, {{"List", "clicks.lst"}, {"Min_Sets", "1000"}, {"sets", "4"}});
    std::ofstream(dir / "clicks.lst") << "; Stimulus_Type = 0\n80 0.1 160\n40 0.1 160\n";
}

void coupler_ini(const fs::path& dir) {
    write_ini(dir, {});
    replace_line(dir / "kedro.ini", "DSP_code", "DSP_code = coupler");
}

// A threshold in millivolts: its unit must fit beside "Limit" on every screen.
void millivolt_ini(const fs::path& dir) { write_ini(dir, {{"limit", "3"}}); }

const ScreenRun kRuns[] = {
    {"meter", millivolt_ini, "until Limit\nwait 200\nshot shot-meter.png\nkey Ctrl+C\n", {"-i", "kedro.ini"},
     "3.00 mV"},
    // The check fit, the running test, its end and saving, the review of the result, the editor
    // (with its quality lines over the table, F4) and Write Log after it.
    {"test", demo_ini,
     "until Limit\nshot shot-status.png\nkey T\nkey A\nuntil dBnHL =\nwait 2500\nuntil dBnHL =\n"
     "shot shot-checkfit.png\nkey 6\nwait 1500\nuntil dBnHL =\nkey Enter\nuntil Sets accepted:\n"
     "wait 2500\nshot shot-running.png\nuntil Save the file\nshot shot-save.png\nkey y\nwait 500\n"
     "shot shot-result.png\nkey E\nuntil Edit\nwait 300\nshot shot-editor.png\nkey F4\nwait 300\n"
     "shot shot-editor-quality.png\nkey F4\nkey Right\n"
     "key Esc\nwait 500\nkey F\nkey W\nwait 500\nshot shot-log.png\nkey Esc\nwait 200\nkey Ctrl+C\n",
     {"-i", "kedro.ini"}},
    // A list run into its BIN file, the BIN review and the parameter list.
    {"list", list_ini,
     "until Limit\nkey T\nkey A\nuntil dBnHL =\nwait 300\nkey Enter\nuntil LevSig= 80 dB\nwait 500\n"
     "shot shot-list-running.png\nuntil Save the BIN and CAL files?\nshot shot-list-save.png\nkey y\n"
     "wait 500\nshot shot-list-params.png\nkey Esc\nwait 500\nshot shot-bin.png\nkey F\nkey E\n"
     "wait 500\nshot shot-bin-editor.png\nkey Esc\nwait 300\nkey Esc\nwait 300\nkey Ctrl+C\n",
     {"-i", "kedro.ini"}},
    // The Tone form, a tone playing, the form after it, on the coupler; then a check fit, whose
    // spectrum labels take the row the tone's labels were in.
    {"tone", coupler_ini,
     "until Limit\nkey T\nuntil TONE\nkey T\nuntil Start Tone\nshot shot-tone-form.png\nkey S\n"
     "until ppdBSPL\nwait 500\nshot shot-tone.png\nkey Esc\nwait 500\nshot shot-tone-after.png\n"
     "key Esc\nwait 300\nkey T\nkey A\nuntil dBnHL =\nwait 500\nshot shot-tone-then-check.png\n"
     "key Esc\nwait 300\nkey Ctrl+C\n",
     {"-i", "kedro.ini"}},
    // The Cavity calibration and its CAL file; the printer form; the file chooser with the CAL
    // file's preview, and the CAL file's review.
    {"cavity", coupler_ini,
     "until Limit\nkey T\nkey C\nuntil dBnHL =\nwait 1500\nshot shot-cavity.png\nkey Enter\n"
     "until Calibration saved in\nwait 300\nshot shot-cavity-saved.png\nkey F\nkey R\nwait 500\n"
     "shot shot-printer.png\nkey Esc\nwait 300\nkey Esc\nwait 300\nkey F\nkey O\nuntil File Name :=\n"
     "key T\nkey T\nkey O\nuntil Last Name : Calibration\nwait 300\nshot shot-chooser.png\nkey Enter\n"
     "wait 1000\nshot shot-cal.png\nkey Esc\nwait 300\nkey Ctrl+C\n",
     {"-i", "kedro.ini"}},
};

class Screens : public ::testing::TestWithParam<ScreenRun> {};

TEST_P(Screens, EveryTextReadsCleanlyAtEverySize) {
    const ScreenRun& run = GetParam();
    for (const Size& size : kSizes) {
        SCOPED_TRACE(std::string(run.name) + " at " + size.name);
        const fs::path dir = e2e_dir((std::string("Screens_") + run.name + "_" + size.name).c_str());
        run.prepare(dir);
        const LaidOut r = run_laid_out(dir, size, run.script, run.args);
        EXPECT_EQ(r.exit.status, 0) << r.exit.err;
        EXPECT_TRUE(r.defects.empty()) << joined(r.defects);
        if (run.must_show) {
            bool shown = false;
            std::ifstream texts(dir / "texts.log");
            for (std::string line; std::getline(texts, line);) {
                const std::string text = line.substr(line.rfind('\t') + 1);
                const size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
                shown = shown || (a != std::string::npos && text.substr(a, b - a + 1) == run.must_show);
            }
            EXPECT_TRUE(shown) << run.must_show << " was not drawn whole";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Screens, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ScreenRun>& i) { return std::string(i.param.name); });

}  // namespace
