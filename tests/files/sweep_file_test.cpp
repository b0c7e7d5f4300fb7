// tests/files/sweep_file_test.cpp -- recording a sweep file and playing it back: the version-6
// layout byte by byte, sets taken back and restarts leaving nothing in the file, a recording that
// survives the program's end, a cut-off last block, a full disk, and refused names and headers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include "acquisition/buffers.h"
#include "files/sweep_fixture.h"

using namespace sweep_test;

// The working stores hold the longest sweep a file may have: both channels' sums and the copy.
static_assert(kSwpMaxPoints <= MAX_SWEEP && 2 * kSwpMaxPoints <= TRANSFER_FLOATS &&
              kSwpMaxPoints <= CHECKFIT_FLOATS);

namespace {

// Expects *got to be set k as a file of mask `mask` gives it back: the channels not recorded
// read as zero, the single-point values are the sums at index sp.
void expect_set(const SwpSet& got, int n, int s, int mask, int sp, int k) {
    for (int c = 0; c < 2; ++c) {
        const bool used = mask & (1 << c);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(got.sums[c * n + i], used ? sum_value(k, c, i) : 0.0f) << "set " << k << " c " << c << " i " << i;
        EXPECT_EQ(got.single_point[c], used && sp < n ? sum_value(k, c, sp) : 0.0f);
        for (int j = 0; j < kSwpTraceMax; ++j)
            ASSERT_EQ(got.trace[c][j], used && j < s ? trace_value(k, c, j) : 0) << "sweep " << j;
    }
    for (int e = 0; e < 4; ++e) EXPECT_EQ(got.extremes[e], extreme_value(k, e));
}

// Plays `name` and expects exactly sets first..first+count-1, then the end.
void expect_sets(const std::string& name, int first, int count) {
    SwpResult r;
    SweepFile* sf = swp_open_play(name.c_str(), &r);
    ASSERT_NE(sf, nullptr) << swp_result_text(r);
    const SwpHeader& h = sf->header;
    EXPECT_EQ(swp_whole_sets(sf), count);
    OwnedSet set(h.points);
    for (int k = first; k < first + count; ++k) {
        ASSERT_EQ(swp_read_set(sf, &set.set), SWP_OK) << "set " << k;
        expect_set(set.set, h.points, h.sweeps, h.channels, h.single_point, k);
    }
    EXPECT_EQ(swp_read_set(sf, &set.set), SWP_END);
    swp_close(sf);
}

// The folder holds exactly these names (no temporary file left beside them).
void expect_only_files(std::set<std::string> want) {
    std::set<std::string> got;
    for (const auto& e : std::filesystem::directory_iterator(".")) got.insert(e.path().filename().string());
    EXPECT_EQ(got, want);
}

struct LayoutCase {
    int mask;
    int sweeps;
    int64_t block;               // bytes per set, from the layout table
};

}  // namespace

// Version 6 as written: the header fields at their offsets, the check-fit copy after them, and
// each set as one block of 8N + 16 + 4s bytes with both channels, 4N + 16 + 2s with one; read
// back, every value returns (more than 128 sweeps: the values past 128 are stored as 0).
TEST_F(SweepFileTest, Version6RoundTripByteForByte) {
    const int n = 40;
    const LayoutCase cases[] = {
        {3, 6, 8 * n + 16 + 4 * 6},
        {1, 6, 4 * n + 16 + 2 * 6},
        {2, 6, 4 * n + 16 + 2 * 6},
        {3, 130, 8 * n + 16 + 4 * 130},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " s " << c.sweeps);
        const SwpHeader h = record_header(n, c.sweeps, c.mask);
        ASSERT_TRUE(record_sets("rec.swp", h, 0, 3));
        const Bytes b = load("rec.swp");
        const int64_t start = 30 + 4 * n;
        ASSERT_EQ(static_cast<int64_t>(b.size()), start + 3 * c.block);
        EXPECT_EQ(std::memcmp(b.data(), "SW6\0", 4), 0);
        EXPECT_EQ(f32(b, 4), 42.5f);
        EXPECT_EQ(i16(b, 8), n / 2);
        EXPECT_EQ(i16(b, 10), n);
        EXPECT_EQ(i16(b, 12), c.sweeps);
        EXPECT_EQ(i32(b, 14), 48000);
        EXPECT_EQ(i16(b, 18), 0);
        EXPECT_EQ(i16(b, 20), c.mask);
        EXPECT_EQ(i32(b, 22), 3);
        EXPECT_EQ(f32(b, 26), -9400.0f);
        for (int i = 0; i < n; ++i) ASSERT_EQ(f32(b, 30 + 4 * i), fit_value(i));
        // Set 1, field by field.
        size_t p = static_cast<size_t>(start + c.block);
        for (int ch = 0; ch < 2; ++ch) {
            if (!(c.mask & (1 << ch))) continue;
            for (int i = 0; i < n; ++i, p += 4) ASSERT_EQ(f32(b, p), sum_value(1, ch, i));
        }
        for (int e = 0; e < 4; ++e, p += 2) EXPECT_EQ(i16(b, p), extreme_value(1, e));
        EXPECT_TRUE(token_test::zeros(b, p, 8));
        p += 8;
        for (int ch = 0; ch < 2; ++ch) {
            if (!(c.mask & (1 << ch))) continue;
            for (int j = 0; j < c.sweeps; ++j, p += 2)
                ASSERT_EQ(i16(b, p), j < kSwpTraceMax ? trace_value(1, ch, j) : 0) << "sweep " << j;
        }
        EXPECT_EQ(static_cast<int64_t>(p), start + 2 * c.block);

        SwpResult r;
        SweepFile* sf = swp_open_play("rec.swp", &r);
        ASSERT_NE(sf, nullptr) << swp_result_text(r);
        EXPECT_EQ(sf->header.version, 6);
        EXPECT_EQ(sf->header.header_bytes, 30);
        EXPECT_EQ(sf->header.check_level, 42.5f);
        EXPECT_EQ(sf->header.single_point, n / 2);
        EXPECT_EQ(sf->header.gain_index, 3);
        EXPECT_EQ(sf->header.ad_sensitivity, -9400.0f);
        EXPECT_FALSE(sf->header.no_rejection);
        for (int i = 0; i < n; ++i) ASSERT_EQ(sf->check_fit[i], fit_value(i));
        const SweepGeometry g = swp_geometry(sf->header);
        EXPECT_EQ(g.points, n);
        EXPECT_EQ(g.rate_hz, 48000);
        EXPECT_EQ(g.sweeps, c.sweeps);
        EXPECT_EQ(g.channels, c.mask == 3 ? 2 : 1);
        EXPECT_DOUBLE_EQ(swp_set_duration_ms(sf->header), n * c.sweeps / 48000.0 * 1000.0);
        swp_close(sf);
        expect_sets("rec.swp", 0, 3);
    }
}

// A rejected set is taken back: the next set takes its place, and when none follows the file
// ends before it, at once, not only when it is closed.
TEST_F(SweepFileTest, RejectedSetLeavesNoTrace) {
    const SwpHeader h = record_header(32, 4, 3);
    SweepFile* sf = swp_open_record("rej.swp", h, nullptr);
    ASSERT_NE(sf, nullptr);
    const int64_t block = 8 * 32 + 16 + 4 * 4;
    OwnedSet set(32);
    set.fill(32, 0);
    ASSERT_EQ(swp_write_set(sf, set.set), block);
    set.fill(32, 9);                                   // rejected
    ASSERT_EQ(swp_write_set(sf, set.set), block);
    ASSERT_EQ(swp_unwrite_set(sf, block), 0);
    EXPECT_EQ(swp_unwrite_set(sf, block), -1);         // only the set written last goes back
    set.fill(32, 1);
    ASSERT_EQ(swp_write_set(sf, set.set), block);
    set.fill(32, 9);                                   // rejected, and the last one
    ASSERT_EQ(swp_write_set(sf, set.set), block);
    EXPECT_EQ(swp_unwrite_set(sf, block - 1), -1);     // not the last set's length
    ASSERT_EQ(swp_unwrite_set(sf, block), 0);
    EXPECT_EQ(static_cast<int64_t>(load("rej.swp").size()), 30 + 4 * 32 + 2 * block);
    ASSERT_EQ(swp_close(sf), 0);
    expect_sets("rej.swp", 0, 2);
}

// After a restart the recording begins again right after the header; the sets before it are
// gone, from the file on disk at once, even when the new recording is shorter, or empty.
TEST_F(SweepFileTest, RestartRecordsAfterTheHeader) {
    const SwpHeader h = record_header(32, 4, 1);
    const int kept[] = {0, 1, 2};
    for (int after : kept) {
        SCOPED_TRACE(after);
        SweepFile* sf = swp_open_record("z.swp", h, nullptr);
        ASSERT_NE(sf, nullptr);
        OwnedSet set(32);
        for (int k = 10; k < 13; ++k) {
            set.fill(32, k);
            ASSERT_GT(swp_write_set(sf, set.set), 0);
        }
        ASSERT_EQ(swp_rewind(sf), 0);
        for (int k = 0; k < after; ++k) {
            set.fill(32, k);
            ASSERT_GT(swp_write_set(sf, set.set), 0);
        }
        // On disk at once: a program that ends here leaves no set from before the restart.
        EXPECT_EQ(static_cast<int64_t>(load("z.swp").size()), 30 + 4 * 32 + after * (4 * 32 + 16 + 2 * 4));
        ASSERT_EQ(swp_close(sf), 0);
        expect_sets("z.swp", 0, after);
    }
}

// The program dies while recording (no close): the sets written before read back whole, and a
// set taken back just before is not among them.
TEST_F(SweepFileTest, RecordingSurvivesACrash) {
    const SwpHeader h = record_header(48, 5, 3);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SweepFile* sf = swp_open_record("crash.swp", h, nullptr);
        if (!sf) _exit(1);
        OwnedSet set(48);
        int64_t len = 0;
        for (int k = 0; k < 4; ++k) {
            set.fill(48, k);
            len = swp_write_set(sf, set.set);
        }
        if (len <= 0 || swp_unwrite_set(sf, len) != 0) _exit(2);
        kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    expect_sets("crash.swp", 0, 3);
}

// A block cut anywhere (a crash of the machine, a copy interrupted) is the end of the file: the
// sets before it read whole and nothing is read past the end.
TEST_F(SweepFileTest, CutLastBlockIsTheEnd) {
    const SwpHeader h = record_header(16, 3, 3);
    ASSERT_TRUE(record_sets("full.swp", h, 0, 3));
    const Bytes whole = load("full.swp");
    const size_t block = 8 * 16 + 16 + 4 * 3;
    for (size_t cut = whole.size() - block; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        save("cut.swp", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        expect_sets("cut.swp", 0, 2);
    }
}

// A full disk stops the recording at the set that does not fit: the writer says so at once with
// the file's name and the reason, writes nothing more, and the file holds the whole sets before.
// The file-size limit stands in for the full disk, in a forked child so the limit stays there.
TEST_F(SweepFileTest, FullDiskIsReportedAtOnce) {
    const SwpHeader h = record_header(64, 4, 3);
    const int64_t head = 30 + 4 * 64, block = 8 * 64 + 16 + 4 * 4;
    auto run = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{static_cast<rlim_t>(head + block + block / 2),
                         static_cast<rlim_t>(head + block + block / 2)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        SweepFile* sf = swp_open_record("disk.swp", h, nullptr);
        if (!sf) _exit(11);
        OwnedSet set(64);
        set.fill(64, 0);
        if (swp_write_set(sf, set.set) != block) _exit(12);
        set.fill(64, 1);
        if (swp_write_set(sf, set.set) != -1) _exit(13);
        struct stat st;                                   // the part that fitted is gone at once
        if (stat("disk.swp", &st) != 0 || st.st_size != head + block) _exit(19);
        if (!std::strstr(sf->error, "disk.swp") || !std::strstr(sf->error, std::strerror(EFBIG))) _exit(14);
        if (swp_write_set(sf, set.set) != -1) _exit(15);   // nothing more after a failure
        if (swp_close(sf) != 0) _exit(16);
        // A header that does not fit either.
        const rlimit tiny{20, 20};
        if (setrlimit(RLIMIT_FSIZE, &tiny) != 0) _exit(17);
        SwpResult r = SWP_OK;
        if (swp_open_record("head.swp", h, nullptr, &r) != nullptr || r != SWP_WRITE_FAILED) _exit(18);
        // Nothing appears under the name without its header, and a file it would replace stays.
        if (swp_file_exists("head.swp")) _exit(20);
        if (swp_open_record("disk.swp", h, nullptr, &r) != nullptr || r != SWP_WRITE_FAILED) _exit(21);
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(static_cast<int64_t>(load("disk.swp").size()), head + block);
    expect_sets("disk.swp", 0, 1);
    expect_only_files({"disk.swp"});
    EXPECT_STREQ(swp_result_text(SWP_WRITE_FAILED), "Sweep file write error!");
}

// Recording: a header the reader would refuse is not written; only regular files are created or
// cut; an existing file is replaced whole and kept private.
TEST_F(SweepFileTest, RecordRefusesWhatCannotBeRead) {
    struct Bad {
        const char* what;
        void (*change)(SwpHeader&);
    };
    const Bad bad[] = {
        {"N 0", [](SwpHeader& h) { h.points = 0; }},
        {"N 8193", [](SwpHeader& h) { h.points = 8193; }},
        {"s 0", [](SwpHeader& h) { h.sweeps = 0; }},
        {"rate 0", [](SwpHeader& h) { h.rate_hz = 0; }},
        {"mask 0", [](SwpHeader& h) { h.channels = 0; }},
        {"gain 8", [](SwpHeader& h) { h.gain_index = 8; }},
        {"sp > N", [](SwpHeader& h) { h.single_point = h.points + 1; }},
        {"A/D 0", [](SwpHeader& h) { h.ad_sensitivity = 0.0f; }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        SwpHeader h = record_header(32, 4, 3);
        b.change(h);
        SwpResult r = SWP_OK;
        EXPECT_EQ(swp_open_record("bad.swp", h, nullptr, &r), nullptr);
        EXPECT_EQ(r, SWP_NOT_VALID);
        EXPECT_FALSE(swp_file_exists("bad.swp"));
    }

    const SwpHeader h = record_header(32, 4, 3);
    ASSERT_EQ(mkdir("folder.swp", 0700), 0);
    ASSERT_EQ(mkfifo("fifo.swp", 0600), 0);
    for (const char* name : {"folder.swp", "fifo.swp", "missing/x.swp"}) {
        SwpResult r = SWP_OK;
        EXPECT_EQ(swp_open_record(name, h, nullptr, &r), nullptr) << name;
        EXPECT_EQ(r, SWP_CANT_OPEN) << name;
    }
    EXPECT_EQ(swp_open_play("fifo.swp"), nullptr);    // never waits for a writer

    save("old.swp", Bytes(5000, 0xAB));
    ASSERT_EQ(chmod("old.swp", 0644), 0);
    EXPECT_TRUE(swp_file_exists("old.swp"));
    EXPECT_FALSE(swp_file_exists("new.swp"));
    SweepFile* sf = swp_open_record("old.swp", h, nullptr);
    ASSERT_NE(sf, nullptr);
    ASSERT_EQ(swp_close(sf), 0);
    EXPECT_EQ(load("old.swp").size(), 30u + 4 * 32);
    struct stat st;
    ASSERT_EQ(stat("old.swp", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    expect_sets("old.swp", 0, 0);
}

// A symbolic link under the name is refused, whether it leads to a file, to nothing or to a
// folder: nothing is written where it leads, the link stays, and no temporary file is left.
TEST_F(SweepFileTest, RecordRefusesASymbolicLink) {
    const SwpHeader h = record_header(32, 4, 3);
    save("victim.dat", Bytes(100, 0x5A));
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    struct LinkCase {
        const char* name;
        const char* target;
    };
    const LinkCase cases[] = {
        {"to_file.swp", "victim.dat"},
        {"dangling.swp", "created_through_link.swp"},
        {"to_folder.swp", "elsewhere"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(symlink(c.target, c.name), 0);
        SwpResult r = SWP_OK;
        errno = 0;
        EXPECT_EQ(swp_open_record(c.name, h, nullptr, &r), nullptr);
        EXPECT_EQ(r, SWP_CANT_OPEN);
        EXPECT_EQ(errno, ELOOP);
        struct stat st;
        ASSERT_EQ(lstat(c.name, &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(load("victim.dat"), Bytes(100, 0x5A));
    EXPECT_FALSE(swp_file_exists("created_through_link.swp"));
    expect_only_files({"victim.dat", "elsewhere", "to_file.swp", "dangling.swp", "to_folder.swp"});
}

// A context used the wrong way refuses rather than reading or writing past a buffer.
TEST_F(SweepFileTest, WrongUseIsRefused) {
    const SwpHeader h = record_header(32, 4, 3);
    SweepFile* rec = swp_open_record("w.swp", h, nullptr);
    ASSERT_NE(rec, nullptr);
    OwnedSet set(32);
    set.fill(32, 0);
    EXPECT_EQ(swp_read_set(rec, &set.set), SWP_BAD_CALL);
    EXPECT_EQ(swp_play_next(rec, "w.swp"), SWP_BAD_CALL);
    SwpSet small = set.set;
    small.capacity = 63;
    EXPECT_EQ(swp_write_set(rec, small), -1);
    ASSERT_GT(swp_write_set(rec, set.set), 0);
    ASSERT_EQ(swp_close(rec), 0);

    SweepFile* play = swp_open_play("w.swp");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(swp_write_set(play, set.set), -1);
    EXPECT_EQ(swp_unwrite_set(play, 8 * 32 + 32), -1);
    EXPECT_EQ(swp_read_set(play, &small), SWP_BAD_CALL);
    ASSERT_EQ(swp_read_set(play, &set.set), SWP_OK);
    ASSERT_EQ(swp_rewind(play), 0);                    // play-back: back to the first set
    ASSERT_EQ(swp_read_set(play, &set.set), SWP_OK);
    EXPECT_EQ(swp_read_set(play, &set.set), SWP_END);
    swp_close(play);
    EXPECT_EQ(load("w.swp").size(), 30u + 4 * 32 + 8 * 32 + 16 + 4 * 4);
}
