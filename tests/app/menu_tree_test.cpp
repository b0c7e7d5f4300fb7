// The menu tree driven as the operator drives it: keys into the real menu engine on the in-memory
// event source. Values are typed into the rows, so each case also checks which setting a row is
// bound to and that its correction runs after the edit.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../screen/ui_fixture.h"
#include "app/hotkeys.h"
#include "app/menu_tree.h"
#include "frame/app.h"
#include "config/settings.h"
#include "scope/artifact_meter.h"
#include "scope/panels.h"
#include "tulm/tulm.h"

namespace {

constexpr int CTRL_K = 11;
constexpr int CTRL_W = 23;

// What the wired hooks saw, in order.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
void note(const std::string& s) { calls().push_back(s); }

class MenuTreeTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        settings_defaults();
        menu_tree_reset_for_test();
        hotkeys_reset_for_test();
        app_reset_for_test();
        panels_reset_for_test();
        calls().clear();
    }
    void TearDown() override {
        menu_tree_wire(MenuWork{});
        UiTest::TearDown();
        settings_defaults();
    }
    // Opens `t` and, for each (hot key, text) pair, edits that row to the text; then closes it.
    static void edit_rows(MenuTable t, const std::vector<std::pair<char, std::string>>& edits) {
        for (const auto& [hot, text] : edits) {
            keys({hot, CTRL_K});
            type(text);
            keys({13});
        }
        keys({27});
        menu_open(0, 20, menu_table(t));
    }
    static int count_texts(const std::string& text) {
        int n = 0;
        for (const DrawnText& d : drawn_texts()) n += d.text == text;
        return n;
    }
    static const DrawnText* last_exact(const std::string& text) {
        const auto& t = drawn_texts();
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            if (it->text == text) return &*it;
        return nullptr;
    }
    // Index of the first drawn text containing `part`, or -1.
    static int first_index(const std::string& part) {
        const auto& t = drawn_texts();
        for (size_t i = 0; i < t.size(); i++)
            if (t[i].text.find(part) != std::string::npos) return (int)i;
        return -1;
    }
};

// ---- row corrections -----------------------------------------------------------------------------

TEST_F(MenuTreeTest, SweepsPerSetZeroStoresOneAndLeavesMaximumSetPairs) {
    g_settings.sets = 77;
    edit_rows(TABLE_AVERAGING, {{'s', "0"}});
    EXPECT_EQ(g_settings.sweeps, 1);
    EXPECT_EQ(g_settings.sets, 77);
    EXPECT_NE(last_text_with("Sweeps per Set : 1"), nullptr);   // the row shows the kept value
    edit_rows(TABLE_AVERAGING, {{'s', "-40"}, {'a', "250"}});
    EXPECT_EQ(g_settings.sweeps, 1);
    EXPECT_EQ(g_settings.sets, 250);
    edit_rows(TABLE_AVERAGING, {{'s', "64"}});
    EXPECT_EQ(g_settings.sweeps, 64);
}

TEST_F(MenuTreeTest, SizeOfBufferIsAPowerOfTwo) {
    g_settings.size = 1024;
    // The message box takes the space after the edit.
    keys({'s', CTRL_K});
    type("1000");
    keys({13, ' ', 27});
    menu_open(0, 20, menu_table(TABLE_STIMULUS));
    EXPECT_EQ(g_settings.size, 512);
    EXPECT_NE(last_text_with("must be a power of two"), nullptr);
    EXPECT_NE(last_text_with("512 points are used."), nullptr);
    drawn_texts().clear();
    edit_rows(TABLE_STIMULUS, {{'s', "2048"}});
    EXPECT_EQ(g_settings.size, 2048);
    EXPECT_EQ(last_text_with("must be a power of two"), nullptr);
}

TEST_F(MenuTreeTest, AnalysisWindowIsLimitedToZeroTo999Ms) {
    edit_rows(TABLE_QUALITY, {{'s', "1200"}, {'e', "-5"}});
    EXPECT_FLOAT_EQ(g_settings.Time1, 999.0f);
    EXPECT_FLOAT_EQ(g_settings.Time2, 0.0f);
    edit_rows(TABLE_QUALITY, {{'s', "2.5"}, {'e', "12.5"}});
    EXPECT_FLOAT_EQ(g_settings.Time1, 2.5f);
    EXPECT_FLOAT_EQ(g_settings.Time2, 12.5f);
}

TEST_F(MenuTreeTest, FrequenciesFitWholeCyclesInOneBuffer) {
    g_settings.size = 1024;
    g_settings.rate = 32000;
    struct Case {
        MenuTable table;
        float* setting;
        const char* typed;
        float kept;
    } cases[] = {
        {TABLE_SIGNAL_TONE_BURST, &g_settings.signal_frequency, "1010", 1000.0f},
        {TABLE_SIGNAL_TONE_BURST, &g_settings.signal_frequency, "1000", 1000.0f},
        {TABLE_SIGNAL_TONE_BURST, &g_settings.signal_frequency, "1020", 1031.25f},   // 33 cycles
        {TABLE_MASKER, &g_settings.masker_frequency, "1010", 1000.0f},
        {TABLE_MASKER, &g_settings.masker_frequency, "10", 0.0f},
    };
    for (const Case& c : cases) {
        edit_rows(c.table, {{'f', c.typed}});
        EXPECT_FLOAT_EQ(*c.setting, c.kept) << menu_table_name(c.table) << " " << c.typed;
    }
    EXPECT_FLOAT_EQ(whole_cycles_frequency(500.0f, 2048, 48000), 492.1875f);   // 21 cycles
}

TEST_F(MenuTreeTest, RejectionThresholdStaysWithinTheInputsFullScale) {
    g_settings.AD_sensitivity = 9400.0f;
    edit_rows(TABLE_ARTIFACT, {{'r', "5000"}});
    EXPECT_NEAR(g_settings.limit, 3485.85f, 0.01f);
    edit_rows(TABLE_ARTIFACT, {{'r', "0"}});
    EXPECT_FLOAT_EQ(g_settings.limit, 0.001f);
    edit_rows(TABLE_ARTIFACT, {{'r', "1500"}});
    EXPECT_FLOAT_EQ(g_settings.limit, 1500.0f);
    g_settings.AD_sensitivity = 32767.0f;          // full scale is then 1000 mV
    edit_rows(TABLE_ARTIFACT, {{'r', "1500"}});
    EXPECT_FLOAT_EQ(g_settings.limit, 1000.0f);
}

TEST_F(MenuTreeTest, RateOfClockIsRaisedTo100BeforeTheCardIsAsked) {
    static int asked;
    MenuWork w{};
    w.nearest_rate = [](int hz) {
        asked = hz;
        return hz == 100 ? 4000 : 48000;
    };
    menu_tree_wire(w);
    asked = -1;
    edit_rows(TABLE_STIMULUS, {{'r', "50"}});
    EXPECT_EQ(asked, 100);
    EXPECT_EQ(g_settings.rate, 4000);
    edit_rows(TABLE_STIMULUS, {{'r', "47000"}});
    EXPECT_EQ(asked, 47000);
    EXPECT_EQ(g_settings.rate, 48000);
}

TEST_F(MenuTreeTest, RateOfClockBeforeADeviceIsChosenTakesTheNearestTableRate) {
    edit_rows(TABLE_STIMULUS, {{'r', "47000"}});
    EXPECT_EQ(g_settings.rate, 48000);
    edit_rows(TABLE_STIMULUS, {{'r', "50"}});
    EXPECT_EQ(g_settings.rate, 4000);              // 100 Hz is nearest to the lowest table rate
}

TEST_F(MenuTreeTest, PolarityRowsInvertTheLoadedStimulusEachTime) {
    MenuWork w{};
    w.invert_stimulus = [] { note("invert"); };
    menu_tree_wire(w);
    keys({'p', 'p', 27});
    menu_open(0, 20, menu_table(TABLE_SIGNAL_FILE));
    EXPECT_EQ(g_settings.stimulus_polarity.index, 0);   // stepped twice: back to ORIGINAL
    keys({'p', 27});
    menu_open(0, 20, menu_table(TABLE_SIGNAL_CLICK));
    EXPECT_EQ(g_settings.stimulus_polarity.index, 1);   // the Click row is the same setting
    EXPECT_EQ(calls(), std::vector<std::string>({"invert", "invert", "invert"}));
}

// A click on a polarity row that is not the current row only selects it; the choice stays, so the
// loaded waveform must stay too. The next click on it (now current) steps the choice and inverts.
TEST_F(MenuTreeTest, SelectingThePolarityRowByClickLeavesTheWaveformAlone) {
    MenuWork w{};
    w.invert_stimulus = [] { note("invert"); };
    menu_tree_wire(w);
    const int rh = screen_metrics.row_height;
    const int y = 20 + 2 * rh + rh / 2;                 // the third row: Stimulus Polarity
    click(30, y);
    keys({27});
    menu_open(0, 20, menu_table(TABLE_SIGNAL_FILE));
    EXPECT_EQ(g_settings.stimulus_polarity.index, 0);
    EXPECT_TRUE(calls().empty()) << "selected only: the waveform still follows ORIGINAL";

    click(30, y);
    click(30, y);
    keys({27});
    menu_open(0, 20, menu_table(TABLE_SIGNAL_FILE));
    EXPECT_EQ(g_settings.stimulus_polarity.index, 1);
    EXPECT_EQ(calls(), std::vector<std::string>({"invert"}));
}
// ---- forms that open forms ------------------------------------------------------------------------

TEST_F(MenuTreeTest, TheFormsATestIsComputedFromAreFollowedByTheRecompute) {
    MenuWork w{};
    w.recompute = [] { note("recompute at " + std::to_string(drawn_texts().size())); };
    w.nearest_rate = [](int hz) { return hz; };
    menu_tree_wire(w);

    // Stimulus: recomputed once, after the rate typed in the form.
    keys({'t', 'r', CTRL_K});
    type("44100");
    keys({13, 27, 27});
    menu_open(0, 20, menu_table(TABLE_OPTIONS));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(g_settings.rate, 44100);
    const int at = std::stoi(calls()[0].substr(calls()[0].rfind(' ')));
    EXPECT_TRUE(calls()[0].rfind("recompute", 0) == 0);
    EXPECT_GT(at, first_index("Rate of Clock (Hz) : 44100")) << "recomputed after the edit";

    // Artifact: nothing to recompute; ABR Options: recomputed after its menu.
    calls().clear();
    drawn_texts().clear();
    keys({'r', 27, 'a', 27, 27});
    menu_open(0, 20, menu_table(TABLE_OPTIONS));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_TRUE(calls()[0].rfind("recompute", 0) == 0);
    EXPECT_GT(std::stoi(calls()[0].substr(calls()[0].rfind(' '))),
              first_index("Quality Measure Options...")) << "recomputed after the ABR Options menu";
}

TEST_F(MenuTreeTest, SignalOptionsOpensTheFormOfTheSignalType) {
    g_settings.size = 1024;
    g_settings.rate = 32000;
    struct Case {
        int type;
        const char* first_row;
    } cases[] = {
        {0, "Stimulus File :"},
        {1, "Click Duration (msec):"},
        {2, "Signal Frequency (Hz) :"},
    };
    for (const Case& c : cases) {
        drawn_texts().clear();
        g_settings.signal_type.index = c.type;
        g_settings.signal_frequency = 1010.0f;
        // "&Size of Buffer" comes first and takes the S, so the row is reached with the cursor.
        keys({KEY_DOWN, KEY_DOWN, KEY_DOWN, 13, 27, 27});
        menu_open(0, 20, menu_table(TABLE_STIMULUS));
        EXPECT_GE(first_index(c.first_row), 0) << c.type;
        // Only the Tone Burst form corrects the frequency before it is shown.
        EXPECT_FLOAT_EQ(g_settings.signal_frequency, c.type == 2 ? 1000.0f : 1010.0f) << c.type;
    }
}

TEST_F(MenuTreeTest, InfoFormSetsTheEarLetterWhenItCloses) {
    MenuWork w{};
    w.show_patient = [] { note("patient " + std::string(1, g_settings.patient.ear)); };
    menu_tree_wire(w);
    keys({'e'});
    keys({'l', CTRL_K});
    type("Smith");
    keys({13, 27});
    menu_bar_table()[1].action(1);
    EXPECT_EQ(g_settings.ear.index, 1);
    EXPECT_EQ(g_settings.patient.ear, 'R');
    EXPECT_STREQ(g_settings.patient.last_name, "Smith");
    EXPECT_EQ(calls(), std::vector<std::string>({"patient R"}));
    keys({'e', 27});
    menu_bar_table()[1].action(1);
    EXPECT_EQ(g_settings.patient.ear, 'L');
}

TEST_F(MenuTreeTest, RejectModeRelabelsTheArtifactMeter) {
    g_settings.Reject_Mode.index = 2;
    keys({'j', 27});
    menu_open(0, 20, menu_table(TABLE_ARTIFACT));
    EXPECT_EQ(g_settings.Reject_Mode.index, 0);
    const DrawnText* letter = last_exact("N");
    ASSERT_NE(letter, nullptr);
    const DrawnText* label = last_text_with("Artifact");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(letter->x - label->x, 104);
    EXPECT_NE(last_text_with("Limit"), nullptr);
}

// The meter follows the form at once: a new threshold shows as text and bar while the form is
// open, and a Reject Mode step redraws the letter with the threshold and bar it had (the status
// screen is not drawn again until the menus close).
TEST_F(MenuTreeTest, ArtifactMeterFollowsThresholdAndModeAtOnce) {
    g_settings.AD_sensitivity = 9400.0f;
    layout_screen();
    artifact_labels("Artifact", "Limit");
    artifact_meter(g_settings.limit, 0.0f);
    const Panel& p = *screen_panel(PANEL_RIGHT_COLUMN);
    auto bar = [&] {
        int best = 0;
        for (int y = p.top; y <= p.bottom; y++) {
            int n = 0;
            for (int x = p.left; x <= p.right; x++) n += get_pixel(x, y) == display_colours[2];
            best = std::max(best, n);
        }
        return best;
    };
    const int full = bar();                           // 1500 of 1505
    ASSERT_GT(full, 0);
    // The last text drawn that begins with `text` (on this 640-pixel screen the meter's value
    // field holds 7 characters, so " 3.00 mV" shows as " 3.00 m").
    auto last_index = [](const std::string& text) {
        const auto& t = drawn_texts();
        for (int i = (int)t.size() - 1; i >= 0; i--)
            if (t[(size_t)i].text.compare(0, text.size(), text) == 0) return i;
        return -1;
    };
    const int three_fifths = (int)std::lround(full * 1505.0 / 1500.0 * 3.0 / 5.0);

    drawn_texts().clear();
    edit_rows(TABLE_ARTIFACT, {{'r', "3"}});
    EXPECT_FLOAT_EQ(g_settings.limit, 3.0f);
    EXPECT_GE(last_index(" 3.00 m"), 0) << "the new threshold, in the unit of the row";
    EXPECT_NEAR(bar(), three_fifths, 1);
    for (const char* letter : {"N", "M", "R"}) {
        SCOPED_TRACE(letter);
        drawn_texts().clear();
        keys({'j', 27});
        menu_open(0, 20, menu_table(TABLE_ARTIFACT));
        int at = -1;                                  // the letter itself, drawn alone
        for (int i = 0; i < (int)drawn_texts().size(); i++)
            if (drawn_texts()[(size_t)i].text == letter) at = i;
        ASSERT_GE(at, 0) << "the mode letter";
        EXPECT_GT(last_index(" 3.00 m"), at) << "the threshold is drawn again after the letter";
        EXPECT_NEAR(bar(), three_fifths, 1) << "the bar is still there";
    }
    EXPECT_EQ(g_settings.Reject_Mode.index, 2);
}

// A Stimulus File name longer than the 42 characters of the stimulus label is refused with a
// message; the name in force stays, so no file of the cut name can ever be played instead.
TEST_F(MenuTreeTest, StimulusFileNameTooLongForTheLabelIsRefused) {
    std::snprintf(g_settings.stimulus, sizeof g_settings.stimulus, "%s", "b4.ils");
    menu_tree_reset_for_test();
    const std::string fits(42, 'f');
    edit_rows(TABLE_SIGNAL_FILE, {{'f', fits}});
    EXPECT_EQ(std::string(g_settings.stimulus), fits);
    EXPECT_EQ(count_texts("Stimulus file name too long:"), 0);
    keys({'f', CTRL_K});
    type(fits + "-real.ils");
    keys({13, 13, 27});                               // the second Enter closes the message box
    menu_open(0, 20, menu_table(TABLE_SIGNAL_FILE));
    EXPECT_EQ(std::string(g_settings.stimulus), fits);
    EXPECT_EQ(count_texts("Stimulus file name too long:"), 1);
}

TEST_F(MenuTreeTest, ResetOptiAmpSendsTheFourChoiceIndices) {
    MenuWork w{};
    w.amp_setup = [](int g, int h, int l, int n) {
        note(std::to_string(g) + std::to_string(h) + std::to_string(l) + std::to_string(n));
    };
    menu_tree_wire(w);
    keys({'a', 'r', 27});                          // gain 150 -> 200, then reset
    menu_open(0, 20, menu_table(TABLE_EP_AMP));
    EXPECT_EQ(calls(), std::vector<std::string>({"5111"}));
}

// ---- the File menu --------------------------------------------------------------------------------

TEST_F(MenuTreeTest, FileRowsFollowTheProgramsState) {
    EXPECT_FALSE(file_row_enabled(FILE_ROW_SAVE));
    EXPECT_FALSE(file_row_enabled(FILE_ROW_WRITE_LOG));
    EXPECT_FALSE(file_row_enabled(FILE_ROW_SELECT_PARAM));
    EXPECT_FALSE(file_row_enabled(FILE_ROW_WRITE_DAT));
    std::strcpy(current_data_name(), "Not Saved");
    file_rows_results_shown();
    EXPECT_TRUE(file_row_enabled(FILE_ROW_SAVE));
    EXPECT_FALSE(file_row_enabled(FILE_ROW_WRITE_LOG)) << "an unsaved recording has no log name";
    std::strcpy(current_data_name(), "AB010203.ABR");
    file_rows_results_shown();
    EXPECT_TRUE(file_row_enabled(FILE_ROW_WRITE_LOG));
    file_rows_test_started();
    EXPECT_FALSE(file_row_enabled(FILE_ROW_SAVE));
    EXPECT_FALSE(file_row_enabled(FILE_ROW_WRITE_LOG));
    file_rows_bin_loaded();
    EXPECT_TRUE(file_row_enabled(FILE_ROW_SELECT_PARAM));
    EXPECT_TRUE(file_row_enabled(FILE_ROW_WRITE_DAT));

    // Grey rows cannot be chosen: their letter does nothing.
    MenuWork w{};
    w.save_file = [] { note("save"); return 1; };
    menu_tree_wire(w);
    keys({'s', 27});
    menu_open(0, 20, menu_table(TABLE_FILE));
    EXPECT_TRUE(calls().empty());
}

TEST_F(MenuTreeTest, NewClearsTheRecordingAndStopsTheBar) {
    std::strcpy(current_data_name(), "AB010203.ABR");
    file_rows_results_shown();
    PatientRecord& p = g_settings.patient;
    std::strcpy(p.last_name, "Smith");
    std::strcpy(p.first_name, "Ann");
    std::strcpy(p.id, "42");
    std::strcpy(p.date_of_birth, "1.2.1990");
    std::strcpy(p.comment, "left ear only");
    MenuWork w{};
    w.test_entry = [] { note("test"); };
    menu_tree_wire(w);

    menu_bar_set(menu_bar_table());
    keys({'F', 'N', 'T', 'A'});                    // the Test menu would run if the bar went on
    menu_bar_run();
    EXPECT_EQ(fifo_count(), 2) << "the bar loop stops after New";
    EXPECT_FALSE(file_row_enabled(FILE_ROW_SAVE));
    EXPECT_FALSE(file_row_enabled(FILE_ROW_WRITE_LOG));
    EXPECT_STREQ(current_data_name(), "");
    for (const char* s : {p.last_name, p.first_name, p.id, p.date_of_birth, p.comment})
        EXPECT_STREQ(s, "");
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(quit_requested());
}

TEST_F(MenuTreeTest, SaveKeepsTheMenuOpenAndOtherRowsCloseIt) {
    std::strcpy(current_data_name(), "AB010203.ABR");
    file_rows_results_shown();
    file_rows_bin_loaded();
    MenuWork w{};
    w.save_file = [] { note("save"); return 1; };
    w.write_log = [] { note("log"); };
    w.write_dat = [] { note("dat"); };
    w.param_list = [] { note("param at depth " + std::to_string(menu_depth())); };
    menu_tree_wire(w);
    keys({'s', 's', 'w'});                         // the menu stays open after each save
    menu_open(0, 20, menu_table(TABLE_FILE));
    keys({'e'});
    menu_open(0, 20, menu_table(TABLE_FILE));
    keys({'d'});
    menu_open(0, 20, menu_table(TABLE_FILE));
    EXPECT_EQ(calls(), std::vector<std::string>({"save", "save", "log", "param at depth 0", "dat"}));
}

TEST_F(MenuTreeTest, EditOpensTheEditorForTheKindOfRecording) {
    MenuWork w{};
    w.is_bin_file = [](const char* n) { return (int)(std::strstr(n, ".BIN") != nullptr); };
    w.edit_bin = [](const char* n) { note(std::string("edit_bin ") + n); };
    w.bin_read = [](const char* n) { note(std::string("bin_read ") + n); };
    w.edit_abr = [](const char* n) { note(std::string("edit_abr ") + n); };
    w.open_abr = [](const char* n) { note(std::string("open_abr ") + n); };
    menu_tree_wire(w);
    const BarItem& edit = menu_bar_table()[3];
    ASSERT_STREQ(edit.label, "&Edit");
    std::strcpy(current_data_name(), "AB010203.ABR");
    EXPECT_EQ(edit.action(3), 0);
    EXPECT_TRUE(calls().empty()) << "nothing to edit before a recording is shown";
    file_rows_results_shown();
    edit.action(3);
    std::strcpy(current_data_name(), "LIST.BIN");
    edit.action(3);
    EXPECT_EQ(calls(), std::vector<std::string>({"edit_abr AB010203.ABR", "open_abr AB010203.ABR",
                                                 "edit_bin LIST.BIN", "bin_read LIST.BIN"}));
}

TEST_F(MenuTreeTest, ExitRunsTheExitStepsAndEndsEveryForm) {
    MenuWork work{};
    work.exit_program = app_exit;           // as the program wires it at start-up
    menu_tree_wire(work);
    keys({'x', 'a'});
    EXPECT_EQ(menu_open(0, 20, menu_table(TABLE_FILE)), 0);
    EXPECT_TRUE(quit_requested());
    EXPECT_EQ(fifo_count(), 1) << "no key is read after Exit";
    int w, h;
    canvas_size(&w, &h);
    EXPECT_EQ(w, 0) << "the canvas is closed";
}

// ---- the Test menu --------------------------------------------------------------------------------

TEST_F(MenuTreeTest, TestRowsWriteTheStatusFieldSetTheCavityFlagAndDeferTheirEntry) {
    struct Case {
        char key;
        const char* word;
        int cavity_before, cavity_after;
        const char* ran;
    } cases[] = {
        {'a', "ABR   ", 1, 0, "abr at depth 0"},
        {'c', "CAVITY", 0, 1, "cavity at depth 0"},
        {'t', "TONE  ", 1, 1, "tone at depth 0"},
    };
    MenuWork w{};
    w.test_entry = [] { note("abr at depth " + std::to_string(menu_depth())); };
    w.cavity_entry = [] { note("cavity at depth " + std::to_string(menu_depth())); };
    w.tone_test = [] { note("tone at depth " + std::to_string(menu_depth())); };
    for (const Case& c : cases) {
        calls().clear();
        drawn_texts().clear();
        set_cavity_mode(c.cavity_before);
        menu_tree_wire(w);
        keys({c.key});
        menu_open(0, 20, menu_table(TABLE_TEST));
        const DrawnText* t = last_text_with(c.word);
        ASSERT_NE(t, nullptr) << c.word;
        EXPECT_EQ(t->x, STATUS_FIELD_X);
        EXPECT_EQ(cavity_mode(), c.cavity_after) << c.word;
        EXPECT_EQ(calls(), std::vector<std::string>({c.ran})) << "runs once the menu has closed";

        // Not wired yet: the row still writes its word and sets the flag, and runs nothing.
        menu_tree_wire(MenuWork{});
        set_cavity_mode(c.cavity_before);
        keys({c.key});
        menu_open(0, 20, menu_table(TABLE_TEST));
        EXPECT_EQ(cavity_mode(), c.cavity_after);
        EXPECT_EQ(calls().size(), 1u);
    }
}

TEST_F(MenuTreeTest, OptionsRedrawsThePointsDisplayedWordWhenItCloses) {
    menu_bar_set(menu_bar_table());
    menu_bar_draw(nullptr);
    keys({'a', 'd', 'p', 'p', 27, 27, 27});       // ABR Options, Display, ALL -> 128 -> 256
    menu_bar_table()[2].action(2);
    EXPECT_EQ(g_settings.points_displayed.index, 2);
    const DrawnText* t = last_text_with("256");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x, POINTS_DISPLAYED_X);
    EXPECT_EQ(t->y, screen_metrics.text_offset);
    EXPECT_EQ(t->text, "256 ");
    EXPECT_EQ(t->fg, display_colours[15]);
    EXPECT_EQ(t->bg, display_colours[16]);
}

// ---- hot keys -------------------------------------------------------------------------------------

class HotkeyTest : public MenuTreeTest {
protected:
    void SetUp() override {
        MenuTreeTest::SetUp();
        hotkeys_install();
    }
};

TEST_F(HotkeyTest, F9InsideThePauseBoxDoesNotNestAndCtrlWStillActs) {
    MenuWork w{};
    w.print_screen = [] { note("print"); };
    menu_tree_wire(w);
    // F9 opens the box; the inner F9 is only a key that closes it; the next F9 pauses again.
    keys({KEY_F9, CTRL_W, KEY_F9, KEY_F9, 'x', 'q'});
    EXPECT_EQ(get_event(), 'q');
    EXPECT_EQ(count_texts("Program paused"), 2);
    EXPECT_EQ(count_texts("Press any key or mouse to continue"), 2);
    EXPECT_EQ(calls(), std::vector<std::string>({"print"})) << "^W printed inside the box";
    EXPECT_TRUE(hotkeys_enabled());
}

TEST_F(HotkeyTest, CtrlWOnlyClearsItsCodeUntilPrintingExists) {
    keys({CTRL_W, 'a'});
    EXPECT_EQ(get_event(), 'a');
    // Inside the pause box it does not close the box either.
    keys({KEY_F9, CTRL_W, 'x', 'b'});
    EXPECT_EQ(get_event(), 'b');
    EXPECT_EQ(count_texts("Program paused"), 1);
}

TEST_F(HotkeyTest, F1ShowsTheAboutBoxOnceAndF9CannotPauseInsideIt) {
    MenuWork w{};
    w.device_name = [] { return "Simulated subject (SIMULATED)"; };
    menu_tree_wire(w);
    keys({KEY_F1, KEY_F9, 'z'});
    EXPECT_EQ(get_event(), 'z');
    const char* lines[] = {"KEDRO  version 1.32, 14-Mar-10", "Kedroscope", "Varnehold",
                           "TULM version 0.59, 16-Mar-20", "Simulated subject (SIMULATED)"};
    for (const char* l : lines) EXPECT_EQ(count_texts(l), 1) << l;
    EXPECT_STREQ(io_version(), lines[3]);
    EXPECT_EQ(count_texts("Program paused"), 0);
    EXPECT_TRUE(hotkeys_enabled());
}

// The About box opened from the File menu holds F1 and F9 off just as the F1 key's box does: the
// key only closes it, and no second box opens inside it.
TEST_F(HotkeyTest, AboutRowHoldsTheHotKeysOffWhileItsBoxIsUp) {
    for (int key : {KEY_F1, KEY_F9}) {
        drawn_texts().clear();
        keys({'a', key, 27});
        EXPECT_EQ(menu_open(0, 20, menu_table(TABLE_FILE)), 0);
        EXPECT_EQ(count_texts("Kedroscope"), 1) << key;
        EXPECT_EQ(count_texts("Program paused"), 0) << key;
        EXPECT_TRUE(hotkeys_enabled()) << key;
    }
}

TEST_F(HotkeyTest, HotKeysActInsideAnOpenForm) {
    keys({KEY_F1, 'k', 's', CTRL_K});
    type("8");
    keys({13, 27});
    menu_open(0, 20, menu_table(TABLE_AVERAGING));
    EXPECT_EQ(count_texts("Kedroscope"), 1);
    EXPECT_EQ(g_settings.sweeps, 8) << "the form goes on after the About box";
}

// ---- the artifact meter ---------------------------------------------------------------------------

TEST(ArtifactMeter, ThresholdTextAndScale) {
    struct Case {
        double limit;
        const char* text;
    } cases[] = {
        // The threshold is in millivolts, as the Rejection Threshold row reads: 1500 is 1.5 V.
        {1500.0, " 1.50 V"}, {500.0, "500.00 mV"}, {0.005, " 5.00 uV"}, {20000.0, " 20.0 V"},
        {1000.0, " 1.00 V"}, {0.01, " 0.01 mV"}, {0.001, " 1.00 uV"},
    };
    for (const Case& c : cases) {
        char out[32];
        artifact_limit_text(c.limit, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.limit;
    }
    EXPECT_DOUBLE_EQ(artifact_meter_scale(1500.0, 0.0), 1505.0);
    EXPECT_DOUBLE_EQ(artifact_meter_scale(3.0, 7.0), 10.0);
}

TEST_F(MenuTreeTest, ArtifactMeterBarsFollowThresholdAndPeak) {
    g_settings.AD_sensitivity = 1000.0f;              // 1 count = 1 mV after conversion
    artifact_labels("Artifact", "Limit");
    const Panel& p = *screen_panel(PANEL_RIGHT_COLUMN);
    auto bar_length = [&](int colour) {
        int best = 0;
        for (int y = p.top; y <= p.bottom; y++) {
            int n = 0;
            for (int x = p.left; x <= p.right; x++) n += get_pixel(x, y) == colour;
            best = std::max(best, n);
        }
        return best;
    };
    artifact_meter(95.0f, 0.0f);                      // scale 100: the limit bar is 95 %
    const int width = bar_length(display_colours[2]);
    EXPECT_GT(width, 0);
    EXPECT_EQ(bar_length(display_colours[5]), 0);
    artifact_meter(45.0f, 1000.0f);                   // peak 1000 > limit: scale 1005
    EXPECT_LT(bar_length(display_colours[2]), width / 10);
    EXPECT_GT(bar_length(display_colours[5]), width);  // the peak bar spans the meter
}

}  // namespace

namespace {

// The whole program's main loop on the in-memory event source.
class MainLoopTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        settings_defaults();
        menu_tree_reset_for_test();
        hotkeys_reset_for_test();
        app_reset_for_test();
        cavity_runs = 0;
    }
    void TearDown() override {
        menu_tree_wire(MenuWork{});
        UiTest::TearDown();
        settings_defaults();
    }
    static int cavity_runs;
    static int run_app() {
        char arg0[] = "kedro";
        char* argv[] = {arg0, nullptr};
        return app_main(1, argv);
    }
};
int MainLoopTest::cavity_runs = 0;

TEST_F(MainLoopTest, CavityRunsAgainOnEveryPassAfterNewUntilAbrIsChosen) {
    MenuWork w{};
    w.cavity_entry = [] { cavity_runs++; };
    w.test_entry = [] {};                          // the ABR entry is not under test here
    menu_tree_wire(w);
    keys({'T', 'c'});                              // Cavity: its entry runs once the menu closed
    keys({'F', 'n'});                              // New: the next pass runs it again
    keys({'T', 'a'});                              // ABR ends cavity mode
    keys({'F', 'n'});                              // so this pass does not
    fifo_push_key(0x2E, 'C', 1, 0);                // ^C
    EXPECT_EQ(run_app(), 0);
    EXPECT_EQ(cavity_runs, 2);
    EXPECT_EQ(cavity_mode(), 0);
    EXPECT_EQ(fifo_count(), 0);
}

TEST_F(MainLoopTest, HotKeysAreInstalledAtStartUp) {
    keys({KEY_F1, 'k'});                           // the About box from the bar, closed by a key
    fifo_push_key(0x2E, 'C', 1, 0);
    EXPECT_EQ(run_app(), 0);
    EXPECT_NE(last_text_with("TULM version 0.59, 16-Mar-20"), nullptr);
}

}  // namespace

namespace {

TEST_F(MenuTreeTest, PrintHookServesTheFileRowAndCtrlPInTheBar) {
    menu_hooks()->print_screen = [] { note("print at depth " + std::to_string(menu_depth())); };
    menu_bar_set(menu_bar_table());
    keys({'F', 'p', 16});                          // the File row, then ^P on the bar
    menu_bar_run();
    EXPECT_EQ(calls(), std::vector<std::string>({"print at depth 0", "print at depth 0"}));
}

}  // namespace
