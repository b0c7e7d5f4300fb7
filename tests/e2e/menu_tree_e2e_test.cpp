// End-to-end: the real program, headless, walks the whole menu tree through the script harness.
// Every menu and option form is opened; every row's text is checked in the text log (labels with
// their exact spacing and punctuation, then the value); one value of each field type is edited
// and its new text checked; the hot keys and the status screen are seen as the operator sees them.
#include <string>
#include <vector>

#include "kedro_run.h"

namespace {

// One expected row of a form. `row_matches` reads `value` to choose between an exact match and a
// prefix match.
struct Row {
    // The label is kept exactly as drawn, including any trailing blank. "Signal Type = " plus the
    // one blank that `row_matches` adds becomes the prefix "Signal Type =  ", which is why the
    // logged text has two blanks before "Click".
    const char* label;                   // as shown: the label without its "&"
    // When true, the logged text must start with the label and one blank, and anything may follow.
    // When false, the logged text must equal the label exactly.
    bool value;                          // a value follows the label after one blank
};

// `name` is used only in failure messages. The rows are listed top to bottom, as the spacing
// checks expect.
struct Form {
    const char* name;
    std::vector<Row> rows;
};

// In the order the script below opens them.
const std::vector<Form> kForms = {
    {"File", {{"Open...", false}, {"New", false}, {"Print Screen ( ^W )", false},
              {"Printer Setup...", false}, {"Save File", false}, {"Write Log File", false},
              {"Select Param", false}, {"Write Dat File", false},
              {"About KEDRO... ( F1 )", false}, {"Exit ( ^C )", false}}},
    {"Info", {{"Last Name :", true}, {"First Name:", true}, {"Ear [R/L] =", true}, {"ID :", true},
              {"Date of Birth :", true}, {"Comment   :", true}, {"Electrode Polarity =", true}}},
    {"Options", {{"System Options...", false}, {"ABR Options...", false},
                 {"Stimulus Options...", false}, {"Artifact Rejection...", false},
                 {"EP Amp Options...", false}}},
    {"System", {{"Display Units (V or Pa) =", true}, {"I/O Sensitivity ...", false}}},
    {"I/O Sensitivity", {{"AD (cnt/V) :", true}, {"DA1 (cnt/V):", true}, {"DA2 (cnt/V):", true},
                         {"MP (V/Pa)  :", true}, {"LS1 (V/Pa) :", true}, {"LS2 (V/Pa) :", true}}},
    {"ABR Options", {{"Averaging Options...", false}, {"Quality Measure Options...", false},
                     {"Display Options...", false}, {"Run/Stop Options...", false},
                     {"Filter Options...", false}}},
    {"Averaging", {{"Sweeps per Set :", true}, {"Weighted Average =", true},
                   {"Minimum Set Pairs :", true}, {"Maximum Set Pairs :", true}}},
    {"Quality Measure", {{"Show Quality Measure =", true}, {"Primary Quality Measure =", true},
                         {"Alternate Quality Measure =", true}, {"First Track =", true},
                         {"Start time (ms) :", true}, {"End time (ms) :", true},
                         {"Correlate with ", true}}},
    {"Display", {{"Points Displayed =", true}, {"Waveform  Polarity =", true}}},
    {"Run/Stop", {{"Run Mode =", true}, {"Record File :", true}, {"PQM Stop Mode =", true},
                  {"OK Stop Mode =", true}}},
    {"Filter", {{"Hi-Pass Filter (Hz) :", true}, {"Lo-Pass Filter (Hz) :", true},
                {"Filter Type =", true}}},
    {"Stimulus", {{"Size of Buffer :", true}, {"Rate of Clock (Hz) :", true},
                  {"Signal Type = ", true}, {"Signal Options...", false}, {"Masker Type = ", true},
                  {"Masker Options...", false}, {"Calibration Type = ", true},
                  {"Max Cav Level (dB SPL)) :", true}}},
    {"Signal (Click)", {{"Click Duration (msec):", true}, {"Click Level (dB SPL):", true},
                        {"Click Polarity =", true}}},
    {"Signal (Tone Burst)", {{"Signal Frequency (Hz) :", true}, {"Signal Level (dB SPL):", true},
                             {"Signal Duration (msec): ", true}, {"Window Type : ", true},
                             {"Signal Start (msec):", true}}},
    {"Signal (File)", {{"Stimulus File :", true}, {"Stimulus Level (dB SPL):", true},
                       {"Stimulus Polarity =", true}}},
    {"Masker", {{"Masker Frequency (Hz) : ", true}, {"Masker Level : ", true},
                {"Masker Duration (msec): ", true}, {"Masker ramp (msec): ", true}}},
    {"Artifact", {{"Rejection Threshold (mV) :", true}, {"Reject Mode =", true}}},
    {"EP Amp", {{"Hi-Pass Filter (Hz) =", true}, {"Lo-Pass Filter (Hz) :", true},
                {"Amplifier Gain :", true}, {"Notch Filter =", true}, {"Reset Opti-Amp", false}}},
    {"Test", {{"ABR", false}, {"Cavity", false}, {"TONE", false}}},
};

// Every form of the tree, each value type edited once, the hot keys, and Exit.
const char* kScript = R"(# the File menu, then the Info form with a text and a choice
key F
until Exit ( ^C )
key Esc
key I
until Electrode Polarity =
key L
key Ctrl+K
type Smith
key Enter
until Last Name : Smith
key E
until Ear [R/L] = Right
key Esc
# Options and everything below it
key O
until EP Amp Options...
key S
until I/O Sensitivity ...
key U
until Display Units (V or Pa) = V
key S
until LS2 (V/Pa) :
key Esc
key Esc
key A
until Filter Options...
key A
until Maximum Set Pairs :
key S
key Ctrl+K
type 0
key Enter
until Sweeps per Set : 1
key W
until Weighted Average = SPVAR
key M
key Ctrl+K
type 30
key Enter
until Minimum Set Pairs : 30
key Esc
key Q
until Correlate with
key S
key Ctrl+K
type 1200
key Enter
until Start time (ms) : 999.0
key Esc
key D
until Waveform  Polarity =
key P
until Points Displayed = 128
key Esc
key R
until OK Stop Mode =
key F
key Ctrl+K
type abc.swp
key Enter
until Record File : abc.swp
key Esc
key F
until Filter Type =
key Esc
key Esc
key T
until Max Cav Level
key R
key Ctrl+K
type 44100
key Enter
until Rate of Clock (Hz) : 44100
key Down
key Down
key Enter
until Click Polarity =
key Esc
key T
until Signal Type =  Tone Burst
key Down
key Enter
until Signal Start (msec):
key F
key Ctrl+K
type 1010
key Enter
until Signal Frequency (Hz) : 990.53
key Esc
key T
until Signal Type =  File
key Down
key Enter
until Stimulus Polarity =
key Esc
key O
until Masker ramp (msec):
key Esc
key Esc
key R
until Reject Mode =
key R
key Ctrl+K
type 5000
key Enter
until Rejection Threshold (mV) : 3486
key Esc
key E
until Reset Opti-Amp
key Esc
key Esc
# the Test menu: ABR writes its word and starts its check fit (or says the card cannot be used);
# Esc leaves either, and the bar comes back
key T
until TONE
key A
until ABR
key Esc
# hot keys from the bar
key F1
until TULM version
key Enter
key F9
until Program paused
key Ctrl+W
key F9
# Exit from the File menu ends the program
key F
until Exit ( ^C )
key X
)";

// `compare` yields 0 only when the first `p.size()` characters of `s` equal `p`. A shorter `s`
// therefore gives false, and an empty `p` gives true.
bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// For example, "Last Name :" with a value becomes the prefix "Last Name : " and matches "Last Name
// : Smith". "New" without a value matches only the text "New" itself.
bool row_matches(const LoggedText& t, const Row& r) {
    return r.value ? starts_with(t.text, std::string(r.label) + " ") : t.text == r.label;
}

// Returns the index of the first matching log entry at or after `from`, or -1 if there is none.
// Starting past earlier forms keeps a label shared by two forms, such as "Lo-Pass Filter (Hz) :",
// tied to the right one.
int find_row(const KedroRun& run, const Row& row, int from) {
    for (int i = from; i < (int)run.texts.size(); i++)
        if (row_matches(run.texts[i], row)) return i;
    return -1;
}

// Counts whole-text matches over the entire log. Each bool comparison adds 0 or 1.
int count_exact(const KedroRun& run, const std::string& text) {
    int n = 0;
    for (const LoggedText& t : run.texts) n += t.text == text;
    return n;
}

// The returned pointer points into `run.texts`, so it is valid only while `run_` exists. It is
// nullptr when no entry matches.
const LoggedText* first_exact(const KedroRun& run, const std::string& text, int from = 0) {
    for (int i = from; i < (int)run.texts.size(); i++)
        if (run.texts[i].text == text) return &run.texts[i];
    return nullptr;
}

class MenuTreeEndToEnd : public ::testing::Test {
protected:
    // One walk serves every test of the suite. CTest runs each test in a process of its own,
    // possibly two at once, so each process walks in a directory named for it.
    static void SetUpTestSuite() {
        // The pid in the name gives each process its own directory, so two test processes running
        // at once do not share logs.
        dir_ = new std::filesystem::path(e2e_dir(("MenuTreeWalk-" + std::to_string(getpid())).c_str()));
        // The program runs once, before any test, and every test then reads the same finished log.
        run_ = new KedroRun(run_kedro(*dir_, kScript));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The directory is removed only when no test failed, so its logs remain to inspect after a
        // failure. The `error_code` overload keeps a failed removal from throwing.
        if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(*dir_, ec);
        delete run_;
        delete dir_;
        // Both pointers are reset, so nothing can reach the freed objects.
        run_ = nullptr;
        dir_ = nullptr;
    }
    static KedroRun* run_;
    static std::filesystem::path* dir_;
};
KedroRun* MenuTreeEndToEnd::run_ = nullptr;
std::filesystem::path* MenuTreeEndToEnd::dir_ = nullptr;

// The run must end through the script's final File/Exit with status 0, not by a time-out. `err` is
// printed on failure to show why.
TEST_F(MenuTreeEndToEnd, TheWalkEndsThroughExitWithStatusZero) {
    EXPECT_EQ(run_->status, 0) << run_->err;
    EXPECT_EQ(run_->err.find("timed out"), std::string::npos) << run_->err;
}

TEST_F(MenuTreeEndToEnd, EveryFormShowsEveryLabelAsOneBoxInOrder) {
    // A form draws all its rows when it opens: the same x, one row height apart, in table order.
    int from = 0;
    // `from` only moves forward, so the forms must appear in the log in `kForms` order.
    for (const Form& f : kForms) {
        const size_t n = f.rows.size();
        // The anchor is the first match of the second row at or after `from`; a single-row form
        // falls back to its first row. Every row, the first included, must then be found at or
        // after that anchor entry.
        const int anchor = find_row(*run_, f.rows[n > 1 ? 1 : 0], from);
        ASSERT_GE(anchor, 0) << f.name << ": " << f.rows[n > 1 ? 1 : 0].label;
        std::vector<const LoggedText*> seen;
        for (const Row& r : f.rows) {
            // Searching from the anchor rather than from `from` ties all rows to the same drawing
            // of the form.
            const int i = find_row(*run_, r, anchor);
            ASSERT_GE(i, 0) << f.name << ": \"" << r.label << "\"";
            seen.push_back(&run_->texts[i]);
        }
        // All rows share row 0's x and step down by the gap between rows 0 and 1. For example,
        // rows at y 100 and 120 set a step of 20, so row 2 must be at 140.
        for (size_t k = 1; k < n; k++) {
            EXPECT_EQ(seen[k]->x, seen[0]->x) << f.name << ": " << f.rows[k].label;
            EXPECT_EQ(seen[k]->y - seen[k - 1]->y, seen[1]->y - seen[0]->y) << f.name << ": " << f.rows[k].label;
        }
        // Requiring a positive step catches rows all drawn at one y, which would pass the
        // equal-gap check with a step of 0.
        if (n > 1) {
            EXPECT_GT(seen[1]->y, seen[0]->y) << f.name;
        }
        // The next form is searched from just past this form's anchor.
        from = anchor + 1;
    }
}

// Each default must appear as a prefix of some entry anywhere in the log, at any time during the
// run.
TEST_F(MenuTreeEndToEnd, ValuesShowTheirSettingsDefaults) {
    const char* texts[] = {
        "Display Units (V or Pa) = Pa", "Weighted Average = VAR", "Maximum Set Pairs : 100",
        "Primary Quality Measure = Fmp", "Alternate Quality Measure = Fsp", "Run Mode = REAL TIME DATA",
        "Filter Type = none", "Signal Type =  Click", "Masker Type =  Not Present",
        "Calibration Type =  In-the-Ear", "Reject Mode = RAW", "Notch Filter = Out",
        "Amplifier Gain : 150", "Correlate with  TEMPLATE", "Window Type :  Blackman",
        "Electrode Polarity = Normal", "Hi-Pass Filter (Hz) = 10", "Size of Buffer : 1024",
    };
    for (const char* t : texts) {
        bool found = false;
        // Because the match is a prefix, "Maximum Set Pairs : 100" would also be satisfied by a
        // text such as "Maximum Set Pairs : 1000".
        for (const LoggedText& l : run_->texts) found |= starts_with(l.text, t);
        EXPECT_TRUE(found) << t;
    }
}

// These texts come from the edits in `kScript`. Each one is found by prefix anywhere in the log,
// even if the old value was shown as well.
TEST_F(MenuTreeEndToEnd, EditedValuesShowTheirNewText) {
    // One edit per field type; corrected values show what was kept.
    const char* texts[] = {
        "Last Name : Smith",                       // string
        "Ear [R/L] = Right",                       // choice
        "Sweeps per Set : 1",                      // int16, 0 raised to 1
        "Minimum Set Pairs : 30",                  // int32
        "Start time (ms) : 999.0",                 // float, 1200 limited to 999
        "Record File : abc.swp",                   // string
        "Rate of Clock (Hz) : 44100",              // 32-bit long
        "Signal Frequency (Hz) : 990.53",          // float: 23 whole cycles of 1024 at 44100 Hz
        "Rejection Threshold (mV) : 3486",         // float, 5000 limited to full scale
        "Points Displayed = 128",                  // choice
        "Display Units (V or Pa) = V",             // the display-units flag
    };
    for (const char* t : texts) {
        bool found = false;
        for (const LoggedText& l : run_->texts) found |= starts_with(l.text, t);
        EXPECT_TRUE(found) << t;
    }
}

TEST_F(MenuTreeEndToEnd, StatusScreenShowsTheMeterAndThePointsDisplayedWord) {
    // Only the first drawing of each word is checked.
    const LoggedText* artifact = first_exact(*run_, "Artifact");
    const LoggedText* limit = first_exact(*run_, "Limit");
    ASSERT_NE(artifact, nullptr);
    ASSERT_NE(limit, nullptr);
    // "Limit" sits directly below "Artifact" in the same column.
    EXPECT_EQ(artifact->x, limit->x);
    EXPECT_GT(limit->y, artifact->y);
    EXPECT_GT(artifact->x, 600) << "in the right column of an 800-pixel screen";
    EXPECT_GT(artifact->y, 540) << "two rows above the bottom";
    // The single letter must be logged as a text of its own somewhere in the run.
    EXPECT_NE(first_exact(*run_, "R"), nullptr) << "the RAW reject mode letter";
    const LoggedText* all = first_exact(*run_, "ALL ");
    ASSERT_NE(all, nullptr);
    // "ALL " keeps its trailing blank and is expected at x 490.
    EXPECT_EQ(all->x, 490);
    // After Options closed with Points Displayed changed, the bar shows the new word there.
    const LoggedText* p128 = first_exact(*run_, "128 ");
    ASSERT_NE(p128, nullptr);
    EXPECT_EQ(p128->x, 490);
    EXPECT_EQ(p128->y, all->y);
}

TEST_F(MenuTreeEndToEnd, TestRowWritesItsStatusWordAndHotKeysShowTheirBoxes) {
    // The word keeps its three trailing blanks and is expected at x 530.
    const LoggedText* abr = first_exact(*run_, "ABR   ");
    ASSERT_NE(abr, nullptr);
    EXPECT_EQ(abr->x, 530);
    // Each banner line must be drawn exactly once in the whole run, so a second drawing fails the
    // test as surely as a missing one.
    for (const char* l : {"KEDRO  version 1.32, 14-Mar-10", "Kedroscope",
                          "TULM version 0.59, 16-Mar-20"}) {
        EXPECT_EQ(count_exact(*run_, l), 1) << l;
    }
    // "Varnehold" is in the About box, and is the print label that ^W draws over the bar at x 4.
    int about = 0, label = 0;
    // Only the "Varnehold" drawn at x 4 in colours 15 on 1 counts as the print label; every other
    // drawing counts as the About box's.
    for (const LoggedText& t : run_->texts) {
        if (t.text != "Varnehold") continue;
        if (t.x == 4 && t.fg == 15 && t.bg == 1) label++;
        else about++;
    }
    EXPECT_EQ(about, 1);
    EXPECT_EQ(label, 1) << "^W inside the pause box prints once";
    // Exactly one "Program paused" box must appear, even though the script presses F9 twice.
    EXPECT_EQ(count_exact(*run_, "Program paused"), 1) << "F9 inside the pause box opens no second box";
}

}  // namespace
