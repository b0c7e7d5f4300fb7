// tests/files/sweep_fixture.h -- what the sweep-file tests share: sets with values that tell every
// sample, sweep and set apart, an independent byte-level builder of sweep files of every version
// (written from the layout table, not with files/le.h), and a fixture in a temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "files/sweep_file.h"
#include "files/token_fixture.h"
#include "support/temp_dir.h"

namespace sweep_test {

using token_test::Bytes;
using token_test::f32;
using token_test::i16;
using token_test::i32;
using token_test::load;
using token_test::save;

inline void add16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 255));
    b.push_back(static_cast<uint8_t>((v >> 8) & 255));
}
inline void add32(Bytes& b, int64_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>((v >> (8 * k)) & 255));
}
inline void addf(Bytes& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    add32(b, u);
}

// Set k's values: sample i of channel c, the extremes, sweep j's single-point value.
inline float sum_value(int k, int c, int i) { return (c ? -1.0f : 1.0f) * (1000.0f * k + i + 0.25f); }
inline int16_t extreme_value(int k, int e) { return static_cast<int16_t>((e % 2 ? -1 : 1) * (100 * (e / 2 + 1) + k)); }
inline int16_t trace_value(int k, int c, int j) { return static_cast<int16_t>((c ? -1 : 1) * (10 * k + j + 1)); }
inline float fit_value(int i) { return 0.5f * i - 3.0f; }

// A set in memory with its own sums buffer (2N floats), filled as set k (both channels).
struct OwnedSet {
    std::vector<float> sums;
    SwpSet set{};
    explicit OwnedSet(int n) : sums(2 * static_cast<size_t>(n), -7.0f) {
        set.sums = sums.data();
        set.capacity = sums.size();
    }
    void fill(int n, int k) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) sums[c * n + i] = sum_value(k, c, i);
        for (int e = 0; e < 4; ++e) set.extremes[e] = extreme_value(k, e);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < kSwpTraceMax; ++j) set.trace[c][j] = trace_value(k, c, j);
    }
};

// The header a recording test gives.
inline SwpHeader record_header(int n, int s, int mask) {
    SwpHeader h{};
    h.check_level = 42.5f;
    h.single_point = n / 2;
    h.points = n;
    h.sweeps = s;
    h.rate_hz = 48000;
    h.channels = mask;
    h.gain_index = 3;
    h.ad_sensitivity = -9400.0f;
    return h;
}

// Records sets first..first+count-1 into `name` with the header; true when every call worked.
inline bool record_sets(const std::string& name, const SwpHeader& h, int first, int count) {
    std::vector<float> fit(static_cast<size_t>(h.points));
    for (int i = 0; i < h.points; ++i) fit[i] = fit_value(i);
    SweepFile* sf = swp_open_record(name.c_str(), h, fit.data());
    if (!sf) return false;
    OwnedSet set(h.points);
    bool ok = true;
    for (int k = first; k < first + count; ++k) {
        set.fill(h.points, k);
        ok = ok && swp_write_set(sf, set.set) > 0;
    }
    return swp_close(sf) == 0 && ok;
}

// A sweep file of any version, built from the layout table. Fields a version does not store are
// not written; the blocks follow that version's layout.
struct FileLayout {
    int     version;
    float   level;
    int     sp_raw;              // single-point index as stored
    int     points;              // N (as stored from version 2; the default 2048 below)
    int     sweeps;              // s (likewise, default 20)
    int32_t rate;
    int     divisor;             // version 3 on
    int     channels;            // version 5 on (both channels before)
    int32_t gain;                // version 5 on
    float   ad;                  // version 6
};

inline const char* version_name(int v) {
    static const char* const names[] = {"SWP", "SW1", "SW2", "SW3", "SW4", "SW5", "SW6"};
    return names[v];
}

inline Bytes build_header(const FileLayout& f) {
    Bytes b;
    const char* name = version_name(f.version);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(name[k]));   // with its NUL
    addf(b, f.level);
    add16(b, f.sp_raw);
    if (f.version >= 2) {
        add16(b, f.points);
        add16(b, f.sweeps);
        add32(b, f.rate);
    }
    if (f.version >= 3) add16(b, f.divisor);
    if (f.version >= 5) {
        add16(b, f.channels);
        add32(b, f.gain);
    }
    if (f.version >= 6) addf(b, f.ad);
    return b;
}

// N and s as the version has them: stored from version 2, else 2048 and 20.
inline int points_of(const FileLayout& f) { return f.version >= 2 ? f.points : 2048; }
inline int sweeps_of(const FileLayout& f) { return f.version >= 2 ? f.sweeps : 20; }
inline int mask_of(const FileLayout& f) { return f.version >= 5 ? f.channels : 3; }

// Block of set k: sums, extremes (version 1 on), two single-point floats (version 3: A is
// 0.5 + k, B is -0.5 - k), per-sweep values (version 4 on).
inline void add_block(Bytes& b, const FileLayout& f, int k) {
    const int n = points_of(f), s = sweeps_of(f), mask = mask_of(f);
    for (int c = 0; c < 2; ++c)
        if (mask & (1 << c))
            for (int i = 0; i < n; ++i) addf(b, sum_value(k, c, i));
    if (f.version >= 1) {
        for (int e = 0; e < 4; ++e) add16(b, extreme_value(k, e));
        for (int z = 0; z < 8; ++z) b.push_back(0);
    }
    if (f.version == 3) {
        addf(b, 0.5f + k);
        addf(b, -0.5f - k);
    }
    if (f.version >= 4)
        for (int c = 0; c < 2; ++c)
            if (mask & (1 << c))
                for (int j = 0; j < s; ++j) add16(b, trace_value(k, c, j));
}

inline Bytes build_file(const FileLayout& f, int sets) {
    Bytes b = build_header(f);
    for (int i = 0; i < points_of(f); ++i) addf(b, fit_value(i));
    for (int k = 0; k < sets; ++k) add_block(b, f, k);
    return b;
}

class SweepFileTest : public ::testing::Test {
protected:
    TempDir dir_;
};

}  // namespace sweep_test
