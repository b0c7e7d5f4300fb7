// Token files: the skeleton, writing and reading every field, damaged and lying files.
#include <gtest/gtest.h>

#include "files/token_fixture.h"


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

// Attenuations are kept in hundredths of a dB as the operator set them: the float of 31.3 is
// 31.2999992, so cutting instead of rounding would store 3129. Read back from the file, each
// record's descriptor holds the value to the hundredth.
TEST_F(TokenFileTest, AttenuationsAreStoredToTheNearestHundredth) {
    struct Case {
        float a1, a2;                                // dB, as the settings hold them
        int16_t h1, h2;                              // hundredths stored
    } cases[] = {
        {18.7f, 31.3f, 1870, 3130},
        {119.99f, 0.07f, 11999, 7},
        {31.5f, 70.25f, 3150, 7025},
        {0.0f, 99.99f, 0, 9999},
    };
    TokenFile* tf = make("att.abr", 4, 3);
    ASSERT_NE(tf, nullptr);
    const float x[3] = {10.0f, -5.0f, 1.0f};
    int r = 0;
    for (const Case& c : cases) {
        ++r;
        TfRecordInfo info{4, c.a1, c.a2, "Click:0.1ms", nullptr, 0, 100, 0, 9400.0f, 1, 5.0f};
        ASSERT_EQ(tf_store_waveform(tf, x, r, info), 512);
    }
    ASSERT_EQ(tf_write_header(tf), 0);
    ASSERT_EQ(tf_close(tf), 0);
    tf = tf_open("att.abr");
    ASSERT_NE(tf, nullptr);
    r = 0;
    for (const Case& c : cases) {
        ++r;
        SCOPED_TRACE(c.a1);
        TfDescriptor d{};
        ASSERT_EQ(tf_read_descriptor(tf, r, &d), 0);
        EXPECT_EQ(d.atten1, c.h1);
        EXPECT_EQ(d.atten2, c.h2);
        EXPECT_FLOAT_EQ(d.atten1 / 100.0f, c.a1);    // what a reader makes of it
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

// Files whose fields disagree with the format or with each other: one field of a valid file
// changed per row. Each would otherwise be read with data from the wrong place (an npts of 256
// in a file of 512-point records reads the second half of record 1 as record 2) or by the
// rules of a version that does not exist.
TEST_F(TokenFileTest, FilesThatLieAreRefused) {
    // 3 records of 512 points: bpr 2, D 6; records 1 and 2 written (current 2). Blocks: header
    // 0, data 1-6, parameters 7, descriptors 8-10; 11 blocks. Record 2's samples are all 2, so
    // a parameter block looked for in its second block (D 3) reads nrec 2, npts 2, current 2.
    TokenFile* tf = make("lie.abr", 3, 512);
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> one(512), two(512, 2);
    for (int i = 0; i < 512; ++i) one[i] = static_cast<int16_t>(i + 1);
    ASSERT_EQ(tf_put_record(tf, one.data(), 1), 1024);
    ASSERT_EQ(tf_put_record(tf, two.data(), 2), 1024);
    tf_close(tf);
    const Bytes good = load("lie.abr");
    ASSERT_EQ(good.size(), 11 * B);
    constexpr size_t P = 7 * B, D2 = 9 * B;          // parameter block, descriptor 2
    struct Case {
        const char* what;
        TfOpenResult want;
        void (*change)(Bytes&);
    } cases[] = {
        {"npts 256: bpr 1, D above bpr * nrec", TF_OPEN_CORRUPT,
         [](Bytes& b) { put16(b, P + 2, 256); }},
        {"npts 100", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, P + 2, 100); }},
        {"npts 513: bpr 3", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, P + 2, 513); }},
        {"nrec 2", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, P, 2); }},
        {"nrec 0", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, P, 0); put16(b, P + 6, 0); }},
        {"D 3: parameters looked for in record 2", TF_OPEN_CORRUPT,
         [](Bytes& b) { put16(b, 10, 3); }},
        {"D 7: parameters looked for in descriptor 1", TF_OPEN_CORRUPT,
         [](Bytes& b) { put16(b, 10, 7); }},
        {"version 133", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 8, 133); }},
        {"version 32767", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 8, 32767); }},
        {"version -7", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 8, -7); }},
        {"version 0", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 8, 0); }},
        {"version 99, below the oldest read", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 8, 99); }},
        {"layout 1", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 2, 1); }},
        {"layout 3", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 2, 3); }},
        {"layout -2", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, 2, -2); }},
        {"a block more than nrec + D + 2", TF_OPEN_CORRUPT,
         [](Bytes& b) { b.resize(b.size() + B, 0); }},
        {"a byte more", TF_OPEN_CORRUPT, [](Bytes& b) { b.push_back(0); }},
        {"a byte less", TF_OPEN_TRUNCATED, [](Bytes& b) { b.pop_back(); }},
        {"current descriptor names record 3", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, D2, 3); }},
        {"current descriptor names block 5", TF_OPEN_CORRUPT,
         [](Bytes& b) { put32(b, D2 + 4, 5); }},
        {"current descriptor names record 0", TF_OPEN_CORRUPT, [](Bytes& b) { put16(b, D2, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        c.change(b);
        save("bad.abr", b);
        TfOpenResult why = TF_OPEN_OK;
        TokenFile* bad = tf_open("bad.abr", TF_READ_ONLY, &why);
        EXPECT_EQ(bad, nullptr);
        tf_close(bad);
        EXPECT_EQ(why, c.want) << tf_open_result_text(why);
        g_messages.clear();
        bad = tf_open_abr("bad.abr", true);
        EXPECT_EQ(bad, nullptr);
        tf_close(bad);
        EXPECT_EQ(g_messages, std::vector<std::string>{"bad.abr|is not a valid ABR token file.|"
                                                        "Press any key or mouse to continue."});
    }

    // The oldest and the newest version read, and both layouts, are taken.
    for (auto [version, layout] : {std::pair{100, 2}, {132, 0}, {111, 2}}) {
        SCOPED_TRACE(version);
        Bytes b = good;
        put16(b, 8, version);
        put16(b, 2, layout);
        save("edge.abr", b);
        tf = tf_open("edge.abr");
        EXPECT_NE(tf, nullptr);
        tf_close(tf);
    }

    // A descriptor other than the current one that names another block: the file opens, but
    // that record is not read.
    Bytes b = good;
    put32(b, 8 * B + 4, 3);
    save("desc1.abr", b);
    tf = tf_open("desc1.abr");
    ASSERT_NE(tf, nullptr);
    std::vector<int16_t> buf(512, -1);
    TfDescriptor d;
    EXPECT_EQ(tf_read_descriptor(tf, 1, &d), -1);
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 1), -1);
    EXPECT_EQ(buf, std::vector<int16_t>(512, -1));
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 2), 1024);
    EXPECT_EQ(buf, two);
    EXPECT_EQ(tf_get_record(tf, buf.data(), buf.size(), 3), 1024);   // never written: empty
    EXPECT_EQ(buf, std::vector<int16_t>(512, 0));
    tf_close(tf);

    // A header changed under an open file to a version or layout not read is not taken.
    tf = tf_open("lie.abr");
    ASSERT_NE(tf, nullptr);
    for (auto [offset, value] : {std::pair{8, 133}, {8, -7}, {2, 1}}) {
        SCOPED_TRACE(value);
        Bytes h = good;
        put16(h, offset, value);
        save("lie.abr", h);
        EXPECT_EQ(tf_read_header(tf), -1);
    }
    tf_close(tf);

    // The valid file reads: both records where they were written.
    save("lie.abr", good);
    tf = tf_open_abr("lie.abr", true);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->desc.record, 2);
    ASSERT_EQ(tf_get_record(tf, buf.data(), buf.size(), 1), 1024);
    EXPECT_EQ(buf, one);
    ASSERT_EQ(tf_get_record(tf, buf.data(), buf.size(), 2), 1024);
    EXPECT_EQ(buf, two);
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

