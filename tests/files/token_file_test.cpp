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
#include "files/token_file.h"
#include "support/temp_dir.h"

namespace {

// ---- an independent byte-level view of token files, written from the layout tables ----
// Deliberately not using files/le.h: a mistake shared by writer and reader would go unseen.

using Bytes = std::vector<uint8_t>;

Bytes load(const std::string& path) {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

void save(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
}

int i16(const Bytes& b, size_t off) {
    int v = b.at(off) + 256 * b.at(off + 1);
    return v >= 32768 ? v - 65536 : v;
}
int64_t i32(const Bytes& b, size_t off) {
    int64_t v = 0;
    for (int k = 3; k >= 0; --k) v = v * 256 + b.at(off + k);
    return v >= 2147483648LL ? v - 4294967296LL : v;
}
float f32(const Bytes& b, size_t off) {
    uint32_t u = 0;
    for (int k = 3; k >= 0; --k) u = u * 256 + b.at(off + k);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
std::string text(const Bytes& b, size_t off, size_t n) {
    std::string s;
    for (size_t k = 0; k < n && b.at(off + k); ++k) s += static_cast<char>(b.at(off + k));
    return s;
}
bool zeros(const Bytes& b, size_t off, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (b.at(off + k)) return false;
    return true;
}

void put16(Bytes& b, size_t off, int v) {
    b.at(off) = static_cast<uint8_t>(v & 255);
    b.at(off + 1) = static_cast<uint8_t>((v >> 8) & 255);
}
void put32(Bytes& b, size_t off, int64_t v) {
    for (int k = 0; k < 4; ++k) b.at(off + k) = static_cast<uint8_t>((v >> (8 * k)) & 255);
}
void putf(Bytes& b, size_t off, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, off, u);
}
void puttext(Bytes& b, size_t off, const char* s) {
    for (size_t k = 0; s[k]; ++k) b.at(off + k) = static_cast<uint8_t>(s[k]);
}

constexpr size_t B = 512;

// The run summary has no padding, so it can be compared as bytes; the header is compared field
// by field.
static_assert(sizeof(TfSummary) == 376);

void expect_same_header(const TfHeader& a, const TfHeader& b) {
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

std::vector<std::string> g_messages;
void capture(const char* a, const char* b, const char* c) {
    std::string m;
    for (const char* s : {a, b, c})
        if (s) m += std::string(m.empty() ? "" : "|") + s;
    g_messages.push_back(m);
}

class TokenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        tf_reset_for_test();
        g_messages.clear();
        tf_set_message_hook(capture);
    }
    void TearDown() override { tf_reset_for_test(); }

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

}  // namespace

// The block arithmetic: where everything lands and how long the skeleton is.
TEST_F(TokenFileTest, SkeletonGeometry) {
    struct Case {
        int npts, nrec, bpr, data_blocks;
    } cases[] = {{1024, 10, 4, 40}, {257, 3, 2, 6}, {256, 3, 1, 3}, {1, 1, 1, 1}, {8192, 10, 32, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.npts);
        EXPECT_EQ(tf_blocks_per_record(c.npts), c.bpr);
        TokenFile* tf = make("g.abr", c.nrec, c.npts);
        ASSERT_NE(tf, nullptr);
        EXPECT_EQ(tf->header.data_blocks, c.data_blocks);
        std::vector<int16_t> samples(c.npts, 7);
        EXPECT_EQ(tf_put_record(tf, samples.data(), 1), c.bpr * 512);
        ASSERT_EQ(tf_close(tf), 0);
        Bytes b = load("g.abr");
        ASSERT_EQ(b.size(), (c.nrec + c.data_blocks + 2) * B);
        EXPECT_EQ(i16(b, 10), c.data_blocks);
        size_t params = (c.data_blocks + 1) * B;
        EXPECT_EQ(i16(b, params + 0), c.nrec);
        EXPECT_EQ(i16(b, params + 2), c.npts);
        EXPECT_EQ(i16(b, params + 6), 1);           // record written last
        size_t desc1 = (c.data_blocks + 2) * B;
        EXPECT_EQ(i16(b, desc1 + 0), 1);
        EXPECT_EQ(i32(b, desc1 + 4), 1);
        EXPECT_EQ(i16(b, 1 * B + 2 * (c.npts - 1)), 7);  // last sample of record 1
    }
}

// The worked example in full: 1024 points, 10 records.
TEST_F(TokenFileTest, TenRecordsOf1024Points) {
    TokenFile* tf = make("t.abr", 10, 1024);
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(1024);
    for (int i = 0; i < 1024; ++i) s[i] = static_cast<int16_t>(i - 512);
    ASSERT_EQ(tf_put_record(tf, s.data(), 3), 4 * 512);
    ASSERT_EQ(tf_close(tf), 0);
    Bytes b = load("t.abr");
    ASSERT_EQ(b.size(), 52 * B);
    EXPECT_EQ(i16(b, 10), 40);
    EXPECT_EQ(i16(b, 41 * B), 10);
    EXPECT_EQ(i16(b, 44 * B), 3);                   // descriptor 3 at block D + 1 + 3
    EXPECT_EQ(i32(b, 44 * B + 4), 9);               // record 3 starts at block 4 * 2 + 1
    EXPECT_EQ(i16(b, 9 * B), -512);
    EXPECT_EQ(i16(b, 9 * B + 2 * 1023), 511);
    EXPECT_TRUE(zeros(b, 1 * B, 8 * B));            // records 1 and 2 untouched
}

TEST_F(TokenFileTest, FreshContextAndCreatedFileMode) {
    TokenFile* tf = tf_create("fresh.abr");
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->header.version, 132);
    EXPECT_EQ(tf->header.summary_layout, 2);
    EXPECT_EQ(tf->header.magic, -32000);
    EXPECT_EQ(tf->header.ident, 11111);
    EXPECT_EQ(tf->header.rate_exp, 3);
    EXPECT_EQ(tf->header.rate_mant, 1);
    EXPECT_EQ(tf_sampling_rate(tf->header), 1000);
    EXPECT_EQ(tf->params.nrec, 0);
    EXPECT_EQ(tf->params.npts, 256);
    EXPECT_EQ(tf->params.current, 0);
    EXPECT_STREQ(tf->params.blank1, "     ");
    EXPECT_STREQ(tf->params.patient.comment, " ");
    EXPECT_EQ(tf->desc.record, 1);
    EXPECT_EQ(tf->desc.first_block, 1);
    struct stat st;
    ASSERT_EQ(stat("fresh.abr", &st), 0);
    EXPECT_EQ(st.st_size, 0);                       // nothing written before tinit
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(tf_close(tf), 0);

    // Re-creating over a readable file truncates it and narrows its mode to the owner.
    ASSERT_EQ(chmod("fresh.abr", 0644), 0);
    tf = tf_create("fresh.abr");
    ASSERT_NE(tf, nullptr);
    ASSERT_EQ(stat("fresh.abr", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    tf_close(tf);
    EXPECT_EQ(tf_create("no/such/dir/x.abr"), nullptr);
}

// Records never written read as zeros; the file has its full length from the start.
TEST_F(TokenFileTest, UnwrittenRecordsReadAsZeros) {
    TokenFile* tf = make("z.abr", 10, 1024);
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(1024, -1234);
    for (int r = 1; r <= 6; ++r) {
        s[0] = static_cast<int16_t>(r);
        tf->desc.sweeps = static_cast<int16_t>(100 + r);
        ASSERT_EQ(tf_put_record(tf, s.data(), r), 4 * 512);
    }
    ASSERT_EQ(tf_close(tf), 0);
    EXPECT_EQ(load("z.abr").size(), 52 * B);

    tf = tf_open("z.abr");
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->params.current, 6);
    EXPECT_EQ(tf->desc.sweeps, 106);                // current record's descriptor read at open
    std::vector<int16_t> buf(1024, 99);
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 8), 4 * 512);
    for (int16_t v : buf) ASSERT_EQ(v, 0);
    EXPECT_EQ(tf->desc.record, 0);
    EXPECT_EQ(tf->desc.sweeps, 0);
    // The last descriptor block is reserved empty, not a copy of another record's descriptor.
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 10), 4 * 512);
    EXPECT_EQ(tf->desc.record, 0);
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 4), 4 * 512);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(buf[1023], -1234);
    EXPECT_EQ(tf->desc.sweeps, 104);
    tf_close(tf);
}

// Record numbers outside 1..nrec and buffers too small are refused without touching anything.
TEST_F(TokenFileTest, RecordNumbersOutOfRange) {
    TokenFile* tf = make("r.abr", 3, 300);
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(512, 5);
    ASSERT_EQ(tf_put_record(tf, s.data(), 2), 1024);
    Bytes before = load("r.abr");

    EXPECT_EQ(tf_put_record(tf, s.data(), 0), 0);   // r < 1: nothing, 0
    EXPECT_EQ(tf_put_record(tf, s.data(), -3), 0);
    EXPECT_EQ(tf_put_record(tf, s.data(), 4), -1);  // past the last record: would hit the params
    EXPECT_EQ(tf->params.current, 2);
    EXPECT_EQ(load("r.abr"), before);

    std::vector<int16_t> buf(512, 77);
    const TfDescriptor desc = tf->desc;
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 0), -1);
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 4), -1);
    EXPECT_EQ(tf_get_record(tf, buf.data(), 299, 2), -1);  // smaller than npts
    for (int16_t v : buf) ASSERT_EQ(v, 77);
    EXPECT_EQ(tf->desc.record, desc.record);
    EXPECT_EQ(tf->desc.first_block, desc.first_block);
    EXPECT_EQ(tf->desc.sweeps, desc.sweeps);
    EXPECT_EQ(tf_write_descriptor(tf, 0), -1);
    EXPECT_EQ(tf_write_descriptor(tf, 4), -1);

    // A buffer of npts samples gets npts samples, not the block tail.
    std::vector<int16_t> exact(301, 77);
    EXPECT_EQ(tf_get_record(tf, exact.data(), 300, 2), 600);
    EXPECT_EQ(exact[299], 5);
    EXPECT_EQ(exact[300], 77);

    // Counts changed in the context after the skeleton was written no longer match the file:
    // refused rather than written over the parameter block or past a buffer.
    for (auto [nrec, npts] : {std::pair{3, -5}, {3, 0}, {50, 300}, {3, 2000}}) {
        SCOPED_TRACE(npts);
        tf->params.nrec = static_cast<int16_t>(nrec);
        tf->params.npts = static_cast<int16_t>(npts);
        EXPECT_EQ(tf_put_record(tf, s.data(), 3), -1);
        EXPECT_EQ(tf_get_record(tf, exact.data(), 301, 1), -1);
        EXPECT_EQ(tf_write_descriptor(tf, 1), -1);
    }
    tf_close(tf);
    EXPECT_EQ(load("r.abr"), before);
}

// Every header, run-summary, parameter and descriptor field lands at its offset and comes back.
TEST_F(TokenFileTest, RoundTripOfEveryField) {
    TokenFile* tf = tf_create("rt.abr");
    ASSERT_NE(tf, nullptr);
    TfHeader& h = tf->header;
    std::strcpy(h.type, "ABR");
    h.wt_av = 3; h.aqm = 4; h.qm_points = 77; h.pqm = 1; h.stop_pairs = 12; h.end_pairs = 34;
    h.restarts = 2; h.channels = 3; h.amp_gain2 = 50; h.averages_kept = 3; h.played_back = 1;
    h.rate_exp = 1; h.rate_mant = 3200;
    TfSummary& s = h.summary;
    s.check_level = 55; s.event_mask = 0x5a5; s.window_start = 32; s.window_end = 320;
    s.single_point = 176; s.min_sets = 8;
    for (int i = 0; i < 12; ++i) s.marks[i] = static_cast<int16_t>(-100 + 17 * i);
    s.repr1 = 0.7f; s.repr2 = 0.9f; s.vr1 = 3.1f; s.vr2 = 6.2f;
    for (int k = 0; k < 12; ++k) {
        s.events[k] = TfEvent{1000 * k + 1, static_cast<int16_t>(2 * k), static_cast<int16_t>(3 * k),
                              k + 0.25f, k + 0.5f, k + 0.75f, -k - 0.125f};
    }
    s.weight_sum_a = 123.5f; s.weight_sum_b = 234.5f; s.noise_acc1 = 1e-3f; s.noise_acc2 = 2e-3f;
    s.check_fit_ms = 98765;
    for (int i = 0; i < 4; ++i) s.residual_noise[i] = -20.5f - i;

    TfParams& q = tf->params;
    q.nrec = 10; q.npts = 300;                     // bpr 2, D 20
    std::strcpy(q.blank2, "ab");
    std::strcpy(q.patient.comment, "left ear retest after wax removal");
    std::strcpy(q.patient.last_name, "Smithsonian1");   // 12 characters: fills all but the NUL
    std::strcpy(q.patient.first_name, "Ann");
    q.patient.ear = 'L';
    std::strcpy(q.patient.id, "ID-42");
    std::strcpy(q.patient.date_of_birth, "1970-01-02");
    q.target = 68.5f; q.limit = 12.25f; q.duration_s = 321;
    std::strcpy(q.date, "05-Jan-11");
    std::strcpy(q.sweep_summary, "400/420 95%");
    std::strcpy(q.sweeps_text, "20 swp/set");
    q.stop_flag = 2;
    ASSERT_EQ(tinit(tf), 0);

    std::vector<int16_t> samples(300);
    for (int i = 0; i < 300; ++i) samples[i] = static_cast<int16_t>(i % 2 ? -i * 100 : i * 90);
    TfRecordInfo info{20, 31.5f, 70.25f, "Click:0.1ms", "a comment", 32, 320, 1638, 9400.0f, -1,
                      5.0f};
    time_t before = time(nullptr);
    ASSERT_EQ(tf_store_converted(tf, samples.data(), 40000, 3, info), 1024);
    time_t after = time(nullptr);
    ASSERT_EQ(tf_write_header(tf), 0);
    const TfSummary want_summary = s;               // h, s and q go with the context
    const PatientRecord want_patient = q.patient;
    ASSERT_EQ(tf_close(tf), 0);

    Bytes b = load("rt.abr");
    ASSERT_EQ(b.size(), (10 + 20 + 2) * B);
    // Header.
    int expect_header[][2] = {{0, 3},   {2, 2},    {4, 4},     {6, 77},  {8, 132},  {10, 20},
                              {12, 1},  {14, 12},  {16, 34},   {18, 2},  {20, 3},   {22, 1000},
                              {24, 50}, {26, 3},   {28, 1},    {120, 1}, {122, 3200}, {126, 11111}};
    for (auto& e : expect_header) EXPECT_EQ(i16(b, e[0]), e[1]) << "header offset " << e[0];
    EXPECT_EQ(b[124], 0x00);
    EXPECT_EQ(b[125], 0x83);
    EXPECT_EQ(text(b, 128, 4), "ABR");
    EXPECT_EQ(b[131], 0);
    EXPECT_TRUE(zeros(b, 30, 90));
    EXPECT_TRUE(zeros(b, 508, 4));
    // Run summary.
    const size_t S = 132;
    EXPECT_EQ(i16(b, S + 0), 55);
    EXPECT_EQ(i16(b, S + 2), 0x5a5);
    EXPECT_EQ(i16(b, S + 4), 32);
    EXPECT_EQ(i16(b, S + 6), 320);
    EXPECT_EQ(i16(b, S + 8), 176);
    EXPECT_EQ(i16(b, S + 10), 8);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(i16(b, S + 12 + 2 * i), -100 + 17 * i);
    EXPECT_EQ(f32(b, S + 36), 0.7f);
    EXPECT_EQ(f32(b, S + 40), 0.9f);
    EXPECT_EQ(f32(b, S + 44), 3.1f);
    EXPECT_EQ(f32(b, S + 48), 6.2f);
    for (int k = 0; k < 12; ++k) {
        size_t e = S + 52 + 24 * k;
        EXPECT_EQ(i32(b, e), 1000 * k + 1);
        EXPECT_EQ(i16(b, e + 4), 2 * k);
        EXPECT_EQ(i16(b, e + 6), 3 * k);
        EXPECT_EQ(f32(b, e + 8), k + 0.25f);
        EXPECT_EQ(f32(b, e + 12), k + 0.5f);
        EXPECT_EQ(f32(b, e + 16), k + 0.75f);
        EXPECT_EQ(f32(b, e + 20), -k - 0.125f);
    }
    EXPECT_EQ(f32(b, S + 340), 123.5f);
    EXPECT_EQ(f32(b, S + 344), 234.5f);
    EXPECT_EQ(f32(b, S + 348), 1e-3f);
    EXPECT_EQ(f32(b, S + 352), 2e-3f);
    EXPECT_EQ(i32(b, S + 356), 98765);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f32(b, S + 360 + 4 * i), -20.5f - i);
    // Parameter block at D + 1 = 21.
    const size_t P = 21 * B;
    EXPECT_EQ(i16(b, P + 0), 10);
    EXPECT_EQ(i16(b, P + 2), 300);
    EXPECT_EQ(i16(b, P + 6), 3);
    EXPECT_EQ(text(b, P + 8, 6), "     ");
    EXPECT_EQ(text(b, P + 14, 6), "ab");
    EXPECT_EQ(text(b, P + 20, 6), "     ");
    EXPECT_EQ(text(b, P + 26, 82), "left ear retest after wax removal");
    EXPECT_EQ(text(b, P + 108, 13), "Smithsonian1");
    EXPECT_EQ(text(b, P + 121, 12), "Ann");
    EXPECT_EQ(b[P + 133], 'L');
    EXPECT_EQ(text(b, P + 134, 12), "ID-42");
    EXPECT_EQ(text(b, P + 146, 12), "1970-01-02");
    EXPECT_EQ(f32(b, P + 158), 68.5f);
    EXPECT_EQ(f32(b, P + 166), 12.25f);
    EXPECT_EQ(i16(b, P + 174), 321);
    EXPECT_EQ(text(b, P + 176, 16), "05-Jan-11");
    EXPECT_EQ(text(b, P + 192, 16), "400/420 95%");
    EXPECT_EQ(text(b, P + 208, 16), "20 swp/set");
    EXPECT_EQ(i16(b, P + 224), 2);
    EXPECT_TRUE(zeros(b, P + 4, 2));
    EXPECT_TRUE(zeros(b, P + 162, 4));
    EXPECT_TRUE(zeros(b, P + 170, 4));
    EXPECT_TRUE(zeros(b, P + 226, 2));
    // Descriptor 3 at D + 1 + 3 = 24.
    const size_t D3 = 24 * B;
    EXPECT_EQ(i16(b, D3 + 0), 3);
    EXPECT_EQ(i32(b, D3 + 4), 5);
    EXPECT_EQ(i16(b, D3 + 8), 20);
    EXPECT_EQ(i16(b, D3 + 18), 3150);
    EXPECT_EQ(i16(b, D3 + 20), 7025);
    EXPECT_EQ(i32(b, D3 + 26), 40000);
    EXPECT_EQ(i16(b, D3 + 30), 29900);              // largest |sample|: 299 * 100
    int64_t t = i32(b, D3 + 32);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(text(b, D3 + 36, 42), "Click:0.1ms");
    EXPECT_EQ(text(b, D3 + 78, 82), "a comment");
    EXPECT_EQ(i16(b, D3 + 160), 32);
    EXPECT_EQ(i16(b, D3 + 162), 320);
    EXPECT_EQ(i16(b, D3 + 164), -1638);
    EXPECT_EQ(i16(b, D3 + 166), 1638);
    EXPECT_FLOAT_EQ(f32(b, D3 + 174), 40000.0f / 29900.0f / (20 * 9400.0f * 5.0f));
    EXPECT_EQ(f32(b, D3 + 190), -9400.0f);
    EXPECT_EQ(f32(b, D3 + 194), 5.0f);
    for (auto [off, n] : {std::pair{2, 2}, {10, 8}, {22, 4}, {168, 6}, {178, 12}, {198, 314}})
        EXPECT_TRUE(zeros(b, D3 + off, n)) << "descriptor offset " << off;
    // Samples of record 3 at block 5, tail of the second block zero.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(i16(b, 5 * B + 2 * i), samples[i]);
    EXPECT_TRUE(zeros(b, 5 * B + 600, 2 * B - 600));

    // And back through the reader.
    tf = tf_open("rt.abr");
    ASSERT_NE(tf, nullptr);
    const TfHeader& r = tf->header;
    EXPECT_EQ(r.wt_av, 3); EXPECT_EQ(r.aqm, 4); EXPECT_EQ(r.qm_points, 77); EXPECT_EQ(r.pqm, 1);
    EXPECT_EQ(r.stop_pairs, 12); EXPECT_EQ(r.end_pairs, 34); EXPECT_EQ(r.restarts, 2);
    EXPECT_EQ(r.channels, 3); EXPECT_EQ(r.amp_gain1, 1000); EXPECT_EQ(r.amp_gain2, 50);
    EXPECT_EQ(r.averages_kept, 3); EXPECT_EQ(r.played_back, 1); EXPECT_EQ(r.data_blocks, 20);
    EXPECT_EQ(tf_sampling_rate(r), 32000);
    EXPECT_STREQ(r.type, "ABR");
    EXPECT_EQ(std::memcmp(&r.summary, &want_summary, sizeof want_summary), 0);
    EXPECT_EQ(tf->params.current, 3);
    EXPECT_EQ(std::memcmp(&tf->params.patient, &want_patient, sizeof want_patient), 0);
    EXPECT_STREQ(tf->params.blank2, "ab");
    EXPECT_EQ(tf->params.target, 68.5f);
    EXPECT_EQ(tf->params.limit, 12.25f);
    EXPECT_EQ(tf->params.duration_s, 321);
    EXPECT_STREQ(tf->params.date, "05-Jan-11");
    EXPECT_STREQ(tf->params.sweep_summary, "400/420 95%");
    EXPECT_STREQ(tf->params.sweeps_text, "20 swp/set");
    EXPECT_EQ(tf->params.stop_flag, 2);
    const TfDescriptor& d = tf->desc;              // current record 3, read at open
    EXPECT_EQ(d.record, 3); EXPECT_EQ(d.first_block, 5); EXPECT_EQ(d.sweeps, 20);
    EXPECT_EQ(d.atten1, 3150); EXPECT_EQ(d.atten2, 7025); EXPECT_EQ(d.float_peak, 40000);
    EXPECT_EQ(d.sample_peak, 29900); EXPECT_STREQ(d.label, "Click:0.1ms");
    EXPECT_STREQ(d.comment, "a comment"); EXPECT_EQ(d.window_start, 32);
    EXPECT_EQ(d.window_end, 320); EXPECT_EQ(d.threshold_neg, -1638); EXPECT_EQ(d.threshold, 1638);
    EXPECT_EQ(d.ad_sensitivity, -9400.0f); EXPECT_EQ(d.mp_sensitivity, 5.0f);
    EXPECT_FALSE(tf->packed_desc);
    std::vector<int16_t> back(512);
    EXPECT_EQ(tf_get_record(tf, back.data(), back.size(), 3), 1024);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(back[i], samples[i]);
    tf_close(tf);
}

// Texts that fill their whole field have no NUL in the file; in memory they are still
// terminated, and nothing past the field is read.
TEST_F(TokenFileTest, FullWidthTextsStayTerminated) {
    TokenFile* tf = make("w.abr", 1, 256);
    ASSERT_NE(tf, nullptr);
    std::memset(tf->desc.label, 'L', 42);
    tf->desc.label[42] = 0;
    std::vector<int16_t> s(256);
    ASSERT_EQ(tf_put_record(tf, s.data(), 1), 512);
    tf_close(tf);
    Bytes b = load("w.abr");
    size_t desc1 = 3 * B;
    EXPECT_EQ(text(b, desc1 + 36, 42), std::string(42, 'L'));
    EXPECT_EQ(b[desc1 + 78], 0);                    // the comment after it is empty
    // Fill the comment and the date of birth up to the next field, as another writer might.
    for (size_t k = 0; k < 82; ++k) b[desc1 + 78 + k] = 'C';
    for (size_t k = 0; k < 12; ++k) b[2 * B + 146 + k] = 'D';
    save("w.abr", b);
    tf = tf_open("w.abr");
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(std::string(tf->desc.label), std::string(42, 'L'));
    EXPECT_EQ(std::string(tf->desc.comment), std::string(82, 'C'));
    EXPECT_EQ(std::string(tf->params.patient.date_of_birth), std::string(11, 'D'));
    tf_close(tf);
}

// Converting a float waveform: scaled to 32767 above it, truncated below, and the descriptor's
// peaks and scale follow from it.
TEST_F(TokenFileTest, StoringFloatWaveforms) {
    struct Case {
        std::vector<float> x;
        std::vector<int16_t> stored;
        int32_t peak;
    } cases[] = {
        {{40000.0f, -20000.0f, 0.0f}, {32767, -16384, 0}, 40000},
        {{100.7f, -3.9f, 0.49f}, {100, -3, 0}, 100},
        {{-32767.0f, 1.5f, -1.5f}, {-32767, 1, -1}, 32767},
        {{0.0f, 0.0f, 0.0f}, {0, 0, 0}, 0},
    };
    TfRecordInfo info{4, 0, 0, "Tone:2.0ms", nullptr, 0, 100, 0, 9400.0f, 1, 5.0f};
    int r = 0;
    TokenFile* tf = make("fw.abr", 4, 3);
    ASSERT_NE(tf, nullptr);
    for (const Case& c : cases) {
        ++r;
        SCOPED_TRACE(r);
        ASSERT_EQ(tf_store_waveform(tf, c.x.data(), r, info), 512);
        EXPECT_EQ(tf->desc.float_peak, c.peak);
        std::vector<int16_t> back(256);
        ASSERT_EQ(tf_get_record(tf, back.data(), back.size(), r), 512);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], c.stored[i]) << i;
        int s_peak = 0;
        for (int16_t v : c.stored) s_peak = std::max(s_peak, std::abs(int{v}));
        EXPECT_EQ(tf->desc.sample_peak, s_peak);
        float want = s_peak ? static_cast<float>(c.peak / double(s_peak) / (4 * 9400.0 * 5.0)) : 1.0f;
        EXPECT_FLOAT_EQ(tf->desc.scale, want);
        EXPECT_EQ(tf->desc.ad_sensitivity, 9400.0f);
        EXPECT_STREQ(tf->desc.label, "Tone:2.0ms");
        EXPECT_STREQ(tf->desc.comment, "");
    }
    tf_close(tf);
}

// Files that are not token files, or whose counts cannot be right, are refused with a reason and
// without reading outside the file.
TEST_F(TokenFileTest, DamagedFilesAreRefused) {
    TokenFile* tf = make("good.abr", 10, 1024);
    ASSERT_NE(tf, nullptr);
    tf_close(tf);
    const Bytes good = load("good.abr");
    const size_t P = 41 * B;
    struct Case {
        const char* what;
        TfOpenResult want;
        void (*damage)(Bytes&);
    } cases[] = {
        {"empty", TF_OPEN_TRUNCATED, [](Bytes& b) { b.clear(); }},
        {"cut inside the header", TF_OPEN_TRUNCATED, [](Bytes& b) { b.resize(300); }},
        {"cut before the magic", TF_OPEN_TRUNCATED, [](Bytes& b) { b.resize(100); }},
        {"wrong magic", TF_OPEN_BAD_MAGIC, [](Bytes& b) { b[125] = 0x82; }},
        {"magic bytes swapped", TF_OPEN_BAD_MAGIC, [](Bytes& b) { b[124] = 0x83; b[125] = 0; }},
        {"wrong magic, short", TF_OPEN_BAD_MAGIC, [](Bytes& b) { b.resize(200); b[124] = 1; }},
        {"cut inside the records", TF_OPEN_TRUNCATED, [](Bytes& b) { b.resize(20 * B); }},
        {"cut inside the descriptors", TF_OPEN_TRUNCATED, [](Bytes& b) { b.resize(51 * B + 7); }},
        {"negative D", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 10, -5); }},
        {"D past the end", TF_OPEN_TRUNCATED, [](Bytes& b) { put16(b, 10, 30000); }},
        {"D smaller than the records", TF_OPEN_CORRUPT,
         [](Bytes& b) {
             put16(b, 10, 20);
             put16(b, 21 * B, 10);
             put16(b, 21 * B + 2, 1024);
         }},
        {"npts zero", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 41 * B + 2, 0); }},
        {"npts negative", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 41 * B + 2, -1024); }},
        {"nrec negative", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 41 * B, -1); }},
        {"more records than fit", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 41 * B, 11); }},
        {"current record past nrec", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 41 * B + 6, 11); }},
        {"current record negative", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 41 * B + 6, -2); }},
    };
    (void)P;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        c.damage(b);
        save("bad.abr", b);
        TfOpenResult why = TF_OPEN_OK;
        EXPECT_EQ(tf_open("bad.abr", TF_READ_ONLY, &why), nullptr);
        EXPECT_EQ(why, c.want) << tf_open_result_text(why);
        EXPECT_EQ(load("bad.abr"), b);             // refusing never writes
        g_messages.clear();
        EXPECT_EQ(tf_open_abr("bad.abr", true), nullptr);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0],
                  "bad.abr|is not a valid ABR token file.|Press any key or mouse to continue.");
    }
    TfOpenResult why = TF_OPEN_OK;
    EXPECT_EQ(tf_open("missing.abr", TF_READ_ONLY, &why), nullptr);
    EXPECT_EQ(why, TF_OPEN_CANT_OPEN);
    ASSERT_EQ(mkdir("adir.abr", 0700), 0);
    EXPECT_EQ(tf_open("adir.abr", TF_READ_ONLY, &why), nullptr);
    EXPECT_EQ(why, TF_OPEN_CANT_OPEN);
    // A FIFO with no writer is refused at once rather than waited on (in a child, so that a
    // blocking open ends with the alarm instead of hanging the tests).
    ASSERT_EQ(mkfifo("fifo.abr", 0600), 0);
    auto open_fifo = [] {
        alarm(5);
        TfOpenResult w = TF_OPEN_OK;
        TokenFile* f = tf_open("fifo.abr", TF_READ_ONLY, &w);
        _exit(f == nullptr && w == TF_OPEN_CANT_OPEN ? 0 : 1);
    };
    EXPECT_EXIT(open_fifo(), ::testing::ExitedWithCode(0), "");
    // The untouched file still opens.
    tf = tf_open("good.abr", TF_READ_ONLY, &why);
    EXPECT_NE(tf, nullptr);
    EXPECT_EQ(why, TF_OPEN_OK);
    tf_close(tf);
}

// tf_open takes any token file; tf_open_abr also wants the identification and the "ABR" tag, and
// tells the operator when asked to.
TEST_F(TokenFileTest, AbrCheckAndItsMessages) {
    TokenFile* tf = make("ok.abr", 2, 256);
    ASSERT_NE(tf, nullptr);
    tf_close(tf);
    Bytes good = load("ok.abr");
    struct Case {
        const char* what;
        int offset;
        int value;
    } cases[] = {{"identification", 126, 11110}, {"type tag", 128, 'X'}, {"tag too long", 131, 'R'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        if (c.offset == 126) put16(b, 126, c.value);
        else b[c.offset] = static_cast<uint8_t>(c.value);
        save("odd.abr", b);
        tf = tf_open("odd.abr");
        EXPECT_NE(tf, nullptr);                     // a token file all the same
        tf_close(tf);
        g_messages.clear();
        EXPECT_EQ(tf_open_abr("odd.abr", false), nullptr);
        EXPECT_TRUE(g_messages.empty());
        EXPECT_EQ(tf_open_abr("odd.abr", true), nullptr);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0],
                  "odd.abr|is not a valid ABR token file.|Press any key or mouse to continue.");
    }
    g_messages.clear();
    EXPECT_EQ(tf_open_abr("nothere.abr", true), nullptr);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Can't open the file:|nothere.abr");
    tf = tf_open_abr("ok.abr", true);
    EXPECT_NE(tf, nullptr);
    tf_close(tf);
    EXPECT_EQ(g_messages.size(), 1u);
}

namespace {

// An older file, built byte by byte: 10 records of 256 points (bpr 1, D 10), descriptors 1, 2
// and 7 carrying sweep counts 20, 400 and 200, the header fields below as stored.
Bytes old_file(int version, int layout) {
    Bytes b(22 * B, 0);
    put16(b, 0, 2);                  // weighting
    put16(b, 2, layout);
    put16(b, 4, 1);                  // alternate measure, old numbering when < 117
    put16(b, 8, version);
    put16(b, 10, 10);                // D
    put16(b, 12, 4);
    put16(b, 14, 7);                 // set pairs, stop point
    put16(b, 16, 9);                 // set pairs, end
    put16(b, 20, 1);                 // channels
    put16(b, 22, 555);               // first-stage gain
    put16(b, 26, 3);                 // averages kept
    put16(b, 28, 1);                 // played back
    put16(b, 120, 1);
    put16(b, 122, 2000);
    put16(b, 124, -32000);
    put16(b, 126, 11111);
    puttext(b, 128, "ABR");
    const size_t S = 132;
    put16(b, S + 0, 60);
    put16(b, S + 8, 99);             // single point (not in layout 0)
    putf(b, S + 36, 0.5f);           // thresholds (not in layout 0)
    putf(b, S + 48, 7.0f);
    for (int k = 0; k < 12; ++k) {
        if (layout == 0) {
            size_t e = S + 52 + 16 * k;
            put32(b, e, 500 * k + 3);
            put16(b, e + 4, k);
            put16(b, e + 6, 20 * k);
            putf(b, e + 8, 1.5f * k);
            putf(b, e + 12, -2.5f * k);
        } else {
            size_t e = S + 52 + 24 * k;
            put32(b, e, 500 * k + 3);
            put16(b, e + 4, k);
            put16(b, e + 6, 20 * k);
            putf(b, e + 8, 1.5f * k);
            putf(b, e + 12, -2.5f * k);
            putf(b, e + 16, 4.0f);
            putf(b, e + 20, 5.0f);
        }
    }
    putf(b, S + 340, 321.0f);
    put32(b, S + 356, 4444);
    const size_t P = 11 * B;
    put16(b, P + 0, 10);
    put16(b, P + 2, 256);
    put16(b, P + 6, 2);
    puttext(b, P + 108, "Old");
    for (auto [r, sweeps] : {std::pair{1, 20}, {2, 400}, {7, 200}}) {
        size_t d = (11 + r) * B;
        put16(b, d, r);
        put32(b, d + 4, r);
        put16(b, d + 8, sweeps);
    }
    return b;
}

}  // namespace

// The reading rules for older versions, one row per version boundary.
TEST_F(TokenFileTest, OlderVersionsAreReadByTheRules) {
    struct Case {
        int version;
        int stop_pairs, end_pairs, channels, aqm, averages_kept, amp_gain1, played_back;
    } cases[] = {
        {110, 10, 20, 3, 3, 1, 1000, 0},    // pairs from the records: 200/20, 400/20
        {111, 10, 20, 3, 3, 1, 1000, 0},
        {112, 7, 9, 3, 3, 1, 1000, 0},      // pairs stored from here on
        {116, 7, 9, 3, 3, 1, 1000, 0},
        {117, 7, 9, 1, 1, 2, 1000, 1},      // channels and today's measure numbering stored
        {118, 7, 9, 1, 1, 2, 1000, 0},
        {119, 7, 9, 1, 1, 3, 1000, 0},      // averages kept stored
        {122, 7, 9, 1, 1, 3, 1000, 1},
        {123, 7, 9, 1, 1, 3, 1000, 1},
        {124, 7, 9, 1, 1, 3, 1000, 1},      // played-back flag stored
        {125, 7, 9, 1, 1, 3, 555, 1},       // first-stage gain stored
        {132, 7, 9, 1, 1, 3, 555, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        save("old.abr", old_file(c.version, 2));
        TokenFile* tf = tf_open_abr("old.abr", true);
        ASSERT_NE(tf, nullptr);
        const TfHeader& h = tf->header;
        EXPECT_EQ(tf->stored_version, c.version);
        EXPECT_EQ(h.version, 132);
        EXPECT_EQ(h.stop_pairs, c.stop_pairs);
        EXPECT_EQ(h.end_pairs, c.end_pairs);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.aqm, c.aqm);
        EXPECT_EQ(h.averages_kept, c.averages_kept);
        EXPECT_EQ(h.amp_gain1, c.amp_gain1);
        EXPECT_EQ(h.played_back, c.played_back);
        EXPECT_EQ(h.wt_av, 2);
        EXPECT_EQ(h.pqm, 4);
        EXPECT_EQ(tf_sampling_rate(h), 20000);
        EXPECT_EQ(tf_sweeps_per_set(tf), 20);
        EXPECT_EQ(tf->desc.sweeps, 400);            // current record 2
        tf_close(tf);
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(TokenFileTest, OldRunSummaryLayoutIsExpanded) {
    for (int layout : {0, 2}) {
        SCOPED_TRACE(layout);
        save("old.abr", old_file(120, layout));
        TokenFile* tf = tf_open("old.abr");
        ASSERT_NE(tf, nullptr);
        const TfSummary& s = tf->header.summary;
        EXPECT_EQ(tf->stored_layout, layout);
        EXPECT_EQ(tf->header.summary_layout, 2);
        EXPECT_EQ(s.check_level, 60);
        EXPECT_EQ(s.single_point, layout == 0 ? 0 : 99);
        EXPECT_EQ(s.repr1, layout == 0 ? 0.0f : 0.5f);
        EXPECT_EQ(s.vr2, layout == 0 ? 0.0f : 7.0f);
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(s.events[k].time_ms, 500 * k + 3);
            EXPECT_EQ(s.events[k].sets_averaged, k);
            EXPECT_EQ(s.events[k].sets_acquired, 20 * k);
            EXPECT_EQ(s.events[k].alt_a, 1.5f * k);
            EXPECT_EQ(s.events[k].alt_b, -2.5f * k);
            EXPECT_EQ(s.events[k].prim_a, layout == 0 ? 0.0f : 4.0f);
            EXPECT_EQ(s.events[k].prim_b, layout == 0 ? 0.0f : 5.0f);
        }
        EXPECT_EQ(s.weight_sum_a, 321.0f);
        EXPECT_EQ(s.check_fit_ms, 4444);
        tf_close(tf);
    }
}

// Writing a converted header back stores today's form, so reading it again converts nothing twice
// (the alternate measure of a version 110 file would otherwise gain 2 each time).
TEST_F(TokenFileTest, ConvertedHeaderWrittenBackReadsTheSame) {
    save("old.abr", old_file(110, 0));
    TokenFile* tf = tf_open_abr("old.abr", true, TF_READ_WRITE);
    ASSERT_NE(tf, nullptr);
    const TfHeader first = tf->header;
    ASSERT_EQ(tf_write_header(tf), 0);
    ASSERT_EQ(tf_close(tf), 0);
    Bytes b = load("old.abr");
    EXPECT_EQ(i16(b, 8), 132);
    EXPECT_EQ(i16(b, 2), 2);
    EXPECT_EQ(i16(b, 4), 3);
    tf = tf_open("old.abr");
    ASSERT_NE(tf, nullptr);
    expect_same_header(tf->header, first);
    EXPECT_EQ(tf->stored_version, 132);
    tf_close(tf);
}

// Descriptors in the packed form (no gaps at 2, 38 and 182) are recognised and read.
TEST_F(TokenFileTest, PackedDescriptorsAreAccepted) {
    TokenFile* tf = make("p.abr", 3, 512);          // bpr 2, D 6
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(512, 3);
    tf->desc.sweeps = 11;
    ASSERT_EQ(tf_put_record(tf, s.data(), 1), 1024);
    tf_close(tf);
    Bytes b = load("p.abr");
    // Descriptor 2 (block 7 + 2 = 9) in the packed form, block 3.
    size_t d = 9 * B;
    std::fill(b.begin() + d, b.begin() + d + B, 0);
    put16(b, d + 0, 2);
    put32(b, d + 2, 3);                              // first block (regular 4)
    put16(b, d + 6, 40);                             // sweeps (regular 8)
    put16(b, d + 16, 1234);                          // attenuation 1 (regular 18)
    put16(b, d + 18, 2345);                          // attenuation 2 (regular 20)
    put32(b, d + 24, 77777);                         // float peak (regular 26)
    put16(b, d + 28, 32000);                         // sample peak (regular 30)
    put32(b, d + 30, 1262304000);                    // time (regular 32)
    puttext(b, d + 34, "Click:0.1ms");               // label (regular 36)
    puttext(b, d + 74, "packed comment");            // comment (regular 78)
    put16(b, d + 156, 10);                           // window start (regular 160)
    put16(b, d + 158, 200);                          // window end (regular 162)
    put16(b, d + 160, -500);                         // thresholds (regular 164, 166)
    put16(b, d + 162, 500);
    putf(b, d + 170, 0.125f);                        // scale (regular 174)
    putf(b, d + 184, 9400.0f);                       // A/D sensitivity (regular 190)
    putf(b, d + 188, 5.0f);                          // microphone (regular 194)
    save("p.abr", b);

    tf = tf_open("p.abr");
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> buf(512);
    ASSERT_EQ(tf_get_record(tf, buf.data(), buf.size(), 2), 1024);
    const TfDescriptor& r = tf->desc;
    EXPECT_TRUE(tf->packed_desc);
    EXPECT_EQ(r.record, 2);
    EXPECT_EQ(r.first_block, 3);
    EXPECT_EQ(r.sweeps, 40);
    EXPECT_EQ(r.atten1, 1234);
    EXPECT_EQ(r.atten2, 2345);
    EXPECT_EQ(r.float_peak, 77777);
    EXPECT_EQ(r.sample_peak, 32000);
    EXPECT_EQ(r.time_s, 1262304000);
    EXPECT_STREQ(r.label, "Click:0.1ms");
    EXPECT_STREQ(r.comment, "packed comment");
    EXPECT_EQ(r.window_start, 10);
    EXPECT_EQ(r.window_end, 200);
    EXPECT_EQ(r.threshold_neg, -500);
    EXPECT_EQ(r.threshold, 500);
    EXPECT_EQ(r.scale, 0.125f);
    EXPECT_EQ(r.ad_sensitivity, 9400.0f);
    EXPECT_EQ(r.mp_sensitivity, 5.0f);
    // Regular descriptors next to it are still read as regular, empty ones too.
    ASSERT_EQ(tf_get_record(tf, buf.data(), buf.size(), 1), 1024);
    EXPECT_FALSE(tf->packed_desc);
    EXPECT_EQ(tf->desc.sweeps, 11);
    ASSERT_EQ(tf_get_record(tf, buf.data(), buf.size(), 3), 1024);
    EXPECT_FALSE(tf->packed_desc);
    EXPECT_EQ(tf->desc.record, 0);
    tf_close(tf);
}

// Re-writing parts in place leaves the rest of the file as it was.
TEST_F(TokenFileTest, InPlaceRewrites) {
    TokenFile* tf = make("ip.abr", 4, 256);
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(256, 9);
    for (int r = 1; r <= 4; ++r) ASSERT_EQ(tf_put_record(tf, s.data(), r), 512);
    tf_close(tf);
    Bytes before = load("ip.abr");

    tf = tf_open_abr("ip.abr", true, TF_READ_WRITE);
    ASSERT_NE(tf, nullptr);
    tf->header.summary.marks[5] = 321;
    std::strcpy(tf->params.patient.last_name, "Renamed");
    ASSERT_EQ(tf_write_header(tf), 0);
    ASSERT_EQ(tf_write_params(tf), 0);
    tf->desc.sweeps = 55;
    ASSERT_EQ(tf_write_descriptor(tf, 2), 0);
    tf->header.summary.marks[5] = 0;
    ASSERT_EQ(tf_read_header(tf), 0);
    EXPECT_EQ(tf->header.summary.marks[5], 321);
    tf_close(tf);

    Bytes after = load("ip.abr");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(i16(after, 132 + 12 + 10), 321);
    EXPECT_EQ(text(after, 5 * B + 108, 13), "Renamed");
    EXPECT_EQ(i16(after, 7 * B), 2);
    EXPECT_EQ(i32(after, 7 * B + 4), 2);
    EXPECT_EQ(i16(after, 7 * B + 8), 55);
    // Everything else unchanged: the records and the other descriptors.
    for (size_t i = 0; i < after.size(); ++i) {
        bool header = i < B, params = i >= 5 * B && i < 6 * B, desc2 = i >= 7 * B && i < 8 * B;
        if (!header && !params && !desc2) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

// A context opened read-only refuses writes and says so; nothing is claimed as written.
TEST_F(TokenFileTest, WritesThroughAReadOnlyContextFail) {
    TokenFile* tf = make("ro.abr", 2, 256);
    ASSERT_NE(tf, nullptr);
    tf_close(tf);
    Bytes before = load("ro.abr");
    tf = tf_open("ro.abr");
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(256, 1);
    EXPECT_EQ(tf_put_record(tf, s.data(), 1), -1);
    EXPECT_EQ(tf->params.current, 0);
    EXPECT_EQ(tf->last_record, 0);
    EXPECT_EQ(tf_write_header(tf), -1);
    EXPECT_EQ(tf_write_params(tf), -1);
    EXPECT_EQ(tf_write_descriptor(tf, 1), -1);
    tf_close(tf);
    EXPECT_EQ(load("ro.abr"), before);
}

// A disk that fills up: tinit says so and fails, and a record whose descriptor cannot be written
// is not named as written in the parameter block. The file-size limit stands in for the full
// disk; it runs in a forked child (in this test's directory) so the limit stays there.
TEST_F(TokenFileTest, FullDiskIsReportedNotHidden) {
    auto run = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{42 * 512, 42 * 512};       // header .. parameter block (block 41)
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        TokenFile* tf = tf_create("full.abr");
        if (!tf) _exit(11);
        tf->params.nrec = 10;
        tf->params.npts = 1024;
        if (tinit(tf) != -1) _exit(12);
        std::vector<int16_t> s(1024, 1);
        if (tf_put_record(tf, s.data(), 1) != -1) _exit(13);
        if (tf->params.current != 0) _exit(14);
        tf_close(tf);
        Bytes b = load("full.abr");
        if (b.size() != 42 * B) _exit(15);
        if (i16(b, 41 * B + 6) != 0) _exit(16);     // no record claimed on disk
        std::fprintf(stderr, "checked\n");
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "tf_write_descriptor.*\n.*checked");
}

// tinit's three failure texts: a pipe cannot seek, a read-only handle cannot write.
TEST_F(TokenFileTest, TinitFailureTexts) {
    // tf_create makes only regular files: the pipe takes the created file's handle.
    TokenFile* tf = tf_create("pipe.abr");
    ASSERT_NE(tf, nullptr);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(dup2(pipe_ends[1], tf->fd), tf->fd);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    tf->params.nrec = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tinit(tf), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tinit: lseek failed: Illegal seek"), std::string::npos) << err;
    tf_close(tf);

    // A handle that cannot write: every write of the skeleton fails and says which.
    tf = make("ro.abr", 2, 256);
    ASSERT_NE(tf, nullptr);
    tf_close(tf);
    tf = tf_open("ro.abr");
    ASSERT_NE(tf, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tinit(tf), -1);
    err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("tinit: error writing header: Bad file descriptor"), std::string::npos) << err;
    EXPECT_EQ(out, "not enough contiguous free disk space\n");
    tf_close(tf);
}

// The record layout is checked before anything is written: counts that do not fit the 16-bit
// block count are refused.
TEST_F(TokenFileTest, TinitRefusesImpossibleCounts) {
    struct Case {
        int nrec, npts;
    } cases[] = {{-1, 256}, {2, 0}, {2, -5}, {257, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nrec);
        TokenFile* tf = tf_create("big.abr");
        ASSERT_NE(tf, nullptr);
        tf->params.nrec = static_cast<int16_t>(c.nrec);
        tf->params.npts = static_cast<int16_t>(c.npts);
        EXPECT_EQ(tinit(tf), -1);
        tf_close(tf);
        EXPECT_EQ(load("big.abr").size(), 0u);
    }
    TokenFile* tf = tf_create("big.abr");             // 256 records of 32767 points just fit
    ASSERT_NE(tf, nullptr);
    tf->params.nrec = 255;
    tf->params.npts = 32767;
    EXPECT_EQ(tinit(tf), 0);
    tf_close(tf);
    EXPECT_EQ(load("big.abr").size(), (255 + 255 * 128 + 2) * B);
}

// A file made with no records at all is only header and parameter block; the skeleton must
// not put an (empty) descriptor over the parameter block, which sits where "descriptor 0" would.
TEST_F(TokenFileTest, SkeletonWithoutRecordsKeepsItsParameterBlock) {
    TokenFile* tf = make("empty.abr", 0, 1024);
    ASSERT_NE(tf, nullptr);
    tf->params.target = 71.5f;
    EXPECT_EQ(tinit(tf), 0);
    ASSERT_EQ(tf_close(tf), 0);
    Bytes b = load("empty.abr");
    ASSERT_EQ(b.size(), 2 * B);
    EXPECT_EQ(i16(b, 10), 0);
    EXPECT_EQ(i16(b, B + 0), 0);                   // nrec
    EXPECT_EQ(i16(b, B + 2), 1024);                // npts
    EXPECT_EQ(text(b, B + 8, 6), "     ");
    EXPECT_FLOAT_EQ(f32(b, B + 158), 71.5f);

    TfOpenResult why = TF_OPEN_OK;
    tf = tf_open("empty.abr", TF_READ_ONLY, &why);
    ASSERT_NE(tf, nullptr) << tf_open_result_text(why);
    EXPECT_EQ(tf->params.nrec, 0);
    EXPECT_EQ(tf->params.npts, 1024);
    std::vector<int16_t> buf(1024);
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 1), -1);
    tf_close(tf);
}

// Random damage to the header and the parameter block: whatever tf_open makes of it, it never
// reads or writes outside the file or the buffers (run under a sanitizer to see it).
TEST_F(TokenFileTest, RandomDamageIsHandled) {
    TokenFile* tf = make("seed.abr", 4, 300);
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> s(300, 11);
    for (int r = 1; r <= 4; ++r) ASSERT_EQ(tf_put_record(tf, s.data(), r), 1024);
    tf_close(tf);
    const Bytes good = load("seed.abr");
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const size_t hot[] = {2, 8, 10, 11, 124, 126, 128, 9 * B, 9 * B + 1, 9 * B + 2, 9 * B + 3,
                          9 * B + 6, 9 * B + 7, 11 * B, 11 * B + 2, 11 * B + 3};
    int accepted = 0;
    std::vector<int16_t> buf(kTfMaxSamples);
    for (int round = 0; round < 400; ++round) {
        Bytes b = good;
        int flips = 1 + next() % 3;
        for (int k = 0; k < flips; ++k) b[hot[next() % std::size(hot)]] = static_cast<uint8_t>(next());
        if (next() % 4 == 0) b.resize(next() % b.size());
        save("dmg.abr", b);
        TfOpenResult why = TF_OPEN_OK;
        tf = tf_open("dmg.abr", TF_READ_ONLY, &why);
        if (!tf) {
            EXPECT_NE(why, TF_OPEN_OK);
            continue;
        }
        ++accepted;
        for (int r = 0; r <= tf->params.nrec + 1; ++r) {
            int got = tf_get_record(tf, buf.data(), buf.size(), r);
            EXPECT_LE(got, static_cast<int>(buf.size() * 2));
        }
        tf_close(tf);
    }
    EXPECT_GT(accepted, 0);                     // some damage (e.g. to texts) leaves it readable
}
