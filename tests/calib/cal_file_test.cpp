// CAL files and the renames at the end of a list run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calib/calib_support.h"
#include "files/token_file.h"

using namespace calib_support;

namespace {

// The values run from -scale * n/2 to scale * (n/2 - 1), so the largest magnitude is scale * n/2
// at i = 0. For example, n = 1024 and scale 100 give 51200.
std::vector<float> ramp(int n, float scale) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[size_t(i)] = scale * float(i - n / 2);
    return v;
}

// Positional fields: rate 32000, n points, sweeps, then the label.
CalWriteInfo info_for(int n, int sweeps, const char* label) { return CalWriteInfo{32000, n, sweeps, label}; }

// A list run of one entry has made out.bin.
void make_out_bin() {
    // A run of one 16-point entry from a one-entry list, closed with a freshly built header.
    ASSERT_EQ(bin_open(bin_header_for_run(32000, 16, 1, 1, "l")), 0);
    std::vector<float> z(16, 1.0f);
    // A zeroed head with four all-ones waveforms; only the file's existence matters to the
    // callers.
    ASSERT_EQ(bin_append(BinEntry{}, z.data(), z.data(), z.data(), z.data()), 0);
    ASSERT_EQ(bin_close(bin_header_for_run(32000, 16, 1, 1, "l")), 0);
}

// Writes out.cal through cal_write_inear, which also marks it as made by this run.
void make_out_cal() {
    std::vector<float> a = ramp(16, 3.0f), b = ramp(16, 5.0f);
    ASSERT_EQ(cal_write_inear(a.data(), b.data(), info_for(16, 40, STIM_CHIRP_NAME)), 0);
}

}  // namespace

TEST_F(CalibFiles, InEarCalHoldsBothResponsesWithTheirDescriptors) {
    g_settings.MP_sensitivity = 5.0f;
    g_settings.AD_sensitivity = 9400.0f;
    g_settings.DSP = -1;
    g_settings.limit = 1500.0f;
    g_settings.Target = 12.5f;
    std::snprintf(g_settings.patient.comment, sizeof g_settings.patient.comment, "probe check");
    // Attenuations are stored in hundredths of a dB, so 11.5 dB is 1150 in each descriptor.
    g_stim.test_atten_db[0] = 11.5f;
    g_stim.test_atten_db[1] = 11.5f;
    std::vector<float> a = ramp(1024, 100.0f);          // peak 51200: scaled to 32767
    std::vector<float> b = ramp(1024, 0.5f);            // peak 256: truncated
    ASSERT_EQ(cal_write_inear(a.data(), b.data(), info_for(1024, 40, STIM_CHIRP_NAME)), 0);
    EXPECT_EQ(cal_made_this_run(), 1);
    EXPECT_EQ(file_mode("out.cal"), 0600);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.cal"});

    TokenFile* tf = tf_open_abr("out.cal", false);
    ASSERT_NE(tf, nullptr);
    // 32000 is held as mantissa 3200 times ten to the first power.
    EXPECT_EQ(tf->header.rate_exp, 1);
    EXPECT_EQ(tf->header.rate_mant, 3200);
    EXPECT_EQ(tf->params.nrec, 2);
    EXPECT_EQ(tf->params.npts, 1024);
    EXPECT_EQ(tf->params.target, 12.5f);
    std::vector<int16_t> rec(1024);
    // Record 1 is `a`, scaled down to the 16-bit limit; record 2 is `b`, whose peak of 256 already
    // fits.
    struct Want { int r; int32_t peak; int16_t sample_peak; } wants[] = {{1, 51200, 32767}, {2, 256, 256}};
    for (const Want& w : wants) {
        ASSERT_GT(tf_get_record(tf, rec.data(), rec.size(), w.r), 0) << w.r;
        const TfDescriptor& d = tf->desc;
        EXPECT_EQ(d.float_peak, w.peak) << w.r;
        EXPECT_EQ(d.sample_peak, w.sample_peak) << w.r;
        EXPECT_EQ(d.sweeps, 40);
        EXPECT_EQ(d.atten1, 1150);
        EXPECT_EQ(d.atten2, 1150);
        EXPECT_STREQ(d.label, "*chirp*");
        EXPECT_STREQ(d.comment, "probe check");
        EXPECT_EQ(d.threshold, 14100);                  // trunc(1500 * 0.001 * 9400)
        EXPECT_EQ(d.threshold_neg, -14100);
        EXPECT_EQ(d.ad_sensitivity, -9400.0f);
        EXPECT_EQ(d.mp_sensitivity, 5.0f);
        EXPECT_EQ(d.offset, 0.0f);
        // Scale = float peak / (sample peak * sweeps * AD * MP). For record 2 this is 256 / (256 *
        // 40 * 9400 * 5) = 1 / 1880000.
        EXPECT_NEAR(d.scale, double(w.peak) / (w.sample_peak * 40.0 * 9400.0 * 5.0), 1e-12);
    }
    tf_close(tf);
}

TEST_F(CalibFiles, CavityCalTakesAStemFreeUnderEveryExtension) {
    // A list run saved under 11A05A00 earlier today, and an ABR recording under A01.
    dir.write("11A05A00.BIN", "x");
    dir.write("11A05A01.ABR", "x");
    std::vector<float> copy = ramp(1024, 2.0f);
    char name[kDatedNameMax];
    ASSERT_EQ(save_cavity_cal(copy.data(), info_for(1024, 20, "Click:0.1ms"), name), 0);
    EXPECT_STREQ(name, "11A05A02.CAL");
    // The counter ends one past the stem it handed out.
    EXPECT_EQ(file_counters().cal, 3);
    EXPECT_EQ(file_mode(name), 0600);
    TokenFile* tf = tf_open_abr(name, false);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->params.nrec, 1);
    tf_close(tf);
}

// The Cavity calibration of the morning must survive a list run saved in the afternoon.
TEST_F(CalibFiles, SavingAListRunNeverReplacesACalibration) {
    std::vector<float> copy = ramp(64, 2.0f);
    char cavity[kDatedNameMax];
    ASSERT_EQ(save_cavity_cal(copy.data(), info_for(64, 20, "Click"), cavity), 0);
    // With an empty directory on 5 January 2011, the first stem is 00.
    ASSERT_STREQ(cavity, "11A05A00.CAL");
    const long cavity_size = file_size(cavity);
    make_out_bin();
    make_out_cal();
    char bin[kDatedNameMax];
    // Both moves succeed, so the answer returns 2 and the BIN's new name is written into `bin`.
    // The CAL takes the same free stem 01, leaving the cavity file at 00.
    EXPECT_EQ(save_results_answer(1, 1, bin, sizeof bin), 2);
    EXPECT_STREQ(bin, "11A05A01.BIN");
    EXPECT_TRUE(exists("11A05A01.CAL"));
    EXPECT_EQ(file_size(cavity), cavity_size);
    EXPECT_FALSE(exists("out.bin"));
    EXPECT_FALSE(exists("out.cal"));
    EXPECT_TRUE(notices().empty());
}

TEST_F(CalibFiles, AnsweringNoKeepsTheFilesAndTheNextRunOverwritesThem) {
    make_out_bin();
    // Answering no moves nothing and returns 0.
    EXPECT_EQ(save_results_answer(0, 0, nullptr, 0), 0);
    EXPECT_TRUE(exists("out.bin"));
    EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
    const long first = file_size("out.bin");
    ASSERT_EQ(bin_open(bin_header_for_run(32000, 16, 1, 1, "l")), 0);
    ASSERT_EQ(bin_close(bin_header_for_run(32000, 16, 1, 1, "l")), 0);
    // A run with no appends leaves only the 638-byte header, replacing the kept file.
    EXPECT_EQ(file_size("out.bin"), 638);
    EXPECT_NE(first, 638);
}

// A rejected calibration (or a click list) makes no out.cal: an older one is not this run's.
TEST_F(CalibFiles, OnlyTheFilesThisRunMadeAreMoved) {
    make_out_cal();
    // After this, out.cal no longer counts as this run's, even though it exists.
    cal_forget_run();                            // out.cal of an earlier run
    make_out_bin();
    // Only the BIN is moved, so the count is 1; the stale out.cal stays in place.
    EXPECT_EQ(save_results_answer(1, 0, nullptr, 0), 1);
    EXPECT_TRUE(exists("11A05A00.BIN"));
    EXPECT_FALSE(exists("11A05A00.CAL"));
    EXPECT_TRUE(exists("out.cal"));
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(file_counters().abr, 1);
    // Nothing of this run is left to save: a second yes moves nothing.
    EXPECT_EQ(save_results_answer(1, 0, nullptr, 0), 0);
}

TEST_F(CalibFiles, AFailedMoveIsToldWithTheName) {
    make_out_bin();
    make_out_cal();
    ASSERT_EQ(unlink("out.bin"), 0);             // gone behind the program's back
    ASSERT_EQ(unlink("out.cal"), 0);
    // With list type 0 no CAL move is tried, so no CAL failure is told.
    struct Case { int list_type; bool cal_told; } cases[] = {{1, true}, {0, false}};
    for (const Case& c : cases) {
        notices().clear();
        // The second case still tries the BIN, so a failed move leaves the file counted as this
        // run's.
        EXPECT_EQ(save_results_answer(1, c.list_type, nullptr, 0), 0);
        EXPECT_TRUE(told("Could not save 11A05A00.BIN!")) << c.list_type;
        EXPECT_EQ(told("Could not save 11A05A00.CAL!"), c.cal_told) << c.list_type;
    }
}

TEST_F(CalibFiles, AFailedCalibrationFileLeavesNothingUnderItsName) {
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir((dir.path() + "/gone").c_str()), 0);
    std::vector<float> a = ramp(16, 1.0f);
    EXPECT_EQ(cal_write_inear(a.data(), a.data(), info_for(16, 40, STIM_CHIRP_NAME)), -1);
    EXPECT_TRUE(told("Can't create calibration file."));
    // A failed create does not count as made, so a later save will not look for out.cal.
    EXPECT_EQ(cal_made_this_run(), 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

TEST_F(CalibFiles, WhenEveryStemIsTakenNoNameIsGiven) {
    char name[kDatedNameMax];
    // The counter starts at the last sequence and that stem is taken, so there is nowhere left to
    // go.
    int counter = kLastSequence;
    dir.write("11A05AZZ.log", "x");
    // Returns 1 and gives a name with '#' in both sequence places.
    EXPECT_EQ(free_dated_stem("BIN", name, &counter), 1);
    EXPECT_STREQ(name, "11A05A##.BIN");
}
