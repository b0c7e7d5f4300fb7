// The Open File form and its list, headless on files the tests make: name normalising, the list
// window and its keys and clicks, the list position kept for the same pattern, the preview lines
// of each file type, the loader deferred by type, and the file dialog run as a program of its own
// (a stand-in zenity on the PATH, and none).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../files/sweep_fixture.h"
#include "../review/review_fixture.h"
#include "app/file_chooser.h"
#include "app/menu_tree.h"
#include "calib/bin_file.h"

namespace {

using review_test::AbrSpec;
using review_test::write_abr;

// One recorded loader call: which of the four loaders wired in SetUp ran ("ABR", "BIN", "CAL" or
// "SWP") and the path it was given.
struct Loaded {
    std::string kind, path;
};
// The lambdas wired in SetUp capture nothing, so they reach this list through a function-local
// static; SetUp empties it before each test.
std::vector<Loaded>& loaded() {
    static std::vector<Loaded> l;
    return l;
}

class ChooserTest : public review_test::ReviewScreenTest {
protected:
    // The base fixture is set up first; then the chooser's state is cleared so a list position
    // kept from an earlier test cannot leak in, and each loader is replaced by a recorder so that
    // accepting a file only notes it.
    void SetUp() override {
        ReviewScreenTest::SetUp();
        chooser_reset_for_test();
        menu_tree_reset_for_test();
        loaded().clear();
        MenuWork w{};
        w.open_abr = [](const char* p) { loaded().push_back({"ABR", p}); };
        w.bin_read = [](const char* p) { loaded().push_back({"BIN", p}); };
        w.open_cal = [](const char* p) { loaded().push_back({"CAL", p}); };
        w.open_swp = [](const char* p) { loaded().push_back({"SWP", p}); };
        menu_tree_wire(w);
    }
    // Teardown runs in the reverse order of SetUp: the recorders are unwired and the chooser is
    // cleared before the base fixture goes.
    void TearDown() override {
        menu_tree_wire(MenuWork{});
        chooser_reset_for_test();
        ReviewScreenTest::TearDown();
    }
    // Writes straight into the chooser's name buffer with 4096 given as its size; a longer string
    // is cut by snprintf.
    void set_field(const std::string& s) {
        std::snprintf(chooser_name_field(), 4096, "%s", s.c_str());
    }
    // n empty files named like "f07.abr" (the odd ones in capitals: "F07.ABR") in dir_.
    void make_files(int n) {
        // Even i gives lower case and odd i gives capitals: i = 6 makes "f06.abr" and i = 7 makes
        // "F07.ABR". Each file holds one "x", so no file is empty.
        for (int i = 0; i < n; i++) {
            char name[16];
            std::snprintf(name, sizeof name, i % 2 ? "F%02d.ABR" : "f%02d.abr", i);
            std::ofstream(dir_.path() + "/" + name) << "x";
        }
    }
    // Rebuilds the name make_files gave file i, as a full path, so accepted names can be compared:
    // nth(18) is dir_ + "/f18.abr".
    std::string nth(int i) const {
        char name[16];
        std::snprintf(name, sizeof name, i % 2 ? "F%02d.ABR" : "f%02d.abr", i);
        return dir_.path() + "/" + name;
    }
    // Where a click lands on list row r (0 = the first visible name).
    static int row_y(int r) {
        // The list's first row starts six screen rows down and each list row is text_offset high;
        // adding half a row puts the click in the middle of row r rather than on its edge.
        return 6 * screen_metrics.row_height + screen_metrics.text_offset * r +
               screen_metrics.text_offset / 2;
    }
    // Three character widths right of the x where menu bar item 2 starts, which lands on the names
    // in the list.
    static int list_x() { return menu_bar_x(2) + 3 * screen_metrics.char_width; }
};

// The extension after the last dot of the last path component is cut to three characters. A dot in
// a directory name or a leading dot does not count as one. The prefix is everything up to and
// including the last '/', and is empty when there is none.
TEST(ChooserNames, NormalisingCutsLongExtensionsAndTakesTheDirectory) {
    struct Case { const char* typed; const char* name; const char* prefix; };
    const Case cases[] = {
        {"/data/ab123.ABRX", "/data/ab123.ABR", "/data/"},
        {"/data/ab123.ABR", "/data/ab123.ABR", "/data/"},
        {"/data/x.y/ab123", "/data/x.y/ab123", "/data/x.y/"},       // a dot in a directory
        {"rec.abcdef", "rec.abc", ""},
        {"/data/.hidden", "/data/.hidden", "/data/"},               // no extension
        {"*.ABR", "*.ABR", ""},
        {"/data/*.ABR", "/data/*.ABR", "/data/"},
    };
    for (const Case& c : cases) {
        char name[4096], prefix[4096];
        std::snprintf(name, sizeof name, "%s", c.typed);
        normalise_name(name, prefix, sizeof prefix);
        EXPECT_STREQ(name, c.name) << c.typed;
        EXPECT_STREQ(prefix, c.prefix) << c.typed;
    }
}

TEST_F(ChooserTest, TypedNameThenFileTypeGivesThePrefixAndThePattern) {
    // N edits the name row: ^K empties it, the new name is typed, Enter accepts; T steps the
    // type ABR -> BIN -> CAL -> SWP; Esc closes the form.
    keys({'N', 11});
    type("/data/ab123.ABRX");
    keys({13});
    keys({'T', 'T', 'T', 27});
    // Esc makes the form return 0 while keeping what was set: the directory of the typed name
    // becomes the prefix, and the field becomes that prefix plus "*." plus the type, here SWP
    // after three steps.
    EXPECT_EQ(open_file_form(), 0);
    EXPECT_STREQ(chooser_prefix(), "/data/");
    EXPECT_EQ(chooser_type(), CHOOSER_SWP);
    EXPECT_STREQ(chooser_name_field(), "/data/*.SWP");
}

TEST_F(ChooserTest, TwentyFilesScrollWithTheKeysAndLowerCaseNamesMatch) {
    make_files(20);
    set_field(dir_.path() + "/*.ABR");
    // Twenty matches with fifteen visible rows: Ctrl-End selects 19, so the visible window becomes
    // 5..20, with end exclusive.
    keys({KEY_CTRL_END, 27});
    EXPECT_EQ(open_file(false), 0);
    ChooserList l = chooser_list();
    EXPECT_EQ(l.count, 20);                  // "*.ABR" finds "f00.abr" as well as "F01.ABR"
    EXPECT_EQ(l.first, 5);
    EXPECT_EQ(l.end, 20);
    EXPECT_EQ(l.selected, 19);
    EXPECT_NE(last_text_with("F19.ABR"), nullptr);

    // The reset puts the list back at its top; without it the kept position would carry into the
    // next open.
    chooser_reset_for_test();
    set_field(dir_.path() + "/*.ABR");
    // Fifteen Downs from row 0 select 15, one past the last visible row 14, so the window scrolls
    // by exactly one: first 1, end 16.
    std::vector<int> down(15, KEY_DOWN);
    down.push_back(27);
    keys(down);
    open_file(false);
    l = chooser_list();
    EXPECT_EQ(l.first, 1);
    EXPECT_EQ(l.end, 16);
    EXPECT_EQ(l.selected, 15);

    struct Case { std::vector<int> k; int first, end, selected; };
    // PgDn first goes to the last visible row (14) and only then pages (19, window 5..20); PgUp
    // does the same upward. Home and End stay inside the visible page, and Up at row 0 stays at 0.
    const Case cases[] = {
        {{KEY_PGDN}, 0, 15, 14},
        {{KEY_PGDN, KEY_PGDN}, 5, 20, 19},
        {{KEY_CTRL_END, KEY_PGUP}, 5, 20, 5},
        {{KEY_CTRL_END, KEY_PGUP, KEY_PGUP}, 0, 15, 0},
        {{KEY_CTRL_END, KEY_HOME}, 5, 20, 5},
        {{KEY_END}, 0, 15, 14},
        {{KEY_CTRL_END, KEY_CTRL_HOME}, 0, 15, 0},
        {{KEY_CTRL_END, KEY_HOME, KEY_UP}, 4, 19, 4},
        {{KEY_UP}, 0, 15, 0},
        {{KEY_DOWN, KEY_DOWN, KEY_UP}, 0, 15, 1},
    };
    for (const Case& c : cases) {
        chooser_reset_for_test();
        set_field(dir_.path() + "/*.ABR");
        keys(c.k);
        keys({27});
        open_file(false);
        l = chooser_list();
        EXPECT_EQ(l.first, c.first) << c.k.size() << " keys from " << c.k[0];
        EXPECT_EQ(l.end, c.end) << c.k.size() << " keys from " << c.k[0];
        EXPECT_EQ(l.selected, c.selected) << c.k.size() << " keys from " << c.k[0];
    }
}

TEST_F(ChooserTest, ReopeningKeepsThePlaceUntilThePatternChanges) {
    make_files(20);
    set_field(dir_.path() + "/*.ABR");
    // Ctrl-End then Up selects 18; Esc leaves it. The second open, with the same pattern, starts
    // there, so Enter accepts f18.abr.
    keys({KEY_CTRL_END, KEY_UP, 27});
    open_file(false);
    keys({13});
    EXPECT_EQ(open_file(false), CHOOSER_ACCEPTED);
    EXPECT_EQ(std::string(chooser_name_field()), nth(18));
    // The name field now holds that file: a pattern of its own, the list starts at its top.
    set_field(dir_.path() + "/f*.abr");
    keys({13});
    EXPECT_EQ(open_file(false), CHOOSER_ACCEPTED);
    EXPECT_EQ(std::string(chooser_name_field()), nth(0));
}

TEST_F(ChooserTest, ClicksSelectThenAcceptAndBelowTheLastNameDoNothing) {
    make_files(3);
    set_field(dir_.path() + "/*.abr");
    // The first click only selects; a click below the third and last name is ignored, so the
    // selection stays 1 and the field keeps the pattern.
    click(list_x(), row_y(1));               // selects the second name
    click(list_x(), row_y(5));               // below the last name: nothing
    keys({27});
    EXPECT_EQ(open_file(false), 0);
    EXPECT_EQ(chooser_list().selected, 1);
    EXPECT_EQ(std::string(chooser_name_field()), dir_.path() + "/*.abr");

    // A click on the row that is already selected accepts it, like Enter.
    click(list_x(), row_y(1));               // the selected name again: accepted
    EXPECT_EQ(open_file(false), CHOOSER_ACCEPTED);
    EXPECT_EQ(std::string(chooser_name_field()), nth(1));

    set_field(dir_.path() + "/*.abr");
    // This point lies outside the list panel, so the list closes without accepting and the field
    // keeps the pattern.
    click(600, 470);                          // outside the list: it closes
    EXPECT_EQ(open_file(false), 0);
}

TEST_F(ChooserTest, NoMatchAndTabAskForTheNameRow) {
    // No file matches, so the warning is drawn and the caller is sent back to the name row; the
    // queued space follows the warning.
    set_field(dir_.path() + "/*.XYZ");
    keys({' '});
    EXPECT_EQ(open_file(false), CHOOSER_EDIT_NAME);
    EXPECT_NE(last_text_with("Warning, File not found!"), nullptr);
    make_files(1);
    set_field(dir_.path() + "/*.abr");
    // With a match present, Tab also asks for the name row, and the panel pushed for the list must
    // be popped again on that path.
    keys({9});
    EXPECT_EQ(open_file(false), CHOOSER_EDIT_NAME);
    // The list panel is gone again: nothing pushed stays on the window stack.
    EXPECT_EQ(window_depth(), 0);
}

TEST_F(ChooserTest, LongNamesAreShownCutAndAcceptedWhole) {
    // The name is longer than CHOOSER_SHOWN_CHARS: the row shows only that many characters, but
    // accepting returns the full path.
    const std::string longname = "subject-0042-left-ear-60dB-clicks.abr";
    std::ofstream(dir_.path() + "/" + longname) << "x";
    set_field(dir_.path() + "/*.ABR");
    keys({13});
    EXPECT_EQ(open_file(false), CHOOSER_ACCEPTED);
    EXPECT_EQ(std::string(chooser_name_field()), dir_.path() + "/" + longname);
    const DrawnText* shown = last_text_with("subject-0042");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, longname.substr(0, CHOOSER_SHOWN_CHARS));
}

TEST_F(ChooserTest, PreviewLinesOfEachFileType) {
    // These files are written under relative names, and the cases below look them up by the same
    // names.
    AbrSpec a;
    a.last_name = "Smith";
    a.first_name = "Ann";
    write_abr("rec.abr", a);
    write_abr("cal.cal", a);
    std::ofstream("foreign.abr") << "just some text, not a recording\n";
    std::ofstream("foreign.bin") << "just some text\n";
    std::ofstream("foreign.swp") << "just some text\n";

    // Builds a real BIN file with one appended entry of four 64-point waves; the out.bin case
    // below expects its patient lines.
    bin_reset_for_test();
    BinHeader h = bin_header_for_run(32000, 64, 1, 1, "bursts.lst");
    std::snprintf(h.patient.last_name, sizeof h.patient.last_name, "Binner");
    std::snprintf(h.patient.first_name, sizeof h.patient.first_name, "Bo");
    h.patient.ear = 'L';
    std::snprintf(h.patient.id, sizeof h.patient.id, "B7");
    ASSERT_EQ(bin_open(h), 0);
    BinEntry e{};
    std::vector<float> w(64, 1.0f);
    ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
    ASSERT_EQ(bin_close(h), 0);

    // The SWP preview checks the 128 length and 20 sweeps per set given here.
    SwpHeader sh = sweep_test::record_header(128, 20, 3);
    ASSERT_TRUE(sweep_test::record_sets("rec.swp", sh, 0, 1));

    struct Case { const char* path; int type; std::vector<std::string> lines; };
    const Case cases[] = {
        {"rec.abr", CHOOSER_ABR, {"Last Name : Smith", "First Name: Ann", "Ear: R, ID: ID42", "Comment: "}},
        {"cal.cal", CHOOSER_CAL, {"Last Name : Smith", "First Name: Ann", "Ear: R, ID: ID42", "Comment: "}},
        {"foreign.abr", CHOOSER_ABR, {"Not a valid ABR file."}},
        {"missing.abr", CHOOSER_ABR, {"Can't open the file."}},
        {"out.bin", CHOOSER_BIN, {"Last Name : Binner", "First Name: Bo", "Ear: L, ID: B7", "Comment: "}},
        {"foreign.bin", CHOOSER_BIN, {"Not a valid BIN file."}},
        {"missing.bin", CHOOSER_BIN, {"Can't open the file."}},
        {"rec.swp", CHOOSER_SWP, {"SW6 record file.", "Level: 42.5 dB", "SP at ", "Len: 128, Swp/set: 20",
                                   "Rate: 48000 Hz"}},
        {"foreign.swp", CHOOSER_SWP, {"Not a valid SWP file."}},
        {"missing.swp", CHOOSER_SWP, {"Can't open the file."}},
    };
    for (const Case& c : cases) {
        char lines[CHOOSER_PREVIEW_LINES][CHOOSER_PREVIEW_CHARS + 1];
        chooser_preview_lines(c.path, c.type, lines);
        // Every preview line is padded with spaces to exactly CHOOSER_PREVIEW_CHARS. Only the
        // start of each expected line is compared, and lines past the expected ones must be all
        // blanks.
        for (size_t i = 0; i < CHOOSER_PREVIEW_LINES; i++) {
            EXPECT_EQ(std::strlen(lines[i]), size_t(CHOOSER_PREVIEW_CHARS)) << c.path;
            if (i < c.lines.size())
                EXPECT_EQ(std::string(lines[i]).rfind(c.lines[i], 0), 0u) << c.path << ": " << lines[i];
            else
                EXPECT_EQ(std::string(lines[i]), std::string(CHOOSER_PREVIEW_CHARS, ' ')) << c.path;
        }
    }
}

TEST_F(ChooserTest, ThePreviewAppearsWhenTheOperatorRests) {
    AbrSpec a;
    a.last_name = "Resting";
    write_abr("a.abr", a);
    set_field("*.ABR");
    // No key follows: after the pause the preview is shown, then the window closes.
    EXPECT_EQ(open_file(true), 0);
    const DrawnText* t = last_text_with("Last Name : Resting");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->y, 6 * screen_metrics.row_height + screen_metrics.text_offset);
    EXPECT_EQ(window_depth(), 0);
}

TEST_F(ChooserTest, AcceptingFromTheFormRunsTheLoaderOfTheType) {
    for (const char* f : {"a.abr", "b.bin", "c.cal", "d.swp"}) std::ofstream(f) << "x";
    struct Case { int steps; const char* kind; const char* file; };
    const Case cases[] = {{0, "ABR", "a.abr"}, {1, "BIN", "b.bin"}, {2, "CAL", "c.cal"}, {3, "SWP", "d.swp"}};
    // Each T steps the type once from ABR. 'O' opens the list and Enter accepts its first name, so
    // exactly one loader, the one for that type, gets the bare file name.
    for (const Case& c : cases) {
        chooser_reset_for_test();
        loaded().clear();
        for (int i = 0; i < c.steps; i++) keys({'T'});
        keys({'O', 13});                     // the list, Enter on its first name
        EXPECT_EQ(open_file_form(), 0);
        ASSERT_EQ(loaded().size(), 1u) << c.kind;
        EXPECT_EQ(loaded()[0].kind, c.kind);
        EXPECT_EQ(loaded()[0].path, c.file);
        EXPECT_STREQ(chooser_name_field(), c.file);
    }
    // Without a form nothing is loaded: the name is left for the caller.
    chooser_reset_for_test();
    loaded().clear();
    set_field("*.CAL");
    keys({13});
    EXPECT_EQ(open_file(false), CHOOSER_ACCEPTED);
    EXPECT_TRUE(loaded().empty());
    EXPECT_STREQ(chooser_name_field(), "c.cal");
}

// ---- the file dialog --------------------------------------------------------------------------

class BrowseTest : public ChooserTest {
protected:
    void SetUp() override {
        ChooserTest::SetUp();
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        bin_ = dir_.path() + "/bin";
        mkdir(bin_.c_str(), 0700);
        setenv("PATH", bin_.c_str(), 1);
    }
    // PATH is restored before the base teardown so no later test runs with the private directory.
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        ChooserTest::TearDown();
    }
    // A stand-in zenity that records its arguments and prints `output`.
    void stand_in(const std::string& output) {
        const std::string path = bin_ + "/zenity";
        std::ofstream f(path);
        // The script writes each argument on its own line to args.txt. Because output sits inside
        // single quotes, printf itself turns the backslash escapes the tests pass, such as \r\n,
        // into real characters.
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << dir_.path() << "/args.txt\n"
          << "printf '" << output << "'\n";
        f.close();
        chmod(path.c_str(), 0700);
    }
    // Reads args.txt whole, newlines included, so the exact argument list can be compared.
    std::string args() const {
        std::ifstream f(dir_.path() + "/args.txt");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string old_path_, bin_;
};

TEST_F(BrowseTest, TheDialogsFirstLineBecomesTheName) {
    // The output begins with a line ending in CR LF; the field must get only the text before the
    // CR, with the space inside the path kept.
    stand_in("/data/picked file.abr\\r\\nsecond line\\n");
    set_field("*.ABR");
    EXPECT_EQ(browse_file(), 0);
    EXPECT_STREQ(chooser_name_field(), "/data/picked file.abr");
    // One argument each, as a program without a shell gets them.
    EXPECT_EQ(args(), "--file-selection\n--title=Select Data File\n");
}

TEST_F(BrowseTest, ACancelledDialogLeavesTheNameAndLongPathsAreCut) {
    // An empty reply counts as a cancel: the field keeps its pattern.
    stand_in("");
    set_field("/data/*.ABR");
    browse_file();
    EXPECT_STREQ(chooser_name_field(), "/data/*.ABR");
    // The chosen path is longer than the field, so it is cut to CHOOSER_NAME_CHARS.
    const std::string longpath = "/" + std::string(200, 'd') + "/x.abr";
    stand_in(longpath + "\\n");
    browse_file();
    EXPECT_EQ(std::string(chooser_name_field()), longpath.substr(0, CHOOSER_NAME_CHARS));
}

TEST_F(BrowseTest, WithoutZenityTheOperatorIsToldWhichPackage) {
    // The private bin directory holds no zenity here, so browsing reports the missing package,
    // returns 0 and leaves the field unchanged.
    set_field("/data/*.ABR");
    keys({' '});
    EXPECT_EQ(browse_file(), 0);
    EXPECT_NE(last_text_with("Debian package \"zenity\""), nullptr);
    EXPECT_STREQ(chooser_name_field(), "/data/*.ABR");
}

}  // namespace
