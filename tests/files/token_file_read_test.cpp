// Token files: older versions read by their rules, packed descriptors, in-place rewrites and
// failures of the disk or the caller.
#include <gtest/gtest.h>

#include "files/token_fixture.h"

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
