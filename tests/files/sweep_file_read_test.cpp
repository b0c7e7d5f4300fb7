// tests/files/sweep_file_read_test.cpp -- reading sweep files: every older version with its
// defaults and block layout, every header that is refused, and a list of files played as one
// stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include "files/sweep_fixture.h"

using namespace sweep_test;

namespace {

struct VersionCase {
    FileLayout layout;
    // What the reader must make of it.
    int points, sweeps;
    int32_t rate;
    int channels;
    int single_point;
    int32_t gain;
    float ad;
    bool no_rejection;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A valid version-6 file's layout, for the refusal table to spoil one field of.
FileLayout v6(int n = 24, int s = 3) { return FileLayout{6, 30.0f, 5, n, s, 48000, 0, 3, 2, -9400.0f}; }

}  // namespace

// Versions 0 to 6 read with their header lengths, the defaults of the fields they lack, and their
// per-set blocks; single-point values come from the version-3 floats, else from the sums at the
// single-point index (divided by the divisor, limited to N); what a version lacks reads as zero.
TEST_F(SweepFileTest, EveryVersionReadsWithItsDefaults) {
    const VersionCase cases[] = {
        {{0, 61.0f, 100, 0, 0, 0, 0, 0, 0, 0}, 2048, 20, 50000, 3, 100, -1, 3267.7f, true},
        {{1, 61.0f, 3000, 0, 0, 0, 0, 0, 0, 0}, 2048, 20, 50000, 3, 2048, -1, 3267.7f, true},
        {{2, 61.0f, 7, 16, 4, 20000, 0, 0, 0, 0}, 16, 4, 20000, 3, 7, -1, 3267.7f, true},
        {{3, 61.0f, 40, 16, 4, 20000, 4, 0, 0, 0}, 16, 4, 20000, 3, 10, -1, 3267.7f, true},
        {{4, 61.0f, 12, 16, 4, 25000, 0, 0, 0, 0}, 16, 4, 25000, 3, 12, -1, 3267.7f, true},
        {{5, 61.0f, 12, 16, 4, 25000, 3, 2, 7, 0}, 16, 4, 25000, 2, 4, 7, -8302.3f, false},
        {{5, 61.0f, 3, 16, 200, 25000, 0, 1, 0, 0}, 16, 200, 25000, 1, 3, 0, -8302.3f, false},
        {{6, 61.0f, -5, 16, 4, 96000, 0, 3, 5, 1234.5f}, 16, 4, 96000, 3, 0, 5, 1234.5f, false},
    };
    for (const VersionCase& c : cases) {
        const FileLayout& f = c.layout;
        SCOPED_TRACE(::testing::Message() << "version " << f.version << " sp " << f.sp_raw);
        save("old.swp", build_file(f, 2));
        SwpResult r;
        const char* why = nullptr;
        SweepFile* sf = swp_open_play("old.swp", &r, &why);
        ASSERT_NE(sf, nullptr) << swp_result_text(r) << " " << (why ? why : "");
        const SwpHeader& h = sf->header;
        EXPECT_EQ(h.version, f.version);
        EXPECT_EQ(h.header_bytes, static_cast<int>(build_header(f).size()));
        EXPECT_EQ(h.check_level, 61.0f);
        EXPECT_EQ(h.points, c.points);
        EXPECT_EQ(h.sweeps, c.sweeps);
        EXPECT_EQ(h.rate_hz, c.rate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.single_point, c.single_point);
        EXPECT_EQ(h.gain_index, c.gain);
        EXPECT_EQ(h.ad_sensitivity, c.ad);
        EXPECT_EQ(h.no_rejection, c.no_rejection);
        EXPECT_EQ(swp_has_single_point(h), f.version != 0);
        for (int i = 0; i < c.points; ++i) ASSERT_EQ(sf->check_fit[i], fit_value(i));
        EXPECT_EQ(swp_whole_sets(sf), 2);

        OwnedSet set(c.points);
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(swp_read_set(sf, &set.set), SWP_OK);
            for (int ch = 0; ch < 2; ++ch) {
                const bool used = c.channels & (1 << ch);
                for (int i = 0; i < c.points; ++i)
                    ASSERT_EQ(set.sums[ch * c.points + i], used ? sum_value(k, ch, i) : 0.0f);
                float sp = 0.0f;
                if (f.version == 3) sp = ch ? -0.5f - k : 0.5f + k;
                else if (used && c.single_point < c.points) sp = sum_value(k, ch, c.single_point);
                EXPECT_EQ(set.set.single_point[ch], sp);
                for (int j = 0; j < kSwpTraceMax; ++j)
                    ASSERT_EQ(set.set.trace[ch][j],
                              f.version >= 4 && used && j < c.sweeps ? trace_value(k, ch, j) : 0);
            }
            for (int e = 0; e < 4; ++e)
                EXPECT_EQ(set.set.extremes[e], f.version >= 1 ? extreme_value(k, e) : 0);
        }
        EXPECT_EQ(swp_read_set(sf, &set.set), SWP_END);
        swp_close(sf);
    }
}

// Nothing in a file is trusted: each of these is "Not a valid sweep file!" (or cannot be opened)
// and nothing is read from it.
TEST_F(SweepFileTest, ImpossibleFilesAreRefused) {
    struct Refusal {
        const char* what;
        Bytes bytes;
        SwpResult result;
    };
    auto with = [](FileLayout f, void (*change)(FileLayout&)) {
        change(f);
        return build_file(f, 1);
    };
    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    Bytes random(4096);
    uint32_t x = 12345;
    for (auto& byte : random) byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    Bytes no_nul = build_file(v6(), 1);
    no_nul[3] = ' ';
    Bytes lower = build_file(v6(), 1);
    lower[0] = 's';
    Bytes sw7 = build_file(v6(), 1);
    sw7[2] = '7';
    const Bytes good = build_file(v6(), 1);
    const Refusal refusals[] = {
        {"random bytes", random, SWP_NOT_VALID},
        {"empty", Bytes{}, SWP_NOT_VALID},
        {"3 bytes", cut(good, 3), SWP_NOT_VALID},
        {"name without NUL", no_nul, SWP_NOT_VALID},
        {"lower-case name", lower, SWP_NOT_VALID},
        {"SW7", sw7, SWP_NOT_VALID},
        {"v6 header cut", cut(good, 29), SWP_NOT_VALID},
        {"v2 header cut", cut(build_file({2, 0, 0, 16, 4, 20000, 0, 0, 0, 0}, 0), 17), SWP_NOT_VALID},
        {"v0 header cut", cut(build_file({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), 9), SWP_NOT_VALID},
        {"check-fit copy cut", cut(good, 30 + 4 * 24 - 1), SWP_NOT_VALID},
        {"v0 check-fit copy cut", cut(build_file({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), 10 + 4 * 2048 - 1), SWP_NOT_VALID},
        {"N 0", with(v6(), [](FileLayout& f) { f.points = 0; }), SWP_NOT_VALID},
        {"N 65535", with(v6(), [](FileLayout& f) { f.points = 65535; }), SWP_NOT_VALID},
        {"N -32768", with(v6(), [](FileLayout& f) { f.points = -32768; }), SWP_NOT_VALID},
        {"N 8193", with(v6(), [](FileLayout& f) { f.points = 8193; }), SWP_NOT_VALID},
        {"s 0", with(v6(), [](FileLayout& f) { f.sweeps = 0; }), SWP_NOT_VALID},
        {"s -5", with(v6(), [](FileLayout& f) { f.sweeps = -5; }), SWP_NOT_VALID},
        {"v2 s 0", with({2, 0, 0, 16, 4, 20000, 0, 0, 0, 0}, [](FileLayout& f) { f.sweeps = 0; }), SWP_NOT_VALID},
        {"rate 0", with(v6(), [](FileLayout& f) { f.rate = 0; }), SWP_NOT_VALID},
        {"rate -48000", with(v6(), [](FileLayout& f) { f.rate = -48000; }), SWP_NOT_VALID},
        {"rate 99", with(v6(), [](FileLayout& f) { f.rate = 99; }), SWP_NOT_VALID},
        {"rate 1000001", with(v6(), [](FileLayout& f) { f.rate = 1000001; }), SWP_NOT_VALID},
        {"mask 0", with(v6(), [](FileLayout& f) { f.channels = 0; }), SWP_NOT_VALID},
        {"mask 4", with(v6(), [](FileLayout& f) { f.channels = 4; }), SWP_NOT_VALID},
        {"mask -1", with(v6(), [](FileLayout& f) { f.channels = -1; }), SWP_NOT_VALID},
        {"v5 mask 0", with({5, 0, 0, 16, 4, 20000, 0, 3, 0, 0}, [](FileLayout& f) { f.channels = 0; }), SWP_NOT_VALID},
        {"gain 8", with(v6(), [](FileLayout& f) { f.gain = 8; }), SWP_NOT_VALID},
        {"gain -1", with(v6(), [](FileLayout& f) { f.gain = -1; }), SWP_NOT_VALID},
        {"v5 gain 100000", with({5, 0, 0, 16, 4, 20000, 0, 3, 0, 0}, [](FileLayout& f) { f.gain = 100000; }), SWP_NOT_VALID},
        {"A/D 0", with(v6(), [](FileLayout& f) { f.ad = 0.0f; }), SWP_NOT_VALID},
        {"A/D NaN", with(v6(), [](FileLayout& f) { f.ad = kNaN; }), SWP_NOT_VALID},
        {"A/D infinite", with(v6(), [](FileLayout& f) { f.ad = INFINITY; }), SWP_NOT_VALID},
        {"level NaN", with(v6(), [](FileLayout& f) { f.level = kNaN; }), SWP_NOT_VALID},
        {"divisor -1", with({3, 0, 0, 16, 4, 20000, 0, 0, 0, 0}, [](FileLayout& f) { f.divisor = -1; }), SWP_NOT_VALID},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        save("bad.swp", c.bytes);
        SwpResult r = SWP_OK;
        const char* why = nullptr;
        EXPECT_EQ(swp_open_play("bad.swp", &r, &why), nullptr);
        EXPECT_EQ(r, c.result);
        EXPECT_NE(why, nullptr);
    }
    EXPECT_STREQ(swp_result_text(SWP_NOT_VALID), "Not a valid sweep file!");

    ASSERT_EQ(mkdir("dir.swp", 0700), 0);
    for (const char* name : {"missing.swp", "dir.swp"}) {
        SwpResult r = SWP_OK;
        EXPECT_EQ(swp_open_play(name, &r), nullptr) << name;
        EXPECT_EQ(r, SWP_CANT_OPEN) << name;
    }
    EXPECT_STREQ(swp_result_text(SWP_CANT_OPEN), "Sweep file open error!");
}

// A list of files plays as one stream: each next file continues after the last whole set of the
// one before, read with its own header length and version (a version-5 file after a version-6
// one), while the stream keeps the first file's header and check-fit copy.
TEST_F(SweepFileTest, ListedFilesPlayAsOneStream) {
    SwpHeader h = record_header(20, 3, 3);
    h.ad_sensitivity = -8302.3f;                       // what a version-5 file has
    ASSERT_TRUE(record_sets("a.swp", h, 0, 2));
    SwpHeader h2 = h;
    h2.check_level = 70.0f;
    h2.single_point = 3;
    ASSERT_TRUE(record_sets("b.swp", h2, 2, 1));
    FileLayout v5{5, 80.0f, 4, 20, 3, 48000, 0, 3, 3, 0};
    Bytes c = build_header(v5);
    for (int i = 0; i < 20; ++i) addf(c, -1.0f);
    for (int k = 3; k < 6; ++k) add_block(c, v5, k);
    c.pop_back();                                      // its last set is cut off
    save("c.swp", c);

    SweepFile* sf = swp_open_play("a.swp");
    ASSERT_NE(sf, nullptr);
    OwnedSet set(20);
    int k = 0;
    for (const char* next : {"b.swp", "c.swp", static_cast<const char*>(nullptr)}) {
        SwpResult r;
        while ((r = swp_read_set(sf, &set.set)) == SWP_OK) {
            for (int i = 0; i < 20; ++i) ASSERT_EQ(set.sums[20 + i], sum_value(k, 1, i)) << k;
            EXPECT_EQ(set.set.single_point[0], sum_value(k, 0, 10));   // the stream's index
            EXPECT_EQ(set.set.trace[1][2], trace_value(k, 1, 2));
            ++k;
        }
        ASSERT_EQ(r, SWP_END);
        if (next) {
            ASSERT_EQ(swp_play_next(sf, next), SWP_OK) << next;
        }
    }
    EXPECT_EQ(k, 5);
    EXPECT_EQ(sf->header.check_level, 42.5f);
    EXPECT_EQ(sf->header.single_point, 10);
    EXPECT_EQ(sf->check_fit[7], fit_value(7));
    ASSERT_EQ(swp_rewind(sf), 0);                      // back to the first set of c.swp
    ASSERT_EQ(swp_read_set(sf, &set.set), SWP_OK);
    EXPECT_EQ(set.sums[0], sum_value(3, 0, 0));
    swp_close(sf);
}

// The next file of a list must mean the same counts per sample: another N, s, rate, channel
// mask, A/D sensitivity or gain ends the stream, as does a file that is not a sweep file or is
// missing; reading then says the end.
TEST_F(SweepFileTest, ListedFileOfAnotherRecordingEndsTheStream) {
    struct Next {
        const char* what;
        void (*change)(SwpHeader&);
    };
    const Next others[] = {
        {"N", [](SwpHeader& h) { h.points = 21; }},
        {"s", [](SwpHeader& h) { h.sweeps = 4; }},
        {"rate", [](SwpHeader& h) { h.rate_hz = 44100; }},
        {"mask", [](SwpHeader& h) { h.channels = 1; }},
        {"A/D", [](SwpHeader& h) { h.ad_sensitivity = 9400.0f; }},
        {"gain", [](SwpHeader& h) { h.gain_index = 4; }},
    };
    const SwpHeader h = record_header(20, 3, 3);
    ASSERT_TRUE(record_sets("first.swp", h, 0, 1));
    save("junk.swp", Bytes(500, 7));
    auto ends = [&](const char* next, SwpResult expected) {
        SweepFile* sf = swp_open_play("first.swp");
        ASSERT_NE(sf, nullptr);
        OwnedSet set(20);
        ASSERT_EQ(swp_read_set(sf, &set.set), SWP_OK);
        ASSERT_EQ(swp_read_set(sf, &set.set), SWP_END);
        const char* why = nullptr;
        EXPECT_EQ(swp_play_next(sf, next, &why), expected);
        if (expected != SWP_CANT_OPEN) {
            EXPECT_NE(why, nullptr);
        }
        EXPECT_EQ(swp_read_set(sf, &set.set), SWP_END);
        EXPECT_EQ(swp_read_set(sf, &set.set), SWP_END);
        swp_close(sf);
    };
    for (const Next& o : others) {
        SCOPED_TRACE(o.what);
        SwpHeader other = h;
        o.change(other);
        ASSERT_TRUE(record_sets("other.swp", other, 0, 2));
        ends("other.swp", SWP_OTHER_STREAM);
    }
    ends("junk.swp", SWP_NOT_VALID);
    ends("missing.swp", SWP_CANT_OPEN);
}
