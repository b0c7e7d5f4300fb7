// The File menu's reports: the log of an ABR file line by line, the dat file of a list run's BIN
// file (both list types), "&Save File" on named and unsaved recordings, and the failures.
#include "abr/abr_report.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/abr_fixture.h"
#include "engine/abr_file.h"
#include "calib/bin_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "files/naming.h"
#include "support/temp_dir.h"

namespace {

// Each notice is kept as one string with "|" after every line, so "Can't open the
// file:|missing.abr|" stands for a two-line notice.
std::vector<std::string>& notices() {
    static std::vector<std::string> lines;
    return lines;
}
void record(const Notice& n) {
    std::string all;
    for (int i = 0; i < n.count; i++) all += std::string(n.lines[i]) + "|";
    notices().push_back(all);
}

// getline drops the empty piece after a final newline, so "a\nb\n" gives two lines, not three.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Compares line by line, so that a failure names the line.
void expect_lines(const std::string& text, const std::vector<std::string>& expected) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "every line ends";
    const std::vector<std::string> got = lines_of(text);
    // Only lines that both sides have are compared here. The size check after the loop then
    // reports extra or missing lines once.
    for (size_t i = 0; i < expected.size() && i < got.size(); i++)
        EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(got.size(), expected.size());
}

// The ID, birth date and comment are fixed, so records differ only in their names and ear.
PatientRecord patient(const char* last, const char* first, char ear) {
    PatientRecord p{};
    std::snprintf(p.last_name, sizeof p.last_name, "%s", last);
    std::snprintf(p.first_name, sizeof p.first_name, "%s", first);
    p.ear = ear;
    std::snprintf(p.id, sizeof p.id, "ID42");
    std::snprintf(p.date_of_birth, sizeof p.date_of_birth, "1.2.1990");
    std::snprintf(p.comment, sizeof p.comment, "left ear only");
    return p;
}

// An ABR test of 512 points at 32000 Hz that stopped on max. sweeps after 10 pairs, with Fsp as
// the alternate and Fmp as the primary measure, written as the test writes its file.
void write_test_file(const char* name) {
    abr_test::Bench b([] {
        AbrContext c = abr_test::small_context();
        c.geometry.points = 512;
        c.window_start = 32;
        c.window_end = 480;
        c.single_point = 64;
        c.pqm = QM_FMP;
        c.aqm = QM_FSP;
        return c;
    }());
    AbrState& st = b.st;
    // Z counts accepted pairs, so Z = 10 with n_acq = 21 shows as "Accepted:  20/21 95% 2
    // swp/set". The 20 accepted come from 2 × 10, and 20/21 is 95.2, which prints as 95 percent.
    st.Z = 10;
    st.n_acq = 21;
    st.restarts = 2;
    // The noise figures print with one decimal, so -12.34 appears as "Nsp_A = -12.3 dBV".
    st.qm.nsp[0] = -12.34f;
    st.qm.nsp[1] = -15.0f;
    st.qm.nmn[0] = -20.5f;
    st.qm.nmn[1] = -21.3f;
    // Each event holds a time in ms, the accepted and total sweeps, the alternate pair and the
    // primary pair. For example, 42999 ms prints as "run_time=  42 s", and {2.5, 1.25}, {3.75,
    // 0.5} print as Fsp(A), Fsp(B), Fmp(A), Fmp(B).
    st.qm.event_mask = (1 << QM_EV_MAX_SWEEPS) | (1 << QM_EV_ALT1_A) | (1 << QM_EV_PRIM1_A);
    st.qm.events[QM_EV_MAX_SWEEPS] = {42999, 20, 21, {2.5f, 1.25f}, {3.75f, 0.5f}};
    st.qm.events[QM_EV_ALT1_A] = {8100, 6, 7, {2.125f, 0.75f}, {1.5f, 0.25f}};
    st.qm.events[QM_EV_PRIM1_A] = {30000, 14, 15, {2.25f, 1.0f}, {2.0f, 0.5f}};
    const PatientRecord pat = patient("Doe", "Jane", 'R');
    AbrFileInfo info{};
    info.label = "click.stm";
    // The check level 60.4 prints as "Level= 60 dB". The check fit time of 12600 ms prints as "13
    // sec", and the test time of 77400 ms prints as "77 sec".
    info.check_level_db = 60.4f;
    info.limit_mv = 20.0f;
    info.amp_gain = 100.0f;
    info.ad_sign = 1;
    info.check_fit_ms = 12600;
    info.patient = &pat;
    std::vector<float> probe(512, 0.0f);
    TokenFile* tf = abr_file_create("w.abr");     // a short temporary name, whatever the final one
    ASSERT_NE(tf, nullptr);
    ASSERT_EQ(abr_file_begin(tf, b.ctx, probe.data(), info), 0);
    char summary[17], per_set[17];
    abr_accepted_texts(st.Z, st.n_acq, b.ctx.geometry.sweeps, summary, per_set);
    ASSERT_EQ(abr_file_finish(tf, b.ctx, st, info, 77400, "05-Jan-11", summary, per_set), 0);
    // The file gets the name passed to the helper only here, at commit; until then it is written
    // as w.abr.
    ASSERT_EQ(abr_file_commit(tf, name, true), 0);
}

// 5 January 2011, counters 0, the defaults, a fresh directory, a recorder.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        settings_defaults();
        naming_reset_for_test();
        naming_set_today_for_test(2011, 0, 5);
        bin_reset_for_test();
        notices().clear();
        notify_set_sink(record);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        bin_reset_for_test();
        naming_reset_for_test();
    }
    TempDir dir;
};

// Every line here is traced from write_test_file. With 32 points per ms at 32000 Hz, window
// 32..480 gives T1 = 1.0 ms and T2 = 15.0 ms, and single point 64 gives SP = 2.0. Event lines
// follow in index order, and the trailing spaces are part of the expected text.
const std::vector<std::string> kTestLog = {
    ";LastName:  Doe",
    ";FirstName: Jane",
    ";Ear: Right",
    ";ID: ID42",
    ";DoB: 1.2.1990",
    ";Comment: left ear only",
    "",
    "Filename:  11A05A00.ABR",
    "Test Date:  05-Jan-11,  Check Fit Time: 13 sec",
    "Test Time:  77 sec,  reset count = 2",
    "Level= 60 dB, T1= 1.0 ms, T2=15.0 ms, SP= 2.0, Min.Swps.=1, Wt.Av. = NO",
    "Nsp_A = -12.3 dBV  Nsp_B = -15.0 dBV  Nmn_A = -20.5 dBV  Nmn_B = -21.3 dBV",
    "Accepted:  20/21 95% 2 swp/set ",
    "Terminated because max. sweeps reached.",
    "- Oper. did not accept ABR",
    "+ Max. sweeps reached.",
    "  run_time=  42 s, swp_acc=  20, swp_tot=  21",
    "  Fsp(A)= 2.50, Fsp(B)= 1.25, Fmp(A)= 3.75, Fmp(B)= 0.50",
    "+ Fsp >= 2.00 reached on chan. A ",
    "  run_time=   8 s, swp_acc=   6, swp_tot=   7",
    "  Fsp(A)= 2.12, Fsp(B)= 0.75, Fmp(A)= 1.50, Fmp(B)= 0.25",
    "- Fsp >= 2.00 not reached on chan. B ",
    "- Fsp >= 3.00 not reached on chan. A ",
    "- Fsp >= 3.00 not reached on chan. B ",
    "- Oper. did not force termination ",
    "+ Fmp >= 2.00 reached on chan. A ",
    "  run_time=  30 s, swp_acc=  14, swp_tot=  15",
    "  Fsp(A)= 2.25, Fsp(B)= 1.00, Fmp(A)= 2.00, Fmp(B)= 0.50",
    "- Fmp >= 2.00 not reached on chan. B ",
    "- Fmp >= 3.00 not reached on chan. A ",
    "- Fmp >= 3.00 not reached on chan. B ",
    "- ",
};

}  // namespace

// ---- log -------------------------------------------------------------------------------------------

TEST_F(Reports, TheLogOfATestFileHasEveryLineInOrder) {
    // A subfolder shows that the log is written next to the data file while its Filename line
    // carries only the file's own name.
    ASSERT_EQ(mkdir("sub", 0700), 0);
    write_test_file("sub/11A05A00.ABR");
    char log_name[256];
    ASSERT_EQ(write_log("sub/11A05A00.ABR", LogStopRule{0, false}, log_name, sizeof log_name), 0);
    EXPECT_STREQ(log_name, "sub/11A05A00.log") << "next to the data file, extension log";
    expect_lines(read_file("sub/11A05A00.log"), kTestLog);
    EXPECT_TRUE(notices().empty());
}

// kReportNotSaved stands for out.abr: the log is out.log, its Filename line shows out.abr, and no
// log takes the not-saved text as its name.
TEST_F(Reports, AnUnsavedTestIsLoggedFromOutAbr) {
    write_test_file("out.abr");
    ASSERT_EQ(write_log(kReportNotSaved, LogStopRule{0, false}), 0);
    const std::vector<std::string> got = lines_of(read_file("out.log"));
    ASSERT_GT(got.size(), 8u);
    EXPECT_EQ(got[7], "Filename:  out.abr");
    EXPECT_FALSE(file_exists("Not Saved.log"));
}

// The stop reason comes from the events and the rule in force; event 1 wins over the others.
TEST(LogText, TheTerminationLineFollowsTheEventsAndTheRule) {
    // Bit 1 (max sweeps) beats bit 7 under rule 1, yet bit 6 (operator quit) beats bit 1. Bit 7
    // under rule 1 gives "VR1 on A" and bit 10 under rule 4 gives "VR2 on B", but bit 10 under
    // rule 0 is unknown. Bit 0 counts as operator OK only when the rule's flag is true.
    struct Case { int mask; LogStopRule rule; const char* line; };
    const Case cases[] = {
        {1 << 1 | 1 << 7, {1, false}, "Terminated because max. sweeps reached."},
        {1 << 7, {1, false}, "Terminated with VR1 on A."},
        {1 << 10, {4, false}, "Terminated with VR2 on B."},
        {1 << 10, {0, false}, "Terminated for unknown reason."},
        {1 << 0, {0, true}, "Terminated with operator OK."},
        {1 << 0, {0, false}, "Terminated for unknown reason."},
        {1 << 6 | 1 << 1, {0, false}, "Terminated because operator quit."},
    };
    for (const Case& c : cases) {
        TfHeader h{};
        TfParams p{};
        h.summary.event_mask = int16_t(c.mask);
        const std::vector<std::string> got = lines_of(log_text(h, p, "x.abr", c.rule));
        ASSERT_GT(got.size(), 13u);
        EXPECT_EQ(got[13], c.line) << "mask " << c.mask;
    }
}

// Each event line names its measure, threshold and channel in both forms; "Repr" in percent.
TEST(LogText, EventLinesNameTheMeasureAndItsThreshold) {
    // Events 2..5 use the alternate measure (SNR here) and events 7..10 use the primary (Repr).
    // Within each group the thresholds run vr1 on A, vr1 on B, vr2 on A, vr2 on B. Repr thresholds
    // print in percent (0.6 becomes 60.00), while SNR prints vr1 3.1 and vr2 8.0 as they are.
    TfHeader h{};
    h.pqm = QM_REPR;
    h.aqm = QM_SNR;
    h.summary.repr1 = 0.6f;
    h.summary.repr2 = 0.9f;
    h.summary.vr1 = 3.1f;
    h.summary.vr2 = 8.0f;
    struct Case { int k; bool on; const char* line; };
    const Case cases[] = {
        {0, true, "+ Oper. accepted ABR"},
        {3, false, "- SNR >= 3.10 not reached on chan. B "},
        {4, true, "+ SNR >= 8.00 reached on chan. A "},
        {5, true, "+ SNR >= 8.00 reached on chan. B "},
        {6, true, "+ Oper. forced termination "},
        {8, true, "+ Repr >= 60.00 reached on chan. B "},
        {9, false, "- Repr >= 90.00 not reached on chan. A "},
        {10, true, "+ Repr >= 90.00 reached on chan. B "},
        {11, false, "- "},
    };
    for (const Case& c : cases) {
        // Only the event under test is set, so each line's "+" or "-" reflects that event alone.
        h.summary.event_mask = int16_t(c.on ? 1 << c.k : 0);
        EXPECT_EQ(log_event_line(h, c.k), c.line) << "event " << c.k;
    }
}

TEST(LogText, TheEarWordAndAMissingEar) {
    TfHeader h{};
    TfParams p{};
    for (auto [ear, line] : {std::pair{'L', ";Ear:  Left"}, std::pair{'R', ";Ear: Right"},
                             std::pair{'\0', ";Ear:      "}}) {
        p.patient.ear = ear;
        EXPECT_EQ(lines_of(log_text(h, p, "a/b.abr", LogStopRule{}))[2], line);
    }
}

// Each failure posts its own notice, in call order, and neither failure leaves a log.
TEST_F(Reports, AnAbrFileThatCannotBeReadIsToldAndNoLogIsMade) {
    dir.write("bad.abr", "not a token file");
    EXPECT_EQ(write_log("missing.abr", LogStopRule{}), -1);
    EXPECT_EQ(write_log("bad.abr", LogStopRule{}), -1);
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_EQ(notices()[0], "Can't open the file:|missing.abr|");
    EXPECT_NE(notices()[1].find("is not a valid ABR token file."), std::string::npos);
    EXPECT_FALSE(file_exists("missing.log"));
    EXPECT_FALSE(file_exists("bad.log"));
}

// A log name that is a folder, and a folder whose rules take no temporary file beside a log of
// that length: the operator is told, and an earlier log stays as it was.
TEST_F(Reports, ALogThatCannotBeWrittenIsToldAndKeepsTheOldOne) {
    write_test_file("t.abr");
    // A folder under the log's name makes writing the log fail.
    ASSERT_EQ(mkdir("t.log", 0700), 0);
    EXPECT_EQ(write_log("t.abr", LogStopRule{}), -1);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], "Can't open log file|Press any key continue|");

    // 250 characters: the log fits a folder entry, its temporary twin (7 more) does not.
    const std::string stem(246, 'x');
    write_test_file((stem + ".abr").c_str());
    dir.write(stem + ".log", "older log\n");
    notices().clear();
    EXPECT_EQ(write_log((stem + ".abr").c_str(), LogStopRule{}), -1);
    EXPECT_EQ(notices(), std::vector<std::string>({"Can't open log file|Press any key continue|"}));
    // After the failed write the earlier log still holds its old content byte for byte.
    EXPECT_EQ(read_file(stem + ".log"), "older log\n");
}

// ---- dat -------------------------------------------------------------------------------------------

namespace {

// A list run of N = 256 at 32000 Hz with the given entries; channel B's sub-average 1 of entry k
// (from 1) is 10 k - 0.5 i, the other three waveforms are large, so a wrong one shows.
void write_bin(int list_type, const std::vector<BinEntry>& entries) {
    // Only waveform 2 (channel B's sub-average 1) follows the small ramp. For entry 1 at point 224
    // it gives 10 - 0.5 × 224 = -102, which is the V value the dat shows. The other waveforms are
    // 1e6 or more.
    const int n = 256;
    g_settings.patient = patient("Roe", "Rick", 'L');
    BinHeader h = bin_header_for_run(32000, n, int16_t(list_type), int16_t(entries.size() + 2),
                                     "tones.lst");
    ASSERT_EQ(bin_open(h), 0);
    for (size_t k = 0; k < entries.size(); k++) {
        std::vector<float> w[4];
        for (int t = 0; t < 4; t++) {
            w[t].resize(size_t(n));
            for (int i = 0; i < n; i++)
                w[t][size_t(i)] = t == 2 ? 10.0f * float(k + 1) - 0.5f * float(i) : 1e6f * float(t + 1);
        }
        ASSERT_EQ(bin_append(entries[k], w[0].data(), w[1].data(), w[2].data(), w[3].data()), 0);
    }
    // The header's date is set before closing, and the dat shows it as ";Date: 05-Jan-11".
    std::snprintf(h.date, sizeof h.date, "05-Jan-11");
    ASSERT_EQ(bin_close(h), 0);
}

// Mark 0 is t0, mark 12 is V and mark 13 is V'. Mark 5 is set to 99 so that reading the wrong mark
// would show in the dat.
BinEntry entry(float fa, float la, float da, float onset, float fb, float lb, float db, int sweeps,
               int t0, int v, int vp) {
    BinEntry e{};
    e.frequency[0] = fa;
    e.level[0] = la;
    e.duration[0] = da;
    e.onset_a = onset;
    e.frequency[1] = fb;
    e.level[1] = lb;
    e.duration[1] = db;
    e.sweeps_wanted = int16_t(sweeps);
    e.sweeps_averaged = float(sweeps);
    e.marks[0] = int16_t(t0);
    e.marks[12] = int16_t(v);
    e.marks[13] = int16_t(vp);
    e.marks[5] = 99;                        // channel A's V: not the dat's
    return e;
}

// The run's duration is read back from the closed BIN file, or -1 when it cannot be read, and the
// ";Time:" line is compared against it.
int run_duration() {
    BinContents c;
    return bin_read_file("out.bin", &c) == BIN_READ_OK ? c.header.duration_s : -1;
}

}  // namespace

// For entry 1, t0 is 32 and V is 224, giving (224 - 32) / 32000 s = 6.00 ms; an unset V' of 0
// prints 0.00 and 0.000. For entry 2, t0 is 0, so V at 64 gives 2.00 ms with value 20 - 32 = -12,
// and V' at 96 gives 3.00 ms with value 20 - 48 = -28. The durations 5 and 2.5 print as whole
// numbers.
TEST_F(Reports, DatFileOfAToneBurstListWithAContinuousMasker) {
    write_bin(1, {entry(1000, 60, 5, 0, 500, 40, 0, 2000, 32, 224, 0),
                  entry(4000, 80.5f, 2.5f, 0, 0, 0, 0, 600, 0, 64, 96)});
    const int duration = run_duration();
    char dat_name[64];
    // The second argument is how many entries the dat takes, and it also appears as ";Parameters:
    // 2".
    ASSERT_EQ(write_dat("out.bin", 2, dat_name, sizeof dat_name), 0);
    EXPECT_STREQ(dat_name, "out.dat");
    expect_lines(read_file("out.dat"), {
        ";KEDRO",
        ";KEDRO  version 1.32, 14-Mar-10",
        ";LastName: Roe",
        ";FirstName: Rick",
        ";Ear: Left",
        ";ID: ID42",
        ";D.O.B: 1.2.1990",
        ";Comment: left ear only",
        ";Date: 05-Jan-11",
        ";List File: tones.lst",
        ";Parameters: 2",
        ";",
        ";Stimulus_Type=1",
        ";  Fs    Ls  Dur_s   Fm     Lm    sweeps   LatV   LatV'           V             V'",
        "1000.0  60.0    5   500.0  40.0  2000     6.00    0.00        -102.000           0.000",
        "4000.0  80.5    2     0.0  0.0   600     2.00    3.00         -12.000         -28.000",
        ";Filename: out.dat",
        ";Time: " + std::to_string(duration),
    });
    EXPECT_TRUE(notices().empty());
}

TEST_F(Reports, DatFileOfAToneBurstListWithARampedMasker) {
    // The ramped-masker layout adds Start and Dur_m columns. Here the onset 1.25 prints as 1 and
    // the duration 2.5 prints as 2.
    write_bin(2, {entry(2000, 70, 2.5f, 1.25f, 1000, 50, 20, 1000, 32, 16, 255)});
    const int duration = run_duration();
    ASSERT_EQ(write_dat("out.bin", 1), 0);
    const std::vector<std::string> got = lines_of(read_file("out.dat"));
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(got[12], ";Stimulus_Type=2");
    EXPECT_EQ(got[13],
              ";  Fs    Ls  Dur_s  Start  Fm     Lm  Dur_m  sweeps   LatV   LatV'        V           V'");
    // V before t0: latency 0.00, its value shown; V' at the last point: 6.97 ms.
    EXPECT_EQ(got[14],
              "2000.0  70.0    2    1   1000.0  50.0   20  1000     0.00    6.97           2.000        -117.500");
    EXPECT_EQ(got[15], ";Filename: out.dat");
    EXPECT_EQ(got[16], ";Time: " + std::to_string(duration));
}

TEST_F(Reports, DatWithoutAListSaysSoAndWritesNothing) {
    write_bin(1, {entry(1000, 60, 5, 0, 500, 40, 0, 2000, 32, 224, 0)});
    // A null file name and a zero entry count are both refused with the same notice.
    EXPECT_EQ(write_dat(nullptr, 0), -1);
    EXPECT_EQ(write_dat("out.bin", 0), -1);
    EXPECT_EQ(notices(), std::vector<std::string>(
                             2, "No parameters available for writing|Press any key to continue|"));
    EXPECT_FALSE(file_exists("out.dat"));
}

TEST_F(Reports, ADatFileThatCannotBeWrittenIsTold) {
    write_bin(1, {entry(1000, 60, 5, 0, 500, 40, 0, 2000, 32, 224, 0)});
    // A folder named out.dat keeps the dat file from being opened.
    ASSERT_EQ(mkdir("out.dat", 0700), 0);
    EXPECT_EQ(write_dat("out.bin", 1), -1);
    EXPECT_EQ(notices(), std::vector<std::string>({"Can't open dat file for writing|Press any key continue|"}));
}

TEST_F(Reports, AnEntryMissingFromTheBinFileIsToldAndNoDatIsWritten) {
    write_bin(1, {entry(1000, 60, 5, 0, 500, 40, 0, 2000, 32, 224, 0)});
    // Two entries are asked for, but the file holds one.
    EXPECT_EQ(write_dat("out.bin", 2), -1);
    EXPECT_EQ(notices(), std::vector<std::string>({std::string(kBinReadError) + "|"}));
    EXPECT_FALSE(file_exists("out.dat"));
}

// The arguments are the mark, t0, the rate in Hz and the point count. A latency is (mark - t0) /
// rate in ms, and 0 whenever the mark is unset, before t0, outside 0..points-1, or when there is
// no rate.
TEST(DatText, LatencyOfAMarkAgainstTimeZero) {
    struct Case { int mark, t0; double ms; };
    const Case cases[] = {
        {224, 32, 6.0},     // 192 points at 32000 Hz
        {224, 0, 7.0},      // no t0: from the sweep's start
        {16, 32, 0.0},      // before t0: 0, as the screen shows
        {0, 32, 0.0},       // unset: 0, not minus t0
        {0, 0, 0.0},
        {256, 0, 0.0},      // past the last point: not a mark of this waveform
        {-5, 0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(dat_latency_ms(c.mark, c.t0, 32000, 256), c.ms) << c.mark << " " << c.t0;
    EXPECT_DOUBLE_EQ(dat_latency_ms(100, 0, 0, 256), 0.0) << "no rate";
}

TEST(DatText, AnUnsetMarkHasNoValue) {
    std::vector<float> b1(8, 5.0f);
    b1[0] = 123.0f;
    // The DatEntry holds the entry, 32000 Hz, 8 points and the buffer that dat_value reads.
    const DatEntry d{BinEntry{}, 32000, 8, b1.data()};
    // Mark 0 means unset, so the result is 0 even though b1[0] is 123. Mark 8 equals the point
    // count, so it is out of range.
    EXPECT_EQ(dat_value(d, 0), 0.0) << "not the sample at point 0";
    EXPECT_EQ(dat_value(d, 3), 5.0);
    EXPECT_EQ(dat_value(d, 8), 0.0);
}

// ---- save ------------------------------------------------------------------------------------------

namespace {

// Returns the patient stored in an ABR token file, or an empty record when the file cannot be
// opened.
PatientRecord stored_patient(const char* name) {
    TokenFile* tf = tf_open_abr(name, false);
    PatientRecord p{};
    if (tf) p = tf->params.patient;
    tf_close(tf);
    return p;
}

}  // namespace

// 11A05A00.CAL already takes stem 00, so the save goes to 01 and the counter moves to 2. The
// counter file then reads "    2     0". The CAL file keeps its content, out.abr is gone, and the
// notice names the new file.
TEST_F(Reports, SavingAnUnsavedTestTakesTheNextFreeNameAndAdvancesTheCounter) {
    write_test_file("out.abr");
    dir.write("11A05A00.CAL", "a Cavity calibration");      // the stem is taken under CAL
    const PatientRecord who = patient("Poe", "Ed", 'L');
    char saved[64];
    EXPECT_EQ(save_file(kReportNotSaved, who, saved, sizeof saved), 1);
    EXPECT_STREQ(saved, "11A05A01.ABR");
    EXPECT_FALSE(file_exists("out.abr"));
    EXPECT_STREQ(stored_patient("11A05A01.ABR").last_name, "Poe");
    EXPECT_EQ(stored_patient("11A05A01.ABR").ear, 'L');
    EXPECT_EQ(file_counters().abr, 2);
    EXPECT_EQ(read_file("kedro.cnt"), "    2     0");
    EXPECT_EQ(read_file("11A05A00.CAL"), "a Cavity calibration");
    EXPECT_EQ(notices(), std::vector<std::string>({"File is saved in|11A05A01.ABR|"}));

    // The next unsaved test goes to the name after it.
    write_test_file("out.abr");
    notices().clear();
    EXPECT_EQ(save_file(kReportNotSaved, who, saved, sizeof saved), 1);
    EXPECT_STREQ(saved, "11A05A02.ABR");
    EXPECT_EQ(file_counters().abr, 3);
}

// A file that already has a name is saved in place: no counter advances and no counter file is
// written.
TEST_F(Reports, SavingANamedFileStoresThePatientAndKeepsTheName) {
    write_test_file("11A05A07.ABR");
    char saved[64];
    EXPECT_EQ(save_file("11A05A07.ABR", patient("Poe", "Ed", 'L'), saved, sizeof saved), 1);
    EXPECT_STREQ(saved, "11A05A07.ABR");
    EXPECT_STREQ(stored_patient("11A05A07.ABR").first_name, "Ed");
    EXPECT_EQ(file_counters().abr, 0) << "no new name was used";
    EXPECT_FALSE(file_exists("kedro.cnt"));
    EXPECT_EQ(notices(), std::vector<std::string>({"File is saved in|11A05A07.ABR|"}));
    // The log written next names the saved patient.
    ASSERT_EQ(write_log("11A05A07.ABR", LogStopRule{}), 0);
    EXPECT_EQ(lines_of(read_file("11A05A07.log"))[0], ";LastName:  Poe");
}

// With every name of the day taken, nothing is overwritten: the recording stays in out.abr.
TEST_F(Reports, WithNoFreeNameTheRecordingStaysInOutAbr) {
    // Sequences below 100 use two digits; from 100 on they use two letters. For example, v = 126
    // gives (126 - 100) / 26 = 1 and 26 % 26 = 0, so the name is "11A05ABA.ABR". The loop reaches
    // "ZZ".
    for (int v = 0; v <= kLastSequence; v++) {
        char name[kDatedNameMax];
        if (v < 100)
            std::snprintf(name, sizeof name, "11A05A%02d.ABR", v);
        else
            std::snprintf(name, sizeof name, "11A05A%c%c.ABR", 'A' + (v - 100) / 26, 'A' + (v - 100) % 26);
        dir.write(name, "taken");
    }
    write_test_file("out.abr");
    char saved[64] = "x";
    // The save still returns 1 and stores the patient, but saved comes back empty and no dated
    // name is used.
    EXPECT_EQ(save_file(kReportNotSaved, patient("Poe", "Ed", 'L'), saved, sizeof saved), 1);
    EXPECT_STREQ(saved, "");
    EXPECT_TRUE(file_exists("out.abr"));
    EXPECT_STREQ(stored_patient("out.abr").last_name, "Poe") << "the patient is stored all the same";
    EXPECT_EQ(read_file("11A05A00.ABR"), "taken");
    EXPECT_EQ(read_file("11A05AZZ.ABR"), "taken");
    EXPECT_EQ(file_counters().abr, 0);
    ASSERT_EQ(notices().size(), 1u);
    // The notice does not carry the saved-in text, but it does name out.abr.
    EXPECT_EQ(notices()[0].find(kSavedIn), std::string::npos) << notices()[0];
    EXPECT_NE(notices()[0].find("out.abr"), std::string::npos) << notices()[0];
}

// A file that cannot be opened ends the action silently with 0.
TEST_F(Reports, SavingAFileThatCannotBeOpenedReturnsZero) {
    dir.write("bad.abr", "not a token file");
    // A missing file, a file that is not a token file, the not-saved name with no out.abr, and an
    // empty name all return 0. Each clears saved, posts no notice and leaves the counter alone.
    for (const char* name : {"missing.abr", "bad.abr", kReportNotSaved, ""}) {
        char saved[64] = "x";
        EXPECT_EQ(save_file(name, patient("Poe", "Ed", 'L'), saved, sizeof saved), 0) << name;
        EXPECT_STREQ(saved, "") << name;
    }
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(file_counters().abr, 0);
    EXPECT_FALSE(file_exists("kedro.cnt"));
}
