// tests/files/token_fixture.h -- what the token-file tests share: an independent byte-level view
// of token files written from the layout tables, a recorder of operator notices, and a fixture
// that makes ABR files with their skeleton in a temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "config/notify.h"
#include "files/token_file.h"
#include "support/temp_dir.h"

namespace token_test {

// ---- an independent byte-level view of token files, written from the layout tables ----
// Deliberately not using files/le.h: a mistake shared by writer and reader would go unseen.

using Bytes = std::vector<uint8_t>;

inline Bytes load(const std::string& path) {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

inline void save(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
}

inline int i16(const Bytes& b, size_t off) {
    int v = b.at(off) + 256 * b.at(off + 1);
    return v >= 32768 ? v - 65536 : v;
}
inline int64_t i32(const Bytes& b, size_t off) {
    int64_t v = 0;
    for (int k = 3; k >= 0; --k) v = v * 256 + b.at(off + k);
    return v >= 2147483648LL ? v - 4294967296LL : v;
}
inline float f32(const Bytes& b, size_t off) {
    uint32_t u = 0;
    for (int k = 3; k >= 0; --k) u = u * 256 + b.at(off + k);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline std::string text(const Bytes& b, size_t off, size_t n) {
    std::string s;
    for (size_t k = 0; k < n && b.at(off + k); ++k) s += static_cast<char>(b.at(off + k));
    return s;
}
inline bool zeros(const Bytes& b, size_t off, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (b.at(off + k)) return false;
    return true;
}

inline void put16(Bytes& b, size_t off, int v) {
    b.at(off) = static_cast<uint8_t>(v & 255);
    b.at(off + 1) = static_cast<uint8_t>((v >> 8) & 255);
}
inline void put32(Bytes& b, size_t off, int64_t v) {
    for (int k = 0; k < 4; ++k) b.at(off + k) = static_cast<uint8_t>((v >> (8 * k)) & 255);
}
inline void putf(Bytes& b, size_t off, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, off, u);
}
inline void puttext(Bytes& b, size_t off, const char* s) {
    for (size_t k = 0; s[k]; ++k) b.at(off + k) = static_cast<uint8_t>(s[k]);
}

constexpr size_t B = 512;

// The run summary has no padding, so it can be compared as bytes; the header is compared field
// by field.
static_assert(sizeof(TfSummary) == 376);

inline void expect_same_header(const TfHeader& a, const TfHeader& b) {
    EXPECT_EQ(a.wt_av, b.wt_av);
    EXPECT_EQ(a.summary_layout, b.summary_layout);
    EXPECT_EQ(a.aqm, b.aqm);
    EXPECT_EQ(a.qm_points, b.qm_points);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.data_blocks, b.data_blocks);
    EXPECT_EQ(a.pqm, b.pqm);
    EXPECT_EQ(a.stop_pairs, b.stop_pairs);
    EXPECT_EQ(a.end_pairs, b.end_pairs);
    EXPECT_EQ(a.restarts, b.restarts);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.amp_gain1, b.amp_gain1);
    EXPECT_EQ(a.amp_gain2, b.amp_gain2);
    EXPECT_EQ(a.averages_kept, b.averages_kept);
    EXPECT_EQ(a.played_back, b.played_back);
    EXPECT_EQ(a.rate_exp, b.rate_exp);
    EXPECT_EQ(a.rate_mant, b.rate_mant);
    EXPECT_EQ(a.magic, b.magic);
    EXPECT_EQ(a.ident, b.ident);
    EXPECT_STREQ(a.type, b.type);
    EXPECT_EQ(std::memcmp(&a.summary, &b.summary, sizeof a.summary), 0);
}

// ---- operator messages ----

inline std::vector<std::string> g_messages;
inline void capture(const Notice& notice) {
    std::string m;
    for (int i = 0; i < notice.count; i++)
        m += std::string(m.empty() ? "" : "|") + notice.lines[i];
    g_messages.push_back(m);
}

class TokenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        tf_reset_for_test();
        g_messages.clear();
        notify_set_sink(capture);
    }
    void TearDown() override {
        tf_reset_for_test();
        notify_set_sink(nullptr);
    }

    // A new ABR file with its skeleton written.
    TokenFile* make(const char* name, int nrec, int npts) {
        TokenFile* tf = tf_create(name);
        if (!tf) return nullptr;
        std::strcpy(tf->header.type, "ABR");
        tf->header.rate_exp = 1;
        tf->header.rate_mant = 3200;
        tf->params.nrec = static_cast<int16_t>(nrec);
        tf->params.npts = static_cast<int16_t>(npts);
        EXPECT_EQ(tinit(tf), 0);
        return tf;
    }
    TempDir dir;
};

}  // namespace token_test

using namespace token_test;
