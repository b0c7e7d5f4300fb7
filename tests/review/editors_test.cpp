// The recording editors and the parameter list, headless on files the tests write: marks set with
// the keys reach the ABR run summary after "yes" and nowhere after "no" or ^C, a BIN entry's marks
// reach that entry's bytes 46-73 only, F filters the four sub-averages, F6 shows the stop-point
// averages and goes back, the amplitude row is in nanovolts, and the parameter list's rows and keys.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calib/bin_file.h"
#include "review/editors.h"
#include "review_fixture.h"
#include "signal/filter.h"

namespace {

using review_test::AbrSpec;
using review_test::ReviewScreenTest;
using review_test::write_abr;

std::vector<uint8_t> bytes_of(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Offsets where two files of equal length differ.
std::vector<size_t> differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<size_t> d;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        if (a[i] != b[i]) d.push_back(i);
    return d;
}

int dat_writes = 0;

class RecordingEditorTest : public ReviewScreenTest {
protected:
    void SetUp() override {
        ReviewScreenTest::SetUp();
        editors_reset_for_test();
        bin_reset_for_test();
        dat_writes = 0;
        editors_set_dat_writer([] { dat_writes++; });
    }
    void TearDown() override {
        editors_reset_for_test();
        ReviewScreenTest::TearDown();
    }
    static std::vector<int> right(int n) { return std::vector<int>(size_t(n), KEY_RIGHT); }
    // t0 at point 10 and channel A's wave V at point 40.
    static void mark_keys() {
        keys(right(10));
        keys({'0'});
        keys(right(30));
        keys({'5'});
    }
    // A BIN file "out.bin" of `n` entries of 64 points, list type `type`; entry k has level 60 + k,
    // parameter number k and marks of its own.
    static void write_bin(int n, int type) {
        BinHeader h = bin_header_for_run(32000, 64, int16_t(type), int16_t(n), "list.lst");
        ASSERT_EQ(bin_open(h), 0);
        for (int k = 1; k <= n; k++) {
            BinEntry e{};
            e.frequency[0] = 1000.0f;
            e.level[0] = 60.0f + k;
            e.duration[0] = 5.0f;
            e.duration[1] = 7.0f;
            e.sweeps_wanted = 100;
            e.param_number = int16_t(k);
            e.sweeps_averaged = 200.0f;
            e.marks[1] = int16_t(k);
            std::vector<float> w(64, float(k));
            ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
        }
        ASSERT_EQ(bin_close(h), 0);
    }
};

TEST_F(RecordingEditorTest, MarksAreSavedIntoTheRunSummaryAfterYesOnly) {
    write_abr("e.abr", AbrSpec{});
    const std::vector<uint8_t> before = bytes_of("e.abr");
    struct Case { int answer; bool saved; };
    for (const Case c : {Case{'n', false}, Case{'y', true}}) {
        ASSERT_TRUE(open_abr("e.abr"));
        mark_keys();
        keys({27, c.answer});
        edit_abr("e.abr");
        EXPECT_NE(last_text_with("Do you want to save changes to the file?"), nullptr);
        const std::vector<uint8_t> after = bytes_of("e.abr");
        if (!c.saved) {
            EXPECT_EQ(after, before);
            continue;
        }
        // Only the marks changed: t0 (header bytes 144-145) and channel A's V (154-155).
        EXPECT_EQ(differences(before, after), (std::vector<size_t>{144, 154}));
        TokenFile* tf = tf_open_abr("e.abr", false);
        ASSERT_NE(tf, nullptr);
        EXPECT_EQ(tf->header.summary.marks[0], 10);
        EXPECT_EQ(tf->header.summary.marks[5], 40);
        tf_close(tf);
    }
}

TEST_F(RecordingEditorTest, NothingIsAskedOrSavedForAnUnsavedTestOrAfterCtrlC) {
    write_abr("out.abr", AbrSpec{});
    write_abr("e.abr", AbrSpec{});
    const std::vector<uint8_t> before = bytes_of("e.abr");
    ASSERT_TRUE(open_abr("out.abr"));
    mark_keys();
    keys({27});
    edit_abr("Not Saved");
    EXPECT_EQ(last_text_with("Do you want to save"), nullptr);
    EXPECT_EQ(bytes_of("out.abr"), before);           // same contents as e.abr was written

    ASSERT_TRUE(open_abr("e.abr"));
    mark_keys();
    keys({3, 'y'});                                   // ^C: the editor ends there
    edit_abr("e.abr");
    EXPECT_EQ(last_text_with("Do you want to save"), nullptr);
    EXPECT_EQ(bytes_of("e.abr"), before);
    EXPECT_EQ(fifo_count(), 1);                       // the 'y' was never read
}

TEST_F(RecordingEditorTest, AFileThatCannotBeOpenedIsSaidInTheStatusField) {
    keys({' '});
    edit_abr("missing.abr");
    EXPECT_NE(last_text_with("Open Error"), nullptr);
    keys({' '});
    edit_bin("missing.bin");
    EXPECT_NE(last_text_with("BIN file Open Error"), nullptr);
}

TEST_F(RecordingEditorTest, FFiltersAllFourSubAverages) {
    AbrSpec a;
    for (int t = 0; t < 4; t++) {
        a.wave[t].resize(256);
        for (int i = 0; i < 256; i++)
            a.wave[t][size_t(i)] = float(1000 * (t + 1) * std::sin(0.05 * i) + 3000 * ((i % 2) ? 1 : -1));
    }
    write_abr("f.abr", a);
    ASSERT_TRUE(open_abr("f.abr"));
    const Recording& r = review_recording();
    std::vector<float> want[4];
    for (int t = 0; t < 4; t++) {
        const float* x = recording_trace(g_buffers.average, r.points, t);
        want[t].assign(x, x + r.points);
        zpf(want[t].data(), r.points, double(g_settings.F1) / r.rate_hz, double(g_settings.F2) / r.rate_hz);
    }
    keys({'F', 27});
    edit_abr("f.abr");
    for (int t = 0; t < 4; t++) {
        const float* x = recording_trace(g_buffers.average, r.points, t);
        double changed = 0;
        for (int i = 0; i < r.points; i++) {
            EXPECT_NEAR(x[i], want[t][size_t(i)], 1e-3) << "trace " << t << " point " << i;
            changed = std::max(changed, std::fabs(double(x[i]) - a.wave[t][size_t(i)]));
        }
        EXPECT_GT(changed, 1000.0) << "trace " << t << " was not filtered";
    }
}

TEST_F(RecordingEditorTest, F6ShowsTheStopPointAveragesAndGoesBack) {
    AbrSpec a;
    for (int t = 0; t < 4; t++) a.wave[t].assign(256, 100.0f * (t + 1));
    write_abr("s.abr", a);
    {
        // Records 7-10: the averages when the stopping rule was met, with their own sweep count.
        TokenFile* tf = tf_open("s.abr", TF_READ_WRITE);
        ASSERT_NE(tf, nullptr);
        TfRecordInfo info{};
        info.sweeps = 120;
        info.ad_sensitivity = 13107.0f;
        info.ad_sign = 1;
        info.mp_sensitivity = 0.05f;
        for (int t = 0; t < 4; t++) {
            std::vector<float> x(256, -7.0f * (t + 1));
            ASSERT_GT(tf_store_waveform(tf, x.data(), 7 + t, info), 0);
        }
        tf->params.stop_flag = 1;
        tf->header.summary.events[9] = TfEvent{30400, 6, 8, 0, 0, 0, 0};
        ASSERT_EQ(tf_write_params(tf), 0);
        ASSERT_EQ(tf_write_header(tf), 0);
        ASSERT_EQ(tf_close(tf), 0);
    }
    ASSERT_TRUE(open_abr("s.abr"));
    const Recording& r = review_recording();
    const float* a1 = recording_trace(g_buffers.average, r.points, TRACE_A1);
    const float* b2 = recording_trace(g_buffers.average, r.points, TRACE_B2);
    EXPECT_FLOAT_EQ(a1[5], 100.0f);
    keys({KEY_F6});
    keys({27});
    edit_abr("s.abr");
    EXPECT_FLOAT_EQ(a1[5], -7.0f);
    EXPECT_FLOAT_EQ(b2[5], -28.0f);
    EXPECT_FLOAT_EQ(r.sweeps_averaged[0], 120.0f);
    EXPECT_NE(last_text_with(" 120/160 75%"), nullptr);      // 6 of 8 sets of 20 sweeps
    EXPECT_NE(last_text_with(" 30 sec"), nullptr);

    ASSERT_TRUE(open_abr("s.abr"));
    keys({KEY_F6, KEY_F6, 27});
    edit_abr("s.abr");
    EXPECT_FLOAT_EQ(a1[5], 100.0f);
    EXPECT_FLOAT_EQ(b2[5], 400.0f);
    EXPECT_FLOAT_EQ(r.sweeps_averaged[0], 200.0f);
    EXPECT_NE(last_text_with(" 400/420 95%"), nullptr);
}

TEST_F(RecordingEditorTest, F6DoesNothingWithoutAStopPoint) {
    AbrSpec a;
    for (int t = 0; t < 4; t++) a.wave[t].assign(256, 100.0f * (t + 1));
    write_abr("n.abr", a);
    ASSERT_TRUE(open_abr("n.abr"));
    keys({KEY_F6, 27});
    edit_abr("n.abr");
    const Recording& r = review_recording();
    EXPECT_FLOAT_EQ(recording_trace(g_buffers.average, r.points, TRACE_A1)[5], 100.0f);
}

TEST_F(RecordingEditorTest, TheAmplitudeRowIsInNanovoltsAtTheElectrodes) {
    // Summed counts for x nV: x * 1e-9 V * gain * counts per volt * sweeps averaged (10 x 20).
    const double gain = review_settings().amp_gain;
    ASSERT_GT(gain, 0.0);
    auto counts = [&](double nv) { return float(nv * 1e-9 * gain * 13107.0 * 200.0); };
    AbrSpec a;
    a.wave[0].assign(256, counts(120));
    a.wave[1].assign(256, counts(-60));
    a.wave[2].assign(256, counts(30));
    a.wave[3].assign(256, counts(90));
    a.probe.assign(256, 5000.0f);
    struct Case { int channels; const char* row; };
    const Case cases[] = {{3, "  1.00    120    -60     30     90      5"},
                          {1, "  1.00    120    -60      0      0      5"}};
    for (const Case& c : cases) {
        a.channels = c.channels;
        write_abr("v.abr", a);
        ASSERT_TRUE(open_abr("v.abr"));
        keys(right(32));                               // 1 ms at 32000 Hz
        keys({27});
        edit_abr("v.abr");
        const DrawnText* t = last_text_with("  1.00 ");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->text, c.row);
        EXPECT_EQ(t->y, message_row_y(8));
    }
}

TEST_F(RecordingEditorTest, ABinEntrysMarksLandInItsOwnBytesOnly) {
    write_bin(3, 0);
    const std::vector<uint8_t> before = bytes_of("out.bin");
    // P: the list, Down to entry 2, Enter; then t0 at 10 and channel B's V at 40; Esc and yes.
    keys({'P', KEY_DOWN, 13});
    keys(right(10));
    keys({'0', 'b'});
    keys(right(30));
    keys({'5', 27, 'y'});
    edit_bin("out.bin");
    const std::vector<uint8_t> after = bytes_of("out.bin");
    const int64_t entry2 = bin_entry_offset(1, 64);
    for (size_t d : differences(before, after)) {
        EXPECT_GE(int64_t(d), entry2 + 46);
        EXPECT_LT(int64_t(d), entry2 + 74);
    }
    BinHeader h;
    BinEntry e;
    std::vector<float> w[4];
    ASSERT_EQ(bin_read_entry("out.bin", 2, &h, &e, w), BIN_READ_OK);
    EXPECT_EQ(e.marks[0], 10);
    EXPECT_EQ(e.marks[VIEW_MARKS_PER_ROW + 5], 40);
    EXPECT_EQ(e.marks[1], 2);                         // the entry's own mark stays
    ASSERT_EQ(bin_read_entry("out.bin", 1, &h, &e, w), BIN_READ_OK);
    EXPECT_EQ(e.marks[0], 0);
    EXPECT_EQ(dat_writes, 1);
    EXPECT_NE(last_text_with("Stim Type: Sig = Click, Mask = No Mask"), nullptr);

    // "No" leaves the file and the data file alone.
    keys(right(3));
    keys({'0', 27, 'n'});
    edit_bin("out.bin");
    EXPECT_EQ(bytes_of("out.bin"), after);
    EXPECT_EQ(dat_writes, 1);
}

TEST_F(RecordingEditorTest, PAsksBeforeTheNextEntryAndSavesTheOneEdited) {
    write_bin(3, 2);
    const std::vector<uint8_t> before = bytes_of("out.bin");
    // Entry 1 edited, P: saved after yes, then entry 3 is chosen and left unchanged.
    keys(right(12));
    keys({'0', 'P', 'y', KEY_CTRL_END, 13, 27});
    edit_bin("out.bin");
    const std::vector<uint8_t> after = bytes_of("out.bin");
    const std::vector<size_t> d = differences(before, after);
    ASSERT_FALSE(d.empty());
    for (size_t i : d) {
        EXPECT_GE(int64_t(i), bin_entry_offset(0, 64) + 46);
        EXPECT_LT(int64_t(i), bin_entry_offset(0, 64) + 74);
    }
    EXPECT_EQ(bin_shown_entry(), 3);
    EXPECT_EQ(dat_writes, 1);
}

TEST_F(RecordingEditorTest, TheParameterListShowsBothRowFormatsTenRowsAtATime) {
    write_bin(12, 1);
    ASSERT_TRUE(bin_read("out.bin"));
    drawn_texts().clear();
    keys({27});
    EXPECT_EQ(param_list_choose(), 0);
    EXPECT_NE(last_text_with("   Parm#  Fsig    Lsig  Dsig  Fmask   Lmask  Sweeps"), nullptr);
    const DrawnText* row = last_text_with("    1   1000.00  61.00");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text, "    1   1000.00  61.00   5     0.00    0.00    100   ");
    EXPECT_NE(last_text_with("   10   1000.00  70.00"), nullptr);
    EXPECT_EQ(last_text_with("   11   1000.00"), nullptr);   // below the ten visible rows

    bin_reset_for_test();
    review_reset_for_test();
    write_bin(2, 0);
    ASSERT_TRUE(bin_read("out.bin"));
    keys({27});
    param_list_choose();
    EXPECT_NE(last_text_with("Parm#  Fsig    Lsig  Dsig  Fmask   Lmask Dmask  Sweeps"), nullptr);
    row = last_text_with(" 2   1000.00  62.00");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text, " 2   1000.00  62.00   5     0.00    0.00    7    100  ");
}

// A list may ask for any duration (1e30 ms, or a value that is not a number in a damaged BIN
// file): the Dsig and Dmask columns show it saturated, never converted out of range.
TEST_F(RecordingEditorTest, TheParameterListShowsDurationsBeyondAnyIntSaturated) {
    struct Case {
        float duration[2];
        const char* row;          // the row of parameter 1, list type 0 (cut at the row's width)
    } cases[] = {
        {{1e30f, -1e30f}, " 1   1000.00  61.002147483647     0.00    0.00-21474836"},
        {{NAN, INFINITY}, " 1   1000.00  61.00   0     0.00    0.002147483647    1"},
        {{5.9f, -5.9f}, " 1   1000.00  61.00   5     0.00    0.00   -5    100  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        bin_reset_for_test();
        review_reset_for_test();
        BinHeader h = bin_header_for_run(32000, 64, 0, 1, "list.lst");
        ASSERT_EQ(bin_open(h), 0);
        BinEntry e{};
        e.frequency[0] = 1000.0f;
        e.level[0] = 61.0f;
        e.duration[0] = c.duration[0];
        e.duration[1] = c.duration[1];
        e.sweeps_wanted = 100;
        e.param_number = 1;
        e.sweeps_averaged = 200.0f;
        std::vector<float> w(64, 1.0f);
        ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
        ASSERT_EQ(bin_close(h), 0);
        ASSERT_TRUE(bin_read("out.bin"));
        drawn_texts().clear();
        keys({27});
        param_list_choose();
        const DrawnText* row = last_text_with(" 1   1000.00  61.00");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text, c.row);
    }
}

TEST_F(RecordingEditorTest, TheParameterListKeysChooseTheEntry) {
    write_bin(12, 1);
    ASSERT_TRUE(bin_read("out.bin"));
    struct Case { std::vector<int> k; int chosen; };
    const Case cases[] = {
        {{KEY_DOWN, 13}, 2},
        {{KEY_UP, 13}, 1},
        {{KEY_PGDN, 13}, 11},
        {{KEY_PGDN, KEY_PGDN, 13}, 12},
        {{KEY_CTRL_END, KEY_PGUP, 13}, 2},
        {{KEY_END, 13}, 10},
        {{KEY_CTRL_END, KEY_HOME, 13}, 3},
        {{KEY_CTRL_END, KEY_CTRL_HOME, 13}, 1},
        {{27}, 0},
    };
    for (const Case& c : cases) {
        keys(c.k);
        EXPECT_EQ(param_list_choose(), c.chosen) << c.k.size() << " keys from " << c.k[0];
    }
    // A click on the third row chooses it; param_list shows it.
    const int to = screen_metrics.text_offset;
    const int top = menu_next_y() + 3 * screen_metrics.row_height;
    click(menu_next_x() + 20, top + to * 3 + to / 2);
    param_list();
    EXPECT_EQ(bin_shown_entry(), 3);
    EXPECT_EQ(review_recording().param_number, 3);
}

TEST_F(RecordingEditorTest, AnEmptyParameterListSaysSo) {
    keys({' '});
    EXPECT_EQ(param_list_choose(), 0);
    EXPECT_NE(last_text_with("ERROR: could not read parameter list"), nullptr);
}

}  // namespace
