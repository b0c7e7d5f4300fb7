// End-to-end: a disk that fills up or fails under a running ABR test. The program runs in a child
// of this test (the same code as the kedro binary, entered through win_entry) with the file
// writers' seam pointed at a hook that lets a chosen file grow to a given size and then gives one
// short write and ENOSPC or EIO from then on, as a full or failing disk does. A sweep file that
// cannot grow stops the test at once with the message and keeps its whole sets; out.abr that
// cannot be written stops the test at once (stop-point records) or is reported at the end, and the
// earlier out.abr is kept byte for byte either way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abr_run.h"
#include "files/file_io.h"
#include "files/sweep_file.h"
#include "platform/sdl_window.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

// What the child's disk does: writes to a file whose path contains `part` succeed until the file
// holds `size` bytes (or, with `after`, until the file `after` holds `size` bytes); the first
// write after that is cut short, every later one fails with `err`.
struct Fault {
    const char* part;
    int64_t size;
    int err;
    const char* after = nullptr;
};
Fault g_fault{};
bool g_short_given = false;

ssize_t faulty_write(int fd, const void* p, size_t n, int64_t offset) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, path, sizeof path - 1);
    struct stat st;
    if (len > 0 && fstat(fd, &st) == 0) {
        path[len] = 0;
        struct stat trigger;
        const bool due = g_fault.after ? stat(g_fault.after, &trigger) == 0 && trigger.st_size >= g_fault.size
                                       : st.st_size >= g_fault.size;
        if (std::strstr(path, g_fault.part) && due) {
            if (!g_short_given && n >= 2) {
                g_short_given = true;
                n /= 2;                                   // a short write, then the error
            } else {
                errno = g_fault.err;
                return -1;
            }
        }
    }
    return offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, static_cast<off_t>(offset));
}

KedroRun run_with_fault(const fs::path& dir, const std::string& script, Fault fault) {
    return run_kedro_with(dir, script, [fault] {
        g_fault = fault;
        fio_set_write_hook_for_test(faulty_write);
        std::vector<std::string> args = {"kedro", "-i", "kedro.ini"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        _exit(win_entry(int(args.size()), argv.data()));
    });
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Nothing under a temporary name is left behind (out.abr's, the sweep file's).
void no_temporaries(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_NE(n.rfind("out.abr.", 0), 0u) << n;
        EXPECT_NE(n.rfind("rec.swp.", 0), 0u) << n;
    }
}

constexpr int64_t kSwpHead = 30 + 4 * 1024;               // version-6 header and check-fit copy
constexpr int64_t kSwpBlock = 4 * 1024 + 16 + 2 * 20;     // one set of channel B, 20 sweeps

TEST(DiskFullE2E, ASweepFileThatCannotGrowStopsTheTestWithItsWholeSets) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "100"}, {"Run_mode", "1"}, {"Record_File", "rec.swp"}});
    const KedroRun r = run_with_fault(dir, std::string(kToTheTest) +
                                               "until Sweep file write error!\nkey Enter\n"
                                               "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                      Fault{"rec.swp", kSwpHead + 6 * kSwpBlock, ENOSPC});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "rec.swp: No space left on device"), 1);
    EXPECT_GE(count_with(r, "The test stops."), 1);
    // Six sets reached the file; the seventh was cut short and taken back.
    EXPECT_EQ(int64_t(fs::file_size(dir / "rec.swp")), kSwpHead + 6 * kSwpBlock);
    SwpResult res = SWP_OK;
    SweepFile* sf = swp_open_play((dir / "rec.swp").c_str(), &res);
    ASSERT_NE(sf, nullptr) << swp_result_text(res);
    EXPECT_EQ(swp_whole_sets(sf), 6);
    swp_close(sf);
    // What was averaged before the disk filled up is saved: the three pairs of those six sets.
    const std::vector<std::string> saved = dated_abr(dir);
    ASSERT_EQ(saved.size(), 1u);
    const Loaded l = load(dir / saved[0]);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 3);
    no_temporaries(dir);
}

// A file-size limit (ulimit -f) is a full disk: it does not end the program (SIGXFSZ), the sweep
// file's write fails with EFBIG, the test stops with the message and keeps its whole sets, and
// what was averaged is saved as usual.
TEST(DiskFullE2E, AFileSizeLimitStopsTheTestWithItsWholeSets) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "100"}, {"Run_mode", "1"}, {"Record_File", "rec.swp"}});
    constexpr int64_t kSets = 40;
    const rlim_t limit = rlim_t(kSwpHead + kSets * kSwpBlock + kSwpBlock / 2);
    const KedroRun r = run_kedro_with(dir, std::string(kToTheTest) +
                                               "until Sweep file write error!\nkey Enter\n"
                                               "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                      [limit] {
                                          const rlimit lim{limit, limit};
                                          if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(124);
                                          exec_kedro({"-i", "kedro.ini"});
                                      });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "rec.swp: File too large"), 1);
    EXPECT_GE(count_with(r, "The test stops."), 1);
    EXPECT_EQ(int64_t(fs::file_size(dir / "rec.swp")), kSwpHead + kSets * kSwpBlock);
    SwpResult res = SWP_OK;
    SweepFile* sf = swp_open_play((dir / "rec.swp").c_str(), &res);
    ASSERT_NE(sf, nullptr) << swp_result_text(res);
    EXPECT_EQ(swp_whole_sets(sf), kSets);
    swp_close(sf);
    const std::vector<std::string> saved = dated_abr(dir);
    ASSERT_EQ(saved.size(), 1u);
    const Loaded l = load(dir / saved[0]);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, kSets / 2);
    no_temporaries(dir);
}

// out.abr is complete as a skeleton from the start of the test; the disk fails once the test
// has taken its first set (the test records a sweep file, whose first set marks the moment).
TEST(DiskFullE2E, OutAbrThatCannotTakeTheStopPointStopsTheTestAndKeepsTheEarlierFile) {
    const fs::path dir = e2e_dir();
    // VR2 is reached on B at the second pair: the stop-point averages are due and written then,
    // while the test would run on to 100 pairs (no stop rule; without a template, which takes
    // those records otherwise).
    write_ini(dir, {{"sets", "100"}, {"Min_Sets", "2"}, {"VR2", "0.01"}, {"Make_Template", "0"}, {"Run_mode", "1"},
                    {"Record_File", "rec.swp"}});
    const std::string earlier = "an earlier recording, not saved yet";
    std::ofstream(dir / "out.abr") << earlier;
    const KedroRun r = run_with_fault(dir, std::string(kToTheTest) +
                                               "until The recording could not be written to disk:\nkey Enter\n"
                                               "wait 500\nkey Ctrl+C\n",
                                      Fault{"out.abr.", kSwpHead + kSwpBlock, EIO, "rec.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "out.abr: Input/output error"), 1);
    EXPECT_EQ(count_with(r, "Save the file"), 0);
    // The test ended at the stop point (the second pair), far before its 100 pairs: the sweep
    // file holds the sets taken until then.
    EXPECT_LE(fs::file_size(dir / "rec.swp"), uint64_t(kSwpHead + 6 * kSwpBlock));
    EXPECT_EQ(bytes_of(dir / "out.abr"), earlier);
    EXPECT_TRUE(dated_abr(dir).empty());
    no_temporaries(dir);
}

TEST(DiskFullE2E, AShortWriteAtTheEndIsReportedAndKeepsTheEarlierFile) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "3"}, {"Run_mode", "1"}, {"Record_File", "rec.swp"}});
    const std::string earlier = "an earlier recording, not saved yet";
    std::ofstream(dir / "out.abr") << earlier;
    const KedroRun r = run_with_fault(dir, std::string(kToTheTest) +
                                               "until The recording could not be written completely.\n"
                                               "key Enter\nwait 300\nkey Ctrl+C\n",
                                      Fault{"out.abr.", kSwpHead + kSwpBlock, ENOSPC, "rec.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "Nothing was stored; an earlier out.abr is kept."), 1);
    EXPECT_EQ(count_with(r, "Save the file"), 0);
    EXPECT_EQ(bytes_of(dir / "out.abr"), earlier);
    no_temporaries(dir);
    // The next test on a sound disk stores its recording as usual.
    const KedroRun again = run_kedro(dir, std::string(kToTheTest) + "until overwrite\nkey y\n"
                                                                  "until Save the file\nkey n\nwait 300\nkey Ctrl+C\n",
                                     {"-i", "kedro.ini"});
    ASSERT_EQ(again.status, 0) << again.err;
    const Loaded l = load(dir / "out.abr");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 3);
}

}  // namespace
