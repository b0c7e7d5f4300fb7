// kedrotool render: the review screen of ABR, CAL and BIN files drawn headless into a PNG of the
// size -r gives, with the display settings in force; files without a review screen, bad
// arguments, a missing font and unwritable outputs exit non-zero and leave no picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "config/settings.h"
#include "screen/canvas.h"
#include "support/png_read.h"
#include "tool/tool_run.h"

namespace {

using namespace tool_test;

// Pixels of palette colour `index` inside the waveform panel's part of the screen (its left three
// quarters below the stimulus panels): their count and vertical spread.
struct Ink {
    int count = 0;
    int top = 1 << 30, bottom = -1;
    double mean_y = 0;
};

Ink ink(const Png& p, int index) {
    const PaletteEntry c = palette[index];
    Ink k;
    for (int y = p.h / 4; y < p.h * 93 / 100; y++)
        for (int x = p.w / 20; x < p.w * 3 / 4; x++) {
            const uint8_t* px = p.at(x, y);
            if (px[0] != c.r || px[1] != c.g || px[2] != c.b) continue;
            k.count++;
            k.mean_y += y;
            k.top = std::min(k.top, y);
            k.bottom = std::max(k.bottom, y);
        }
    if (k.count) k.mean_y /= k.count;
    return k;
}

// A recording of the simulated subject: 40 set pairs at 60 dB nHL averaged into rec.ABR.
void make_recording(const fs::path& dir) {
    abr_e2e::write_ini(dir, {});
    ASSERT_EQ(run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "60", "--sweeps", "1600", "-o", "rec.swp"}).status, 0);
    const ToolRun r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "--set", "Wt_Av=0", "-o", "rec.ABR"});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(KedrotoolRender, AnAbrFileIsDrawnAtTheSizeAskedWithTheDisplaySettings) {
    const fs::path dir = e2e_dir();
    make_recording(dir);
    ASSERT_FALSE(HasFailure());
    const ToolRun r = run_tool(dir, {"render", "rec.ABR", "-i", "kedro.ini", "-r", "800", "-o", "rec.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Png p;
    ASSERT_TRUE(read_png(dir / "rec.png", &p));
    EXPECT_EQ(p.w, 800);
    EXPECT_EQ(p.h, 600);
    // Channel B's sub-averages in their colours, B1 above B2 as the trace table places them.
    const Ink b1 = ink(p, display_colours[35]), b2 = ink(p, display_colours[36]);
    EXPECT_GT(b1.count, 500);
    EXPECT_GT(b2.count, 500);
    EXPECT_LT(b1.mean_y, b2.mean_y);

    // Ten times the amplitude range draws the same waves a tenth as tall.
    ASSERT_EQ(run_tool(dir, {"render", "rec.ABR", "-i", "kedro.ini", "--set", "Yrange=2e-5", "-r", "800",
                             "-o", "flat.png"}).status, 0);
    Png f;
    ASSERT_TRUE(read_png(dir / "flat.png", &f));
    const Ink flat = ink(f, display_colours[36]);
    EXPECT_LT(flat.bottom - flat.top, (b2.bottom - b2.top) / 3)
        << "spread at 2e-6: " << b2.bottom - b2.top << ", at 2e-5: " << flat.bottom - flat.top;

    // Without -r the screen is 1024 x 768.
    ASSERT_EQ(run_tool(dir, {"render", "rec.ABR", "-i", "kedro.ini", "-o", "big.png"}).status, 0);
    Png big;
    ASSERT_TRUE(read_png(dir / "big.png", &big));
    EXPECT_EQ(big.w, 1024);
    EXPECT_EQ(big.h, 768);
}

TEST(KedrotoolRender, CalAndBinFilesAreDrawnTooAndOtherKindsAreRefused) {
    const fs::path dir = e2e_dir();
    settings_defaults();
    const int n = 256;
    std::vector<float> wave(n);
    for (int i = 0; i < n; i++) wave[size_t(i)] = 4000.0f * float(i % 32 < 2);
    const float* waves[1] = {wave.data()};
    ASSERT_EQ(cal_write_file((dir / "one.CAL").c_str(), waves, 1, CalWriteInfo{32000, n, 20, "click"}, true), 0);
    {
        // A BIN file of two entries of 256 points, written where a list run writes it.
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        bin_reset_for_test();
        BinHeader h = bin_header_for_run(32000, n, 0, 2, "list.lst");
        ASSERT_EQ(bin_open(h), 0);
        for (int k = 1; k <= 2; k++) {
            BinEntry e{};
            e.level[0] = 50.0f + 10 * k;
            e.sweeps_wanted = 100;
            e.param_number = int16_t(k);
            e.sweeps_averaged = 200.0f;
            std::vector<float> w(n);
            for (int i = 0; i < n; i++) w[size_t(i)] = 4.0e4f * float(k) * float(i % 64 < 32 ? 1 : -1);
            ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
        }
        ASSERT_EQ(bin_close(h), 0);
        ASSERT_EQ(chdir(here), 0);
    }
    std::ofstream(dir / "notes.txt") << "not a recording\n";
    abr_e2e::write_ini(dir, {});
    ASSERT_EQ(run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "60", "--sweeps", "40", "-o", "s.swp"}).status, 0);

    struct Case { std::vector<std::string> args; int status; const char* says; };
    const Case cases[] = {
        {{"one.CAL", "-o", "cal.png"}, 0, ""},
        {{"out.bin", "-o", "bin.png"}, 0, ""},
        {{"out.bin", "--entry", "2", "-o", "bin2.png"}, 0, ""},
        {{"out.bin", "--entry", "3", "-o", "none.png"}, 2, "2 entries"},
        {{"s.swp", "-o", "none.png"}, 1, "no review screen"},
        {{"notes.txt", "-o", "none.png"}, 1, "notes.txt"},
        {{"absent.ABR", "-o", "none.png"}, 1, "absent.ABR"},
        {{"one.CAL", "-r", "600", "-o", "none.png"}, 2, "-r"},
        {{"one.CAL", "--entry", "0", "-o", "none.png"}, 2, "--entry"},
        {{"one.CAL"}, 2, "-o"},
        {{"one.CAL", "-o", "no/such/dir/none.png"}, 1, "no/such/dir/none.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "none.png"));
    for (const char* name : {"cal.png", "bin.png", "bin2.png"}) {
        Png p;
        ASSERT_TRUE(read_png(dir / name, &p)) << name;
        EXPECT_EQ(p.w, 1024) << name;
    }
    // The entries' square waves are drawn (the four traces of an entry lie over each other, A1
    // on top), the second twice as tall as the first.
    Png e1, e2;
    ASSERT_TRUE(read_png(dir / "bin.png", &e1));
    ASSERT_TRUE(read_png(dir / "bin2.png", &e2));
    const Ink w1 = ink(e1, display_colours[33]), w2 = ink(e2, display_colours[33]);
    EXPECT_GT(w1.count, 300);
    EXPECT_GT(w2.bottom - w2.top, (w1.bottom - w1.top) * 3 / 2)
        << "entry 1 spread " << w1.bottom - w1.top << ", entry 2 " << w2.bottom - w2.top;
    // The CAL file's probe response is drawn in the calibration colour.
    Png cal;
    ASSERT_TRUE(read_png(dir / "cal.png", &cal));
    int lit = 0;
    const PaletteEntry c = palette[display_colours[22]];
    for (int y = 0; y < cal.h; y++)
        for (int x = 0; x < cal.w; x++) {
            const uint8_t* px = cal.at(x, y);
            lit += px[0] == c.r && px[1] == c.g && px[2] == c.b;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(leftover_temporaries(dir), std::vector<std::string>{});
}

TEST(KedrotoolRender, AMissingFontIsNamed) {
    const fs::path dir = e2e_dir();
    make_recording(dir);
    ASSERT_FALSE(HasFailure());
    setenv("KEDRO_FONT", (dir / "no-such-font.psf").c_str(), 1);
    const ToolRun r = run_tool(dir, {"render", "rec.ABR", "-o", "rec.png"});
    unsetenv("KEDRO_FONT");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no-such-font.psf"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "rec.png"));
}

}  // namespace
