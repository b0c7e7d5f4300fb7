// The screen print on the in-memory screen layer: the label in the bar row of what is printed and
// gone afterwards, the file port (private, complete or untouched), the "!" port with a stand-in
// command that records what it was given, and the Printer form.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../screen/ui_fixture.h"
#include "../scope/cell_font.h"
#include "config/settings.h"
#include "print/print_screen.h"
#include "print/print_writers.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

namespace {

int noop_bar(int) { return 0; }
const BarItem kBar[] = {{"&File", noop_bar}, {"&Info", noop_bar}, {"&Options", noop_bar},
                        {"&Edit", noop_bar}, {"&Test", noop_bar}, {nullptr, nullptr}};

// The console font's cell with every glyph a solid block, so text shows in its foreground.
CanvasFont block_font() {
    CanvasFont f = cell_font();
    for (auto& g : f.glyph)
        for (int r = 0; r < f.height; r++) g[r] = 0xFF;
    return f;
}

class PrintScreenTest : public UiTest {
protected:
    void SetUp() override {
        font_ = block_font();
        canvas_set_font(&font_);
        UiTest::SetUp();
        canvas_set_font(&font_);
        settings_defaults();
        print_reset_for_test();
        menu_bar_set(kBar);
        menu_bar_draw(nullptr);
        put_pixel(100, 200, 12);          // something below the bar
        before_ = snapshot();
    }
    void TearDown() override {
        UiTest::TearDown();
        settings_defaults();
        print_reset_for_test();
    }
    static void set_port(const std::string& port) {
        std::snprintf(g_settings.Port, sizeof g_settings.Port, "%s", port.c_str());
    }
    static void set_label(const char* label) {
        std::snprintf(g_settings.Label, sizeof g_settings.Label, "%s", label);
    }
    // The palette index of an RGB pixel of a PNG read back.
    static int index_at(const Png& png, int x, int y) {
        const uint8_t* p = png.at(x, y);
        for (int i = 0; i < 16; i++)
            if (palette[i].r == p[0] && palette[i].g == p[1] && palette[i].b == p[2]) return i;
        return -1;
    }
    void expect_screen_as_before() {
        const std::vector<uint8_t> now = snapshot();
        ASSERT_EQ(now.size(), before_.size());
        int diffs = 0;
        for (size_t i = 0; i < now.size(); i++)
            if (now[i] != before_[i] && diffs++ < 5)
                ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640 << " is " << (int)now[i]
                              << ", was " << (int)before_[i];
        EXPECT_EQ(diffs, 0);
    }
    CanvasFont font_;
    std::vector<uint8_t> before_;
};

TEST_F(PrintScreenTest, PngShowsTheLabelInTheBarRowWhichIsGoneAfterwards) {
    TempDir dir;
    set_port("shot.png");
    g_settings.Type.index = PRINTER_PNG;
    set_label("Clinic");
    print_screen();
    Png png;
    ASSERT_TRUE(read_png(dir.path() + "/shot.png", &png));
    ASSERT_EQ(png.w, 640);
    ASSERT_EQ(png.h, 480);
    const int cw = screen_metrics.char_width, rh = screen_metrics.row_height;
    // The label's characters are solid blocks of colour 15 from x 4; the rest of the bar row is
    // the background colour 1 (the bar entries were cleared).
    EXPECT_EQ(index_at(png, 4, 8), 15);
    EXPECT_EQ(index_at(png, 4 + 6 * cw - 1, 8), 15);
    EXPECT_EQ(index_at(png, 4 + 7 * cw + 2, 8), 1);
    EXPECT_EQ(index_at(png, 300, 8), 1);
    // Below the bar (whose bottom line is y = row_height) the print is the screen as it was.
    for (int y = rh + 1; y < 480; y += 7)
        for (int x = 0; x < 640; x += 5)
            ASSERT_EQ(index_at(png, x, y), before_[(size_t)y * 640 + x]) << x << "," << y;
    EXPECT_EQ(index_at(png, 100, 200), 12);
    // On the screen the label is gone and the bar is back.
    expect_screen_as_before();
}

TEST_F(PrintScreenTest, EmptyLabelLeavesTheBarRowAsItWas) {
    TempDir dir;
    set_port("shot.png");
    g_settings.Type.index = PRINTER_PNG;
    set_label("");
    print_screen();
    Png png;
    ASSERT_TRUE(read_png(dir.path() + "/shot.png", &png));
    for (int y = 0; y < screen_metrics.row_height; y++)
        for (int x = 0; x < 640; x++)
            ASSERT_EQ(index_at(png, x, y), before_[(size_t)y * 640 + x]) << x << "," << y;
}

// A patient's screen is readable by its owner only, whatever the process's umask allows.
TEST_F(PrintScreenTest, FilePortIsWrittenPrivateAndReplacesAnOlderPrint) {
    TempDir dir;
    dir.write("screen.ps", "older print");
    ::chmod((dir.path() + "/screen.ps").c_str(), 0644);
    set_port("screen.ps");
    print_screen();
    const std::string s = read_file(dir.path() + "/screen.ps");
    EXPECT_EQ(s.rfind("%!PS-Adobe-2.0 EPSF-2.0\n", 0), 0u);
    EXPECT_NE(s.find("false 3 colorimage"), std::string::npos);   // colour is the default type
    struct stat st;
    ASSERT_EQ(::stat((dir.path() + "/screen.ps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PrintScreenTest, PortThatCannotBeCreatedWritesNothingAndStillRedrawsTheBar) {
    TempDir dir;
    struct Case {
        const char* port;
    };
    ::mkdir((dir.path() + "/folder").c_str(), 0700);
    const Case cases[] = {{"missing/screen.ps"}, {"folder"}};
    for (const Case& c : cases) {
        set_port(c.port);
        fill_box(0, 0, menu_bar_x(5) - 1, screen_metrics.row_height - 1, 4);   // a spoilt bar
        print_screen();
        expect_screen_as_before();
    }
    EXPECT_FALSE(file_exists(dir.path() + "/missing"));
    struct stat st;
    ASSERT_EQ(::stat((dir.path() + "/folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The stand-in command records its arguments, the temporary file's mode and its first line.
class PrintCommandTest : public PrintScreenTest {
protected:
    void SetUp() override {
        PrintScreenTest::SetUp();
        const char* t = std::getenv("TMPDIR");
        had_tmpdir_ = t != nullptr;
        if (t) old_tmpdir_ = t;
    }
    void TearDown() override {
        if (had_tmpdir_) ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else ::unsetenv("TMPDIR");
        PrintScreenTest::TearDown();
    }
    static std::string recorder(const TempDir& dir) {
        return dir.write("rec.sh",
                         "out=\"$(dirname \"$0\")/rec.txt\"\n"
                         "echo \"$#\" > \"$out\"\n"
                         "for a in \"$@\"; do echo \"$a\" >> \"$out\"; done\n"
                         "stat -c %a \"$1\" >> \"$out\"\n"
                         "head -n 1 \"$1\" >> \"$out\"\n"
                         "echo to-standard-output\n");
    }
    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
};

TEST_F(PrintCommandTest, CommandGetsThePrivateTemporaryFileWhichIsGoneAfterwards) {
    TempDir dir;
    // A temporary folder whose name the shell would split and unquote if it were not quoted.
    const std::string tmp = dir.path() + "/it's a $(touch pwned) folder";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string script = recorder(dir);
    set_port("lpr -P ignored ! sh '" + script + "'");
    set_label("Clinic");
    print_screen();
    const std::vector<std::string> rec = [&] {
        std::vector<std::string> l;
        std::string s = read_file(dir.path() + "/rec.txt"), cur;
        for (char ch : s) {
            if (ch == '\n') { l.push_back(cur); cur.clear(); }
            else cur += ch;
        }
        return l;
    }();
    ASSERT_EQ(rec.size(), 4u) << read_file(dir.path() + "/rec.txt");
    EXPECT_EQ(rec[0], "1");
    EXPECT_EQ(rec[1].rfind(tmp + "/kedro-print-", 0), 0u) << rec[1];
    EXPECT_EQ(rec[2], "600");
    EXPECT_EQ(rec[3], "%!PS-Adobe-2.0 EPSF-2.0");
    EXPECT_FALSE(file_exists(rec[1]));
    EXPECT_FALSE(file_exists(dir.path() + "/pwned"));
    EXPECT_FALSE(file_exists("pwned"));
    expect_screen_as_before();
}

TEST(PrintCommandLine, TextAfterTheFirstBangAndTheQuotedName) {
    struct Case {
        const char* port;
        const char* file;
        int rc;
        const char* line;
    };
    const Case cases[] = {
        {"lpr!lp -d x", "/tmp/kedro-print-ab", 0, "lp -d x '/tmp/kedro-print-ab' > /dev/null"},
        {"!cat", "/t/f", 0, "cat '/t/f' > /dev/null"},
        {"a!b!c", "/t/f", 0, "b!c '/t/f' > /dev/null"},
        {"!x", "/t/it's", 0, "x '/t/it'\\''s' > /dev/null"},
        {"screen.ps", "/t/f", -1, ""},
    };
    for (const Case& c : cases) {
        char out[256] = "unchanged";
        EXPECT_EQ(print_command_line(c.port, c.file, out, sizeof out), c.rc) << c.port;
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.line);
        }
    }
    char small[16];
    EXPECT_EQ(print_command_line("!cat", "/a/long/temporary/name", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

// A batch prints every recording: a file port gets a number per recording, so no print replaces
// the one before it.
TEST(PrintBatchPort, EachRecordingGetsItsOwnFile) {
    struct Case {
        const char* port;
        int index;
        const char* want;
    };
    const Case cases[] = {
        {"screen.eps", 1, "screen-001.eps"},
        {"shots/abr.png", 12, "shots/abr-012.png"},
        {"out", 3, "out-003"},
        {"dir.v2/out", 3, "dir.v2/out-003"},      // a dot in a folder is no extension
        {".hidden", 4, ".hidden-004"},
        {"!lpr -P ward", 5, "!lpr -P ward"},      // commands get a temporary file each anyway
    };
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(print_batch_port(c.port, c.index, out, sizeof out), 0) << c.port;
        EXPECT_STREQ(out, c.want);
    }
    char small[8];
    EXPECT_EQ(print_batch_port("screen.eps", 1, small, sizeof small), -1);
}

TEST_F(PrintScreenTest, PrinterFormShowsTheSettingsAndStepsTheTypeToPng) {
    keys({'T', 27});
    printer_setup(24, 4 * screen_metrics.row_height);
    EXPECT_EQ(g_settings.Type.index, PRINTER_PNG);
    EXPECT_NE(last_text_with("Printer Port : screen.ps"), nullptr);
    EXPECT_NE(last_text_with("Printer Type = PNG"), nullptr);
    EXPECT_NE(last_text_with("Orientation = Portrait"), nullptr);
}

TEST_F(PrintScreenTest, PrintTitleIsKeptTo79Characters) {
    EXPECT_STREQ(print_title(), "");
    set_print_title(std::string(100, 'K').c_str());
    EXPECT_EQ(std::string(print_title()), std::string(79, 'K'));
}

}  // namespace
