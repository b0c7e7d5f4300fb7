// Loading recordings for review: what each loader reads, the older-file scale rule, the
// histories, and files that lie about themselves (refused, the stores untouched).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "../files/token_fixture.h"
#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "review_fixture.h"

namespace {

using review_test::AbrSpec;
using review_test::write_abr;

// Each test gets stores from a zero-filling allocator, default settings and a sink that drops
// notices. st_ is taken after the allocation, so it names the stores the loaders write into.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(buffers_alloc([](size_t n) { return std::calloc(1, n); }), 0);
        settings_defaults();
        notify_set_sink([](const Notice&) {});
        // Copied after buffers_alloc so that st_ points at the stores just allocated.
        st_ = recording_stores();
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        // TearDown puts back the null sink and calls bin_reset_for_test, so state from tests that
        // write out.bin does not carry into the next test.
        bin_reset_for_test();
    }
    // Returns trace t of the average store for traces of n points each. n must equal the loaded
    // recording's point count, or the result points at the wrong samples.
    float* trace(int t, int n) { return recording_trace(st_.average, n, t); }
    TempDir dir_;
    RecordingStores st_{};
};

TEST_F(RecordingTest, AnAbrFileFillsTheRecordAndTheStores) {
    AbrSpec a;
    a.points = 1024;
    a.marks[0] = 32;
    a.marks[5] = 224;
    a.marks[7] = 40;                            // S
    write_abr("a.abr", a);
    // Window bounds come from times at the file's rate. At 32000 Hz, 4 ms × 32 samples/ms = 128
    // and 14 ms × 32 = 448, which are the window_start and window_end expected below.
    ReviewSettings rs = review_settings();
    rs.time1_ms = 4.0f;
    rs.time2_ms = 14.0f;
    Recording r;
    ASSERT_EQ(rec_load_abr("a.abr", rs, &r, st_), REC_LOAD_OK);
    EXPECT_EQ(r.kind, REC_ABR);
    // The fixture stores rate_mant = 3200 with rate_exp = 1, and 3200 × 10 gives the 32000 Hz read
    // back.
    EXPECT_EQ(r.rate_hz, 32000);
    EXPECT_EQ(r.points, 1024);
    EXPECT_EQ(r.pairs, 10);
    EXPECT_EQ(r.sweeps_per_set, 20);
    // 200 equals the fixture's 10 pairs times its 20 sweeps per set.
    EXPECT_EQ(r.sweeps_averaged[0], 200.0f);
    EXPECT_EQ(r.window_start, 128);
    EXPECT_EQ(r.window_end, 448);
    EXPECT_STREQ(r.patient.last_name, "Doe");
    EXPECT_STREQ(r.date, "16-Dec-26");
    EXPECT_STREQ(r.accepted[0], "400/420 95%");
    EXPECT_STREQ(r.accepted[1], "20 swp/set");
    EXPECT_EQ(r.duration_s, 77);
    EXPECT_EQ(r.event_mask, (1 << 1) | (1 << 7));
    EXPECT_EQ(r.events[1].time_ms, 42000);
    EXPECT_STREQ(r.label, "click.stm");
    EXPECT_FALSE(r.older_scale);
    // The stored record-1 scale is nonzero, so it is used as read and older_scale stays false.
    EXPECT_DOUBLE_EQ(r.input_scale, 13107.0);
    EXPECT_NEAR(r.mic_v_per_pa, 0.05, 1e-7);
    EXPECT_EQ(r.marks[0], 32);
    EXPECT_EQ(r.marks[5], 224);
    EXPECT_EQ(r.marks[7], 40);
    EXPECT_EQ(r.marks[12], 0);                  // ABR files keep 12 of the 14 marks
    // The settings in force are not the recording's.
    EXPECT_STRNE(g_settings.patient.last_name, "Doe");
    // The default waves are ramp(points, t+1, 100t), so sample i of trace t is 100t + (t+1)i. For
    // example, trace 2 at i = 500 gives 200 + 1500 = 1700.
    for (int t = 0; t < TRACE_COUNT; t++)
        for (int i : {0, 1, 500, 1023})
            EXPECT_FLOAT_EQ(trace(t, 1024)[i], 100.0f * t + (t + 1) * i) << t << " " << i;
    EXPECT_TRUE(r.has_probe);
    // The fixture's default probe is 1000 × ((i % 16) − 8), so index 3 gives −5000 in the checkfit
    // store.
    EXPECT_FLOAT_EQ(st_.checkfit[3], 1000.0f * (3 - 8));
}

TEST_F(RecordingTest, OlderFilesWithoutSensitivitiesTakeTheFixedInputScale) {
    AbrSpec a;
    write_abr("old.abr", a);
    // Record 1's stored input scale (descriptor offset 190) made 0, as older programs left it.
    token_test::Bytes b = token_test::load("old.abr");
    // d is the number of blocks taken by the data records. The parameter block follows at block
    // d+1, and record 1's descriptor is taken here to sit at block d+2.
    const int d = tf_blocks_per_record(a.points) * a.records;
    token_test::putf(b, size_t(d + 2) * 512 + 190, 0.0f);
    token_test::save("old.abr", b);
    Recording r;
    ASSERT_EQ(rec_load_abr("old.abr", review_settings(), &r, st_), REC_LOAD_OK);
    EXPECT_TRUE(r.older_scale);
    EXPECT_DOUBLE_EQ(r.input_scale, 3276.7);
    // peak / sample peak / (sweeps * scale * 3276.7), the scale having been stored for 13107 and 0.05.
    EXPECT_NEAR(r.mic_v_per_pa, 13107.0 * 0.05 / 3276.7, 1e-4);
}

TEST_F(RecordingTest, AFileWithoutPairsClearsThePreviousSubAverages) {
    AbrSpec full;
    write_abr("full.abr", full);
    AbrSpec empty;
    // With no pairs the file still carries A1, written here as a flat 7.0 (scale 0, offset 7).
    empty.pairs = 0;
    empty.wave[0] = review_test::ramp(empty.points, 0.0f, 7.0f);
    write_abr("empty.abr", empty);
    Recording r;
    ASSERT_EQ(rec_load_abr("full.abr", review_settings(), &r, st_), REC_LOAD_OK);
    // B2 is confirmed nonzero after the first load, so the zeros checked later must come from the
    // second load.
    ASSERT_NE(trace(TRACE_B2, 256)[10], 0.0f);
    ASSERT_EQ(rec_load_abr("empty.abr", review_settings(), &r, st_), REC_LOAD_OK);
    EXPECT_EQ(r.pairs, 0);
    EXPECT_FALSE(r.has_probe);
    EXPECT_FLOAT_EQ(trace(TRACE_A1, 256)[10], 7.0f);
    for (int t : {TRACE_A2, TRACE_B1, TRACE_B2})
        for (int i = 0; i < 256; i++) ASSERT_EQ(trace(t, 256)[i], 0.0f) << t << " " << i;
}

TEST_F(RecordingTest, AFileWithFewerRecordsShowsZeroTracesForChannelB) {
    AbrSpec a;
    // The fixture stops writing waves when 2+t exceeds records. With 3 records only A1 (record 2)
    // and A2 (record 3) are stored.
    a.records = 3;
    write_abr("short.abr", a);
    Recording r;
    ASSERT_EQ(rec_load_abr("short.abr", review_settings(), &r, st_), REC_LOAD_OK);
    // A2's default ramp is 100 + 2i, so index 3 reads 106.
    EXPECT_FLOAT_EQ(trace(TRACE_A2, 256)[3], 100.0f + 2 * 3);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(trace(TRACE_B1, 256)[i], 0.0f);
        ASSERT_EQ(trace(TRACE_B2, 256)[i], 0.0f);
    }
}

TEST_F(RecordingTest, TheQualityAtTheEndComesFromTheLastHistoryEntries) {
    AbrSpec a;
    a.points = 256;                             // L = 32 entries per history
    a.pairs = 5;
    // 256 entries form 8 histories of 32 entries each. History k starts at index k × 32.
    a.history.assign(256, 0);
    const int16_t last[8] = {512, -123, 4000, -150, 998, -80, 250, -95};
    // Entry 4 is the last one used, since pairs = 5 means indices 0 to 4 are filled.
    for (int k = 0; k < 8; k++) a.history[size_t(k * 32 + 4)] = last[k];
    write_abr("q.abr", a);
    Recording r;
    ASSERT_EQ(rec_load_abr("q.abr", review_settings(), &r, st_), REC_LOAD_OK);
    // Histories 0, 2, 4 and 6 are read divided by 100 (512 → 5.12, 4000 → 40.0). Histories 1, 3, 5
    // and 7 are divided by 10 (−123 → −12.3, −95 → −9.5).
    EXPECT_FLOAT_EQ(r.alt[0], 5.12f);
    EXPECT_FLOAT_EQ(r.nsp[0], -12.3f);
    EXPECT_FLOAT_EQ(r.alt[1], 40.0f);
    EXPECT_FLOAT_EQ(r.nsp[1], -15.0f);
    EXPECT_FLOAT_EQ(r.prim[0], 9.98f);
    EXPECT_FLOAT_EQ(r.nmn[0], -8.0f);
    EXPECT_FLOAT_EQ(r.prim[1], 2.5f);
    EXPECT_FLOAT_EQ(r.nmn[1], -9.5f);
    // The quality store keeps history 0's raw value, 512, unscaled.
    EXPECT_EQ(st_.quality[4], 512);
}

TEST_F(RecordingTest, FilesThatLieAreRefusedAndTheStoresKeptAsTheyWere) {
    AbrSpec good;
    write_abr("good.abr", good);
    Recording r;
    ASSERT_EQ(rec_load_abr("good.abr", review_settings(), &r, st_), REC_LOAD_OK);
    // Copy of the average store as the valid load left it. Every refused load below must leave it
    // unchanged.
    const std::vector<float> before(st_.average, st_.average + AVERAGE_FLOATS);

    const token_test::Bytes base = token_test::load("good.abr");
    struct Case { const char* what; size_t off; int value; bool cut; };
    const int d = tf_blocks_per_record(good.points) * good.records;
    // Byte offset of the parameter block. Parameter fields are patched relative to it: nrec at +0,
    // npts at +2.
    const size_t params = size_t(d + 1) * 512;
    // Each case spoils one thing in an otherwise valid file: its length, the byte at 122, the type
    // byte at 128, a point count larger than the stores, or a zero record count.
    const Case cases[] = {
        {"cut short", 0, 0, true},
        {"rate 0", 122, 0, false},
        {"not ABR", 128, 'X', false},
        {"npts above the stores", params + 2, 16000, false},
        {"no records", params + 0, 0, false},
    };
    for (const Case& c : cases) {
        token_test::Bytes b = base;
        // Cutting 700 bytes removes more than one 512-byte block, so the file ends partway
        // through.
        if (c.cut) b.resize(b.size() - 700);
        else if (c.off == 128) b[128] = uint8_t(c.value);
        else token_test::put16(b, c.off, c.value);
        token_test::save("bad.abr", b);
        Recording out;
        // A sentinel value. A refused load must not write into the caller's record at all.
        out.points = -7;
        EXPECT_EQ(rec_load_abr("bad.abr", review_settings(), &out, st_), REC_LOAD_NOT_VALID) << c.what;
        EXPECT_EQ(out.points, -7) << c.what;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), st_.average)) << c.what;
    }
    // A file that does not exist gives CANT_OPEN, not NOT_VALID, so the caller can tell the two
    // failures apart.
    EXPECT_EQ(rec_load_abr("missing.abr", review_settings(), &r, st_), REC_LOAD_CANT_OPEN);
}

TEST_F(RecordingTest, CalFilesWithOneAndTwoRecords) {
    const int n = 256;
    std::vector<float> w1 = review_test::ramp(n, 3.0f, -50.0f), w2 = review_test::ramp(n, -2.0f, 9.0f);
    const float* waves[2] = {w1.data(), w2.data()};
    const CalWriteInfo info{32000, n, 40, "*chirp*"};
    ASSERT_EQ(cal_write_file("one.cal", waves, 1, info, true), 0);
    ASSERT_EQ(cal_write_file("two.cal", waves, 2, info, true), 0);
    // acc2 is filled with −1 so that a load which skips the second accumulator can be detected.
    std::vector<float> acc1(CHECKFIT_FLOATS), acc2(CHECKFIT_FLOATS, -1.0f);
    // second starts true, so the one-record load has to clear it itself.
    bool second = true;
    Recording r;
    ASSERT_EQ(rec_load_cal("one.cal", review_settings(), &r, acc1.data(), acc2.data(), CHECKFIT_FLOATS,
                           &second), REC_LOAD_OK);
    EXPECT_FALSE(second);
    EXPECT_EQ(acc2[0], -1.0f);
    EXPECT_EQ(r.sweeps_per_set, 40);
    EXPECT_STREQ(r.label, "*chirp*");
    // ramp(256, 3, −50) at index 100 is −50 + 300 = 250.
    EXPECT_NEAR(acc1[100], 250.0f, 0.01f);
    ASSERT_EQ(rec_load_cal("two.cal", review_settings(), &r, acc1.data(), acc2.data(), CHECKFIT_FLOATS,
                           &second), REC_LOAD_OK);
    EXPECT_TRUE(second);
    // The second wave, ramp(256, −2, 9), at index 100 is 9 − 200 = −191.
    EXPECT_NEAR(acc2[100], -191.0f, 0.01f);
}

TEST_F(RecordingTest, BinEntriesAreReadByNumber) {
    const int n = 128;
    BinHeader h = bin_header_for_run(32000, n, 0, 3, "clicks.lst");
    ASSERT_EQ(bin_open(h), 0);
    // Only two entries are appended. Entry k gets level 80 − 10k, 200k sweeps and marks 10+k and
    // 100+k, so entry 2 reads back as 60, 400, 12 and 102.
    for (int k = 1; k <= 2; k++) {
        BinEntry e{};
        e.level[0] = 80.0f - 10 * k;
        e.param_number = int16_t(k);
        e.sweeps_averaged = 200.0f * k;
        e.marks[0] = int16_t(10 + k);
        e.marks[13] = int16_t(100 + k);
        std::vector<float> w[4];
        for (int t = 0; t < 4; t++) w[t] = review_test::ramp(n, float(k), float(1000 * t));
        ASSERT_EQ(bin_append(e, w[0].data(), w[1].data(), w[2].data(), w[3].data()), 0);
    }
    ASSERT_EQ(bin_close(h), 0);
    EXPECT_TRUE(rec_is_bin_file("out.bin"));
    write_abr("x.abr", AbrSpec{});
    // An ABR file and a missing file are both reported as not BIN.
    EXPECT_FALSE(rec_is_bin_file("x.abr"));
    EXPECT_FALSE(rec_is_bin_file("nothing.bin"));

    Recording r;
    ASSERT_EQ(rec_load_bin_entry("out.bin", 2, review_settings(), &r, st_), REC_LOAD_OK);
    EXPECT_TRUE(r.list_entry);
    EXPECT_EQ(r.param_number, 2);
    EXPECT_FLOAT_EQ(r.level_sig, 60.0f);
    EXPECT_FLOAT_EQ(r.sweeps_averaged[1], 400.0f);
    EXPECT_EQ(r.marks[0], 12);
    EXPECT_EQ(r.marks[13], 102);
    EXPECT_EQ(r.entries, 2);
    // The entry's order A1, A2, B1, B2 goes to the sub-average stores.
    for (int w = 0; w < 4; w++) {
        const int t = (int[]){TRACE_A1, TRACE_A2, TRACE_B1, TRACE_B2}[w];
        // Wave t of entry 2 is ramp(n, 2, 1000t), so index 5 reads 1000w + 10 in the store w maps
        // to.
        EXPECT_FLOAT_EQ(trace(t, n)[5], 1000.0f * w + 2 * 5) << w;
    }
    // Entries are numbered from 1. Both 0 and any number past the last entry are refused with
    // BAD_BIN.
    EXPECT_EQ(rec_load_bin_entry("out.bin", 3, review_settings(), &r, st_), REC_LOAD_BAD_BIN);
    EXPECT_EQ(rec_load_bin_entry("out.bin", 0, review_settings(), &r, st_), REC_LOAD_BAD_BIN);
}

// A BIN entry whose sweeps averaged is damaged (not a number, infinite, negative, larger than any
// count) loads with nothing averaged or a saturated count of pairs: never a conversion out of
// range, never a negative count.
TEST_F(RecordingTest, ABinEntrysDamagedSweepCountIsKeptInRange) {
    const int n = 16;
    struct Case {
        float stored;
        float sweeps;                // loaded sweeps_averaged
        int pairs;
    } cases[] = {
        {NAN, 0.0f, 0},
        {INFINITY, 0.0f, 0},
        {-INFINITY, 0.0f, 0},
        {-500.0f, 0.0f, 0},
        {1e30f, 1e30f, INT32_MAX},
        {3e9f, 3e9f, 750000000},
        {4000.0f, 4000.0f, 1000},
    };
    const int sweeps_per_set = 4;
    BinHeader h = bin_header_for_run(32000, n, 0, int16_t(std::size(cases)), "clicks.lst");
    // The header's sweep count is the per-set divisor behind the expected pair counts.
    h.sweeps = sweeps_per_set;
    ASSERT_EQ(bin_open(h), 0);
    for (size_t k = 0; k < std::size(cases); k++) {
        BinEntry e{};
        e.param_number = int16_t(k + 1);
        e.sweeps_averaged = cases[k].stored;
        std::vector<float> w(n, 1.0f);
        ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
    }
    ASSERT_EQ(bin_close(h), 0);
    for (size_t k = 0; k < std::size(cases); k++) {
        SCOPED_TRACE(cases[k].stored);
        Recording r;
        ASSERT_EQ(rec_load_bin_entry("out.bin", int(k + 1), review_settings(), &r, st_), REC_LOAD_OK);
        // The single stored count fills both sweeps_averaged slots.
        EXPECT_EQ(r.sweeps_averaged[0], cases[k].sweeps);
        EXPECT_EQ(r.sweeps_averaged[1], cases[k].sweeps);
        EXPECT_EQ(r.pairs, cases[k].pairs);
    }
}

}  // namespace
