// End-to-end: the artifact meter follows the Artifact Rejection form at once. The real program,
// headless, changes the Rejection Threshold and steps the Reject Mode through all three letters;
// the text log shows what the meter wrote after each change and screen shots show its bar.
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kedro_run.h"
#include "support/png_read.h"
#include "screen/canvas.h"

namespace {

namespace fs = std::filesystem;

const char* kScript = R"(until Limit
key O
until EP Amp Options...
key R
until Reject Mode =
shot before.png
key R
key Ctrl+K
type 3
key Enter
until Rejection Threshold (mV) : 3
shot threshold.png
key J
until Reject Mode = NONE
shot none.png
key J
until Reject Mode = MEAN
shot mean.png
key J
until Reject Mode = RAW
shot raw.png
key Esc
key Esc
key Ctrl+C
)";

using Shot = Png;

// The longest horizontal run of palette colour `colour` right of x0 and below y0: a bar's length.
int longest_run(const Shot& s, int x0, int y0, int colour) {
    const PaletteEntry c = palette[colour];
    int best = 0;
    for (int y = y0; y < s.h; y++) {
        int run = 0;
        for (int x = x0; x < s.w; x++) {
            const uint8_t* p = &s.rgb[((size_t)y * s.w + x) * 3];
            run = (p[0] == c.r && p[1] == c.g && p[2] == c.b) ? run + 1 : 0;
            if (run > best) best = run;
        }
    }
    return best;
}

class ArtifactMeterEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(e2e_dir(("ArtifactMeter-" + std::to_string(getpid())).c_str()));
        run_ = new KedroRun(run_kedro(*dir_, kScript));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!::testing::UnitTest::GetInstance()->Failed()) fs::remove_all(*dir_, ec);
        delete run_;
        delete dir_;
        run_ = nullptr;
        dir_ = nullptr;
    }
    // The first text exactly `text` at or after index `from`; -1 when none.
    static int find(const std::string& text, int from, const LoggedText* at = nullptr) {
        for (int i = from; i < (int)run_->texts.size(); i++) {
            const LoggedText& t = run_->texts[i];
            if (t.text == text && (!at || (t.x == at->x && t.y == at->y))) return i;
        }
        return -1;
    }
    // The first text that begins with `prefix` (form rows pad their values) at or after `from`.
    static int find_row(const std::string& prefix, int from) {
        for (int i = from; i < (int)run_->texts.size(); i++)
            if (run_->texts[i].text.compare(0, prefix.size(), prefix) == 0) return i;
        return -1;
    }
    static KedroRun* run_;
    static fs::path* dir_;
};
KedroRun* ArtifactMeterEndToEnd::run_ = nullptr;
fs::path* ArtifactMeterEndToEnd::dir_ = nullptr;

// The threshold shows in the meter as soon as it is entered, in the row's unit (3 mV), and each
// Reject Mode step writes its letter and then the threshold again: the limit is never left erased.
TEST_F(ArtifactMeterEndToEnd, TextLogShowsEveryChangeAtOnce) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const int artifact = find("Artifact", 0);
    const int limit = find("Limit", 0);
    ASSERT_GE(artifact, 0);
    ASSERT_GE(limit, 0);
    // The status screen's meter: 1500 mV is 1.50 V, the value the dialog reads 1500 (mV).
    const int first = find(" 1.50 V", limit);
    ASSERT_GE(first, 0) << "the default threshold in volts";
    const LoggedText value_pos = run_->texts[first];
    EXPECT_EQ(value_pos.y, run_->texts[limit].y);
    LoggedText letter_pos = run_->texts[artifact];
    letter_pos.x += 104;

    const int edited = find_row("Rejection Threshold (mV) : 3", first);
    ASSERT_GE(edited, 0);
    int at = find(" 3.00 mV", edited, &value_pos);
    ASSERT_GE(at, 0) << "the meter shows the new threshold while the form is still open";
    for (const char* letter : {"N", "M", "R"}) {
        SCOPED_TRACE(letter);
        const int step = find_row(std::string("Reject Mode = ") +
                                  (letter[0] == 'N' ? "NONE" : letter[0] == 'M' ? "MEAN" : "RAW"),
                              at);
        ASSERT_GE(step, 0);
        const int shown = find(letter, at, &letter_pos);
        ASSERT_GE(shown, 0) << "the mode letter beside Artifact";
        at = find(" 3.00 mV", shown, &value_pos);
        ASSERT_GE(at, 0) << "the threshold is drawn again after the letter";
    }
}

// The threshold bar on the screen: nearly the whole meter for 1500 (scale 1505), three fifths for
// 3 (scale 5) right after the edit, and still three fifths after every Reject Mode step.
TEST_F(ArtifactMeterEndToEnd, ShotsShowTheBarOfTheThresholdInForce) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const int artifact = find("Artifact", 0);
    const int limit = find("Limit", 0);
    ASSERT_GE(artifact, 0);
    ASSERT_GE(limit, 0);
    const int x0 = run_->texts[artifact].x - 4, y0 = run_->texts[limit].y + 1;
    const int bar = display_colours[2];
    Shot before;
    ASSERT_TRUE(read_png(*dir_ / "before.png", &before));
    const int full = longest_run(before, x0, y0, bar);
    ASSERT_GT(full, 50);
    for (const char* name : {"threshold.png", "none.png", "mean.png", "raw.png"}) {
        SCOPED_TRACE(name);
        Shot s;
        ASSERT_TRUE(read_png(*dir_ / name, &s));
        const int len = longest_run(s, x0, y0, bar);
        EXPECT_NEAR(len, full * 3.0 / 5.0 * 1505.0 / 1500.0, 2.0);
        EXPECT_EQ(longest_run(s, x0, y0, display_colours[5]), 0) << "no artifact peak yet";
    }
}

}  // namespace
