// Tests of the library core through a scripted backend: numbering, lookup, the open/prepare/
// start/poll/stop/close order, the segment engine and its edge cases, error codes.
#include <gtest/gtest.h>
#include <ostream>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tulm/backend.h"
#include "tulm/fake_backend.h"

namespace {

std::vector<int> g_in_seen;     // running numbers given to input_ready
std::vector<int> g_out_seen;    // running numbers given to output_needed
std::vector<int32_t> g_in_first; // first input sample of channel 0 seen by input_ready
int g_stop_dev_at = -1;         // input_ready stops (or closes) device 0 at this running number
// When true, on_input closes device 0 at g_stop_dev_at instead of stopping it; SetUp sets it back
// to false.
bool g_close_instead = false;

// Caller buffers shared by the callbacks: 2 slots x 2 channels x 8 frames of int32.
enum { FRAMES = 8, MAXSLOT = 8, CH = 2 };
// Rows are laid out slot-major, row slot * CH + channel, so slot 1 channel 0 is row 2 and each row
// holds one segment of FRAMES samples.
int32_t g_in[MAXSLOT * CH][FRAMES];
int32_t g_out[MAXSLOT * CH][FRAMES];
// The pointer tables handed to io_prepare; SetUp points entry i at row i, so entry slot * CH +
// channel is that slot's buffer for that channel.
void* g_in_arr[MAXSLOT * CH];
void* g_out_arr[MAXSLOT * CH];
// Frames per segment, one entry per segment number; SetUp sets every entry to FRAMES.
int32_t g_sizes[IO_MAX_NSEG + 1];
// The nseg of the current prepare, kept so both callbacks map a running number onto its slot as
// seg % nseg.
int g_cur_nseg = 2;

// Maps the running number onto its slot, e.g. seg 4 with nseg 3 reads row (4 % 3) * 2 = 2.
// Stopping or closing from inside the callback is how tests check that io_poll ends its pass when
// the device goes away under it.
void on_input(int seg) {
    g_in_seen.push_back(seg);
    g_in_first.push_back(g_in[(seg % g_cur_nseg) * CH][0]);
    if (seg == g_stop_dev_at) {
        if (g_close_instead) io_close(0);
        else io_stop(0);
    }
}

// Writing seg + 1 into the slot lets the queued data be matched to its running number; the + 1
// keeps segment 0 apart from silence.
void on_output(int seg) {
    g_out_seen.push_back(seg);
    // Every output sample of the segment carries its running number + 1 (never 0).
    for (int j = 0; j < CH; ++j)
        for (int i = 0; i < FRAMES; ++i) g_out[(seg % g_cur_nseg) * CH + j][i] = seg + 1;
}

// Each test starts from a reset fake backend and zeroed buffers; tests that loop over variants
// call SetUp and TearDown themselves between runs.
class Core : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable points at a path that does not exist, and TearDown removes it again.
        setenv("TULM.CFG", "/nonexistent/tulm.cfg", 1);
        fake_reset();
        g_in_seen.clear();
        g_out_seen.clear();
        g_in_first.clear();
        g_stop_dev_at = -1;
        g_close_instead = false;
        std::memset(g_in, 0, sizeof g_in);
        std::memset(g_out, 0, sizeof g_out);
        for (int i = 0; i < MAXSLOT * CH; ++i) {
            g_in_arr[i] = g_in[i];
            g_out_arr[i] = g_out[i];
        }
        // Every segment is FRAMES (8) frames long unless a test changes it.
        for (int32_t& s : g_sizes) s = FRAMES;
    }
    void TearDown() override {
        fake_reset();
        unsetenv("TULM.CFG");
    }

    // One ALSA-like backend with two devices, opened 2 in / 2 out, int32 per channel (the
    // adapter's format), callbacks set.
    void open_default(int dev = 0) {
        // One fake backend offering two devices, so library numbers 0 and 1 are these two.
        fake(0).names = {"Card one", "Card two"};
        fake_install(1);
        // The second element is the interleave flag: 0 per channel, 1 interleaved; io_prepare
        // refuses with 202 if no format was ever set.
        const int32_t fmt[2] = {IO_FMT_INT32, 0};
        ASSERT_EQ(io_set_fmt(dev, fmt), 0);
        ASSERT_EQ(io_open(dev, 2, 2, 48000.0), 0);
        ASSERT_EQ(io_set_callbacks(dev, on_input, on_output), 0);
    }
    // g_cur_nseg is set before io_prepare because priming already calls on_output for the first
    // nseg running numbers. A total of 0 asks for an endless transfer.
    int prepare(int nseg, int total) {
        g_cur_nseg = nseg;
        return io_prepare(0, g_in_arr, g_out_arr, g_sizes, nseg, total);
    }
};

// io_poll returns -1 for a device that is not running and -2 for a number outside 0..devices-1;
// device 1 is in range but never opened, hence -1.
TEST_F(Core, PollBeforeStartAndForBadDevice) {
    open_default();
    EXPECT_EQ(io_poll(0), -1);          // open, not prepared
    ASSERT_EQ(prepare(2, 0), 0);
    EXPECT_EQ(io_poll(0), -1);          // prepared, not started
    EXPECT_EQ(io_poll(2), -2);
    EXPECT_EQ(io_poll(-1), -2);
    EXPECT_EQ(io_poll(1), -1);          // good number, never opened
}

// With total 0, io_poll returns the running count of completed segments; the bursts give 1, 1, 3,
// 4, 6, 7, 8, 10.
TEST_F(Core, EndlessTransferReportsEveryCompletedSegment) {
    open_default();
    ASSERT_EQ(prepare(3, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    // Completions arrive unevenly: 1, 0, 2, 1, 2 per poll.
    int expected = 0;
    for (int burst : {1, 0, 2, 1, 2, 1, 1, 2}) {
        fake(0).completions = burst;
        expected += burst;
        EXPECT_EQ(io_poll(0), expected);
    }
    // The input callbacks must have seen 0 .. expected-1 in order, with no gap and no repeat.
    std::vector<int> want;
    for (int i = 0; i < expected; ++i) want.push_back(i);
    EXPECT_EQ(g_in_seen, want);
    // Each input_ready saw the data the backend wrote for that very segment.
    for (int i = 0; i < expected; ++i) EXPECT_EQ(g_in_first[i], fake_input_value(i)) << i;
    // The ring stays full: nseg segments are always with the backend.
    EXPECT_EQ(static_cast<int>(fake(0).queued.size()), expected + 3);
    EXPECT_EQ(io_xruns(0), 0);
    // After io_stop, completions the backend still reports are not serviced: poll returns -1 and
    // no callback runs.
    ASSERT_EQ(io_stop(0), 0);
    fake(0).completions = 5;
    EXPECT_EQ(io_poll(0), -1);
    EXPECT_EQ(static_cast<int>(g_in_seen.size()), expected);
}

struct TotalCase {
    int nseg;
    int total;
};
// gtest prints each parameter with this, so failures name nseg and total.
void PrintTo(const TotalCase& c, std::ostream* os) { *os << "nseg " << c.nseg << " total " << c.total; }

class CoreTotal : public Core, public ::testing::WithParamInterface<TotalCase> {};

// Each completion below the last one queues one more segment, so the queue ends at nseg + total -
// 1: nseg 4, total 2 gives 4 primed + 1 refill = 5; nseg 8, total 1 gives 8 with no refill.
TEST_P(CoreTotal, CallbacksSeeExactlyZeroToTotalMinusOne) {
    const TotalCase c = GetParam();
    open_default();
    ASSERT_EQ(prepare(c.nseg, c.total), 0);
    // Priming hands nseg slots over even when the total is smaller.
    ASSERT_EQ(static_cast<int>(fake(0).queued.size()), c.nseg);
    for (int r = 0; r < c.nseg; ++r) {
        const FakeQueued& q = fake(0).queued[r];
        EXPECT_EQ(q.slot, r);
        if (r < c.total) EXPECT_EQ(q.first_out, r + 1) << "segment " << r << " carries its data";
        else EXPECT_EQ(q.sum_abs_out, 0) << "segment " << r << " is past the total: zeros";
    }
    ASSERT_EQ(io_start(0), 0);
    int polls = 0;
    // The completion is fed after each poll, so the first poll sees none; the 1000-poll cap keeps
    // a failing case from hanging.
    while (io_poll(0) < c.total && polls < 1000) {
        fake(0).completions = 1;
        ++polls;
    }
    ASSERT_EQ(io_poll(0), c.total);
    const size_t queued_at_end = fake(0).queued.size();
    // Running numbers queued after priming carry data below the total, zeros from it on.
    for (size_t r = 0; r < queued_at_end; ++r) {
        const FakeQueued& q = fake(0).queued[r];
        if (static_cast<int>(r) < c.total) EXPECT_EQ(q.first_out, static_cast<int>(r) + 1);
        else EXPECT_EQ(q.sum_abs_out, 0) << r;
    }
    std::vector<int> want;
    for (int i = 0; i < c.total; ++i) want.push_back(i);
    EXPECT_EQ(g_in_seen, want);
    EXPECT_EQ(g_out_seen, want);
    // After the total: more completions change nothing and nothing more is queued.
    const size_t asked = fake(0).done_asked.size();
    fake(0).completions = 3;
    EXPECT_EQ(io_poll(0), c.total);
    EXPECT_EQ(io_poll(0), c.total);
    EXPECT_EQ(fake(0).queued.size(), queued_at_end);
    EXPECT_EQ(fake(0).done_asked.size(), asked);
    EXPECT_EQ(g_in_seen, want);
    EXPECT_EQ(queued_at_end, static_cast<size_t>(c.nseg + c.total - 1));
}

// The cases cover a total below, above and equal to nseg, a single slot, and a single segment over
// eight slots.
INSTANTIATE_TEST_SUITE_P(Totals, CoreTotal,
                         ::testing::Values(TotalCase{4, 2}, TotalCase{2, 5}, TotalCase{3, 3},
                                           TotalCase{1, 4}, TotalCase{8, 1}));

// One refusal case: the flags say whether to set the format, open the device and pass null sizes;
// want is the expected return code.
struct PrepareCase {
    const char* what;
    bool open;
    bool set_fmt;
    bool null_sizes;
    int nseg;
    int total;
    int dev;
    int want;
};
// Test names and failure reports show the case by its description.
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.what; }


class CorePrepare : public Core, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(CorePrepare, RefusesBadArguments) {
    const PrepareCase c = GetParam();
    fake(0).names = {"Card one", "Card two"};
    fake_install(1);
    if (c.set_fmt) {
        const int32_t fmt[2] = {IO_FMT_INT32, 0};
        ASSERT_EQ(io_set_fmt(0, fmt), 0);
    }
    if (c.open) {
        ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
    }
    // 1100 entries cover the largest accepted nseg, 1024, and the pointer tables hold two channels
    // per segment; all pointers share one row because only the return code is checked.
    std::vector<int32_t> sizes(1100, FRAMES);
    std::vector<void*> in(1100 * CH, g_in[0]), out(1100 * CH, g_out[0]);
    EXPECT_EQ(io_prepare(c.dev, in.data(), out.data(), c.null_sizes ? nullptr : sizes.data(),
                         c.nseg, c.total),
              c.want)
        << c.what;
    // A refused prepare on an open device must leave it unprepared and must not reach the
    // backend's prepare.
    if (c.want != 0 && c.dev == 0 && c.open) {
        EXPECT_EQ(io_start(0), IO_ERR_START_NOT_PREP) << c.what;
        EXPECT_EQ(fake(0).prepares, 0) << c.what;
    }
}

// The codes: 204 for nseg outside 1..1024, 205 for a total outside 0..2^30, 203 for null sizes,
// 202 for no format, 201 for a closed device, 1 for a number out of range; each limit is tested on
// both sides.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CorePrepare,
    ::testing::Values(PrepareCase{"nseg 1025", true, true, false, 1025, 0, 0, 204},
                      PrepareCase{"nseg 0", true, true, false, 0, 0, 0, 204},
                      PrepareCase{"nseg -3", true, true, false, -3, 0, 0, 204},
                      PrepareCase{"nseg 1024", true, true, false, 1024, 0, 0, 0},
                      PrepareCase{"total 2^30+1", true, true, false, 2, 1073741825, 0, 205},
                      PrepareCase{"total 2^30", true, true, false, 2, 1073741824, 0, 0},
                      PrepareCase{"total -1", true, true, false, 2, -1, 0, 205},
                      PrepareCase{"null sizes", true, true, true, 2, 0, 0, 203},
                      PrepareCase{"no io_set_fmt", true, false, false, 2, 0, 0, 202},
                      PrepareCase{"closed device", false, true, false, 2, 0, 0, 201},
                      PrepareCase{"bad device", true, true, false, 2, 0, 7, 1}));

// The total is segments per sweep times sweeps: 2 * 3 = 6. 4 * 268435457 = 2^30 + 4 exceeds the
// limit; 1024 * 2^30 = 2^40 does not fit in 32 bits and is still refused with 205.
TEST_F(Core, SweepsFormMultipliesAndChecksTheTotal) {
    open_default();
    EXPECT_EQ(io_prepare_sweeps(0, g_in_arr, g_out_arr, g_sizes, 2, 3), 0);
    EXPECT_EQ(io_dev_record(0)->total, 6);
    EXPECT_EQ(io_prepare_sweeps(0, g_in_arr, g_out_arr, g_sizes, 4, 268435457), 205);
    EXPECT_EQ(io_prepare_sweeps(0, g_in_arr, g_out_arr, g_sizes, 1024, 1 << 30), 205);
}

// 301 covers both a device not yet prepared and one already running, and the second start never
// reaches the backend; 2 means in range but not open, 1 out of range.
TEST_F(Core, StartOrder) {
    open_default();
    EXPECT_EQ(io_start(0), 301);          // not prepared
    ASSERT_EQ(prepare(2, 0), 0);
    EXPECT_EQ(io_start(0), 0);
    EXPECT_EQ(io_start(0), 301);          // already running
    EXPECT_EQ(fake(0).starts, 1);
    EXPECT_EQ(io_start(1), 2);
    EXPECT_EQ(io_start(5), 1);
}

// io_errstr copies the text into the caller's buffer and returns it; negative and unlisted codes
// share one text.
TEST_F(Core, ErrorTexts) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {-1, "unknown error code"},
        {999, "unknown error code"},
        {0, "no errors"},
        {1, "device identifier out of range"},
        {140, "io_open - ALSA open error"},
        {180, "io_open - JACK open error"},
        {190, "io_open - SIM open error"},
        {204, "io_prepare - too many segments per sweep"},
        {404, "io_set_fmt - unsupported format conversion"},
        {501, "io_poll - device lost"},
    };
    for (const Case& c : cases) {
        char buf[80];
        EXPECT_STREQ(io_errstr(c.code, buf, sizeof buf), c.text) << c.code;
    }
    // With room for 4 bytes, "no errors" is cut to "no " and byte 3 becomes the terminator,
    // overwriting the 'x' fill.
    char small[8];
    std::memset(small, 'x', sizeof small);
    io_errstr(0, small, 4);
    EXPECT_STREQ(small, "no ");           // cut and still terminated
}

// Requests of 1000 or less, zero and negative included, are recorded as 44100. For 1001 the record
// keeps 1001 while io_rate reports 4000, the same answer io_nearest_rate gives to a low request in
// NearestRate below.
TEST_F(Core, LowRateRequestsDefault) {
    open_default();
    for (double r : {1000.0, 0.0, -5.0, 999.0}) {
        ASSERT_EQ(io_open(0, 2, 2, r), 0);
        EXPECT_EQ(io_dev_record(0)->rate, 44100.0) << r;
        EXPECT_EQ(io_rate(0), 44100.0) << r;
    }
    ASSERT_EQ(io_open(0, 2, 2, 1001.0), 0);
    EXPECT_EQ(io_dev_record(0)->rate, 1001.0);
    EXPECT_EQ(io_rate(0), 4000.0);
}

// io_nearest_rate answers 0 until io_devices has built the numbering. Each case reinstalls the
// backend with its rate mask and reopens device 0; the answers are nearest by plain difference,
// e.g. 36000 gives 33075 (2925 away) rather than 32000 (4000 away).
TEST_F(Core, NearestRate) {
    fake(0).names = {"A", "B"};
    fake_install(1);
    EXPECT_EQ(io_nearest_rate(0, 30000.0), 0.0) << "before initialisation every number is bad";
    ASSERT_EQ(io_devices(), 2);
    struct Case {
        int mask;
        double ask;
        double want;
    };
    const int m48_96 = (1 << 17) | (1 << 21);
    const Case cases[] = {
        {0, 30000.0, 32000.0},  {0, 44000.0, 44100.0}, {0, 36000.0, 33075.0},
        {0, 1e6, 200000.0},     {0, 3000.0, 4000.0},   {m48_96, 44000.0, 44100.0},
        {m48_96, 47000.0, 48000.0}, {m48_96, 90000.0, 96000.0},
    };
    for (const Case& c : cases) {
        fake(0).rate_mask = c.mask;
        fake_install(1);
        ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
        EXPECT_EQ(io_nearest_rate(0, c.ask), c.want) << c.mask << " " << c.ask;
    }
    // Device 1 is never opened; device 2 does not exist with two devices.
    EXPECT_EQ(io_nearest_rate(1, 30000.0), 32000.0) << "a closed device allows every rate";
    EXPECT_EQ(io_nearest_rate(2, 30000.0), 0.0);
}

// Numbers run over backends in install order, each backend's devices consecutive: backend 0 takes
// 0 and 1, the empty backend none (first -1), the third backend 2 and 3. io_find_name matches a
// part of the name regardless of case, returns 0 for an empty or null pattern and -1 for no match.
TEST_F(Core, NumberingOverBackendsAndFindName) {
    fake(0).names = {"HDA Intel PCH", "USB Audio"};
    fake(1).type = IO_TYPE_JACK;
    fake(1).names = {};                       // offers nothing: not installed
    fake(2).type = IO_TYPE_SIM;
    fake(2).simulated = 1;
    fake(2).names = {"Simulated subject", "Simulated coupler"};
    fake_install(3);
    ASSERT_EQ(io_devices(), 4);
    EXPECT_EQ(io_backend_first(fake_backend(0)), 0);
    EXPECT_EQ(io_backend_first(fake_backend(1)), -1);
    EXPECT_EQ(io_backend_first(fake_backend(2)), 2);
    char name[40];
    ASSERT_EQ(io_dev_name(3, name, sizeof name), 0);
    EXPECT_STREQ(name, "Simulated coupler");
    EXPECT_EQ(io_dev_name(4, name, sizeof name), 1);
    EXPECT_EQ(io_find_name(""), 0);
    EXPECT_EQ(io_find_name(nullptr), 0);
    EXPECT_EQ(io_find_name("coupler"), 3);    // on the later backend, under its library number
    EXPECT_EQ(io_find_name("SIMULATED"), 2);
    EXPECT_EQ(io_find_name("usb"), 1);
    EXPECT_EQ(io_find_name("Lynx"), -1);
}

// With no devices, opening number 0 is out of range (1), yet io_card_info for number 0 still
// answers with card type 0 named "Default".
TEST_F(Core, NoDevicesAtAll) {
    fake_install(1);
    EXPECT_EQ(io_devices(), 0);
    EXPECT_EQ(io_find_name("x"), -1);
    EXPECT_EQ(io_find_card(1), -1);
    EXPECT_EQ(io_open(0, 2, 2, 44100.0), 1);
    io_card c;
    EXPECT_EQ(io_card_info(0, &c), 0);
    EXPECT_STREQ(c.Name, "Default");
}

// Numbering stops at 40 devices: 30 from the first backend, then only the first 10 of the second
// (30..39), none of the third; "jack 10" gets no number.
TEST_F(Core, AtMostFortyDevices) {
    for (int i = 0; i < 30; ++i) fake(0).names.push_back("alsa " + std::to_string(i));
    fake(1).type = IO_TYPE_JACK;
    for (int i = 0; i < 15; ++i) fake(1).names.push_back("jack " + std::to_string(i));
    fake(2).type = IO_TYPE_SIM;
    fake(2).names = {"Simulated subject"};
    fake_install(3);
    EXPECT_EQ(io_devices(), 40);
    EXPECT_EQ(io_backend_first(fake_backend(1)), 30);
    EXPECT_EQ(io_backend_first(fake_backend(2)), -1);
    EXPECT_EQ(io_find_name("jack 9"), 39);
    EXPECT_EQ(io_find_name("jack 10"), -1);
}

// The selector names a backend type, 1 meaning any; the first 24-bit card in numbering order wins,
// and a simulated backend's devices are never picked even when their name matches.
// io_last_selector returns the last selector passed, flag bits included.
TEST_F(Core, FindCardPicksA24BitCardButNeverASimulatedOne) {
    fake(0).names = {"HDA Intel", "m-audio delta 44"};     // type 3
    fake(1).type = IO_TYPE_JACK;
    fake(1).names = {"JACK default", "Babyface (23) JACK"};
    fake(2).type = IO_TYPE_SIM;
    fake(2).simulated = 1;
    fake(2).names = {"Gina24 simulated"};                   // a 24-bit card name, yet simulated
    fake_install(3);
    EXPECT_EQ(io_find_card(1), 1);    // any backend: first 24-bit card in numbering order
    EXPECT_EQ(io_find_card(2), 3);    // JACK only
    EXPECT_EQ(io_find_card(3), 1);
    EXPECT_EQ(io_find_card(4), 0);    // only the simulated backend has that type: never chosen
    EXPECT_EQ(io_last_selector(), 4);
    EXPECT_EQ(io_find_card(2 | IO_SELECT_INPUT_NAMES), 3);
    EXPECT_EQ(io_last_selector(), 2 | IO_SELECT_INPUT_NAMES);

    // With no 24-bit card left, selector 3 falls back to 0.
    fake(0).names = {"HDA Intel", "Default device"};         // "Default" is a 16-bit card type
    fake(2).names = {"Gina24 simulated"};
    fake_install(3);
    EXPECT_EQ(io_find_card(3), 0);
}

// The backend default is taken only from a backend that is not simulated: the first backend's
// default 1 is library number 1.
TEST_F(Core, FindCardTakesTheBackendDefault) {
    fake(0).names = {"HDA Intel", "USB"};
    fake(0).default_dev = 1;
    fake(1).type = IO_TYPE_SIM;
    fake(1).simulated = 1;
    fake(1).default_dev = 0;                                  // ignored: simulated
    fake(1).names = {"Simulated subject"};
    fake_install(2);
    EXPECT_EQ(io_find_card(1), 1);
}

// Reaching nseg completions since the last poll counts as one xrun. 6 completions on a ring of 4:
// one xrun, 4 serviced (7 to 11), the other 2 serviced on the next poll (13) with no new xrun.
TEST_F(Core, FullRingAtPollCountsOneXrunAndServicesAll) {
    open_default();
    ASSERT_EQ(prepare(4, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 3;                  // not the whole ring
    EXPECT_EQ(io_poll(0), 3);
    EXPECT_EQ(io_xruns(0), 0);
    fake(0).completions = 4;                  // the whole ring finished since the last poll
    EXPECT_EQ(io_poll(0), 7);
    EXPECT_EQ(io_xruns(0), 1);
    EXPECT_EQ(g_in_seen.size(), 7u);
    fake(0).completions = 6;                  // more than a ring: one xrun, one ring serviced
    EXPECT_EQ(io_poll(0), 11);
    EXPECT_EQ(io_xruns(0), 2);
    EXPECT_EQ(io_poll(0), 13);
    EXPECT_EQ(io_xruns(0), 2);
}

// Any nonzero backend open code becomes one library code per backend type (140, 180, 190); an
// unlisted type passes the backend's code through. A failed open leaves no record.
TEST_F(Core, OpenErrorsMapPerBackendType) {
    struct Case {
        int type;
        int backend_code;
        int want;
    };
    const Case cases[] = {
        {IO_TYPE_ALSA, -16, 140}, {IO_TYPE_ALSA, 5, 140}, {IO_TYPE_JACK, 1, 180},
        {IO_TYPE_SIM, -1, 190},   {9, 77, 77},
    };
    for (const Case& c : cases) {
        fake_reset();
        fake(0).type = c.type;
        fake(0).names = {"X"};
        fake(0).open_rc = c.backend_code;
        fake_install(1);
        EXPECT_EQ(io_open(0, 2, 2, 44100.0), c.want) << c.type;
        EXPECT_EQ(io_xruns(0), -2) << "a failed open leaves the device closed";
        EXPECT_EQ(io_dev_record(0), nullptr);
    }
    // The refused argument sets below never reach the backend's open; device 1 does not exist
    // here.
    fake_reset();
    fake(0).names = {"X"};
    fake_install(1);
    EXPECT_EQ(io_open(0, -1, 2, 44100.0), 140);
    EXPECT_EQ(io_open(0, 2, 2, 31, 0, 44100.0), 140);
    EXPECT_EQ(io_open(1, 2, 2, 44100.0), 1);
    EXPECT_EQ(fake(0).opens, 0);
}

// The six-argument open gives (2 inputs from channel 1) and (3 outputs from channel 2): input mask
// bits 1..2 = 0x6, output mask bits 2..4 = 0x1C. bits, left and the vfs values come from the card
// type found by name; done and queued stay -1 until a prepare, and without io_set_fmt the format
// reads back as code 4, per channel.
TEST_F(Core, OpenFillsTheRecordFromTheCardType) {
    fake(0).names = {"Gina24 analog"};
    fake_install(1);
    ASSERT_EQ(io_open(0, 2, 3, 1, 2, 48000.0), 0);
    const io_device* d = io_dev_record(0);
    EXPECT_EQ(d->ad_mask, 0x6);
    EXPECT_EQ(d->da_mask, 0x1C);
    EXPECT_EQ(d->ad_dev_mask, 0x6);
    EXPECT_EQ(d->bits, 24);
    EXPECT_EQ(d->left, 8);
    EXPECT_EQ(d->da_vfs[7], 10.25);         // filled from channel 0 over the 8 outputs
    EXPECT_EQ(d->ad_vfs[1], 10.37);
    EXPECT_EQ(d->ad_vfs[2], 0.0);           // only 2 inputs
    EXPECT_EQ(d->done, -1);
    EXPECT_EQ(d->queued, -1);
    EXPECT_EQ(d->device, 0);
    EXPECT_EQ(io_rate(0), 48000.0);
    int32_t f[2];
    ASSERT_EQ(io_get_fmt(0, f), 0);
    EXPECT_EQ(f[0], 4);
    EXPECT_EQ(f[1], 0);
}

// When caller and device formats agree, the record's device buffer tables are the caller's own
// arrays and no library buffers exist (ad_nbuf 0), so backend input lands straight in g_in.
TEST_F(Core, CallerBuffersGoStraightToTheBackendWhenFormatsAgree) {
    open_default();                           // int32 per channel on an int32 per-channel device
    ASSERT_EQ(prepare(2, 0), 0);
    EXPECT_EQ(io_dev_record(0)->ad_dev_bufs, g_in_arr);
    EXPECT_EQ(io_dev_record(0)->da_dev_bufs, g_out_arr);
    EXPECT_EQ(io_dev_record(0)->ad_nbuf, 0);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 1;
    ASSERT_EQ(io_poll(0), 1);
    EXPECT_EQ(g_in[0][FRAMES - 1], fake_input_value(0));

    // A mono side that the backend opens as stereo cannot use the caller's buffers.
    fake(0).raise_to_stereo = 1;
    // The backend opens the mono side as stereo, so ad_dev_count is 2 and library buffers are
    // used: 4 here, matching 2 segments times 2 device channels.
    fake_install(1);
    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    ASSERT_EQ(io_open(0, 1, 1, 48000.0), 0);
    ASSERT_EQ(io_set_callbacks(0, on_input, on_output), 0);
    EXPECT_EQ(io_dev_record(0)->ad_dev_count, 2);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 2, 0), 0);
    EXPECT_NE(io_dev_record(0)->ad_dev_bufs, g_in_arr);
    EXPECT_EQ(io_dev_record(0)->ad_nbuf, 4);
    EXPECT_EQ(io_dev_record(0)->da_nbuf, 4);
}

// With total 1 on a ring of 4, segment 0 carries its data and the three primed segments past the
// total go out as zeros even though the caller's buffers are used directly.
TEST_F(Core, DirectUseStillSilencesSegmentsPastTheTotal) {
    open_default();
    ASSERT_EQ(prepare(4, 1), 0);
    EXPECT_EQ(io_dev_record(0)->da_dev_bufs, g_out_arr);
    ASSERT_EQ(fake(0).queued.size(), 4u);
    EXPECT_EQ(fake(0).queued[0].first_out, 1);
    for (int r = 1; r < 4; ++r) EXPECT_EQ(fake(0).queued[r].sum_abs_out, 0) << r;
}

// A float 0.5 reaches the 16-bit device as 16384 in every sample, so one segment sums to 16384 * 8
// frames * 2 channels. The 16-bit input value 1000 reads back as 1000 / 32767 at both ends of the
// interleaved buffer; slot 1 has not completed, so in[1] stays zero.
TEST_F(Core, ConversionThroughTheEngine) {
    // Caller: interleaved floats; device: 16-bit interleaved, as an old card would be.
    fake(0).names = {"Card"};
    fake(0).nbps = 2;
    fake(0).dev_interleave = 1;
    fake_install(1);
    const int32_t fmt[2] = {IO_FMT_FLOAT, 1};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    ASSERT_EQ(io_open(0, 2, 2, 44100.0), 0);
    float in[2][FRAMES * 2] = {};
    float out[2][FRAMES * 2];
    for (auto& s : out)
        for (float& v : s) v = 0.5f;
    void* in_arr[2] = {in[0], in[1]};
    void* out_arr[2] = {out[0], out[1]};
    ASSERT_EQ(io_prepare(0, in_arr, out_arr, g_sizes, 2, 0), 0);
    ASSERT_EQ(fake(0).queued.size(), 2u);
    EXPECT_EQ(fake(0).queued[0].first_out, 16384);
    EXPECT_EQ(fake(0).queued[0].sum_abs_out, 16384 * FRAMES * 2);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 1;
    ASSERT_EQ(io_poll(0), 1);
    EXPECT_FLOAT_EQ(in[0][0], 1000.0f / 32767.0f);
    EXPECT_FLOAT_EQ(in[0][FRAMES * 2 - 1], 1000.0f / 32767.0f);
    EXPECT_EQ(in[1][0], 0.0f);
}

// A refused backend prepare yields 206 and closes the device; the later stop and close find
// nothing open, return 0 and call the backend no further.
TEST_F(Core, BackendPrepareRefusalClosesTheDevice) {
    open_default();
    fake(0).prepare_rc = -1;
    EXPECT_EQ(prepare(2, 0), 206);
    EXPECT_EQ(io_dev_record(0), nullptr);
    EXPECT_EQ(io_xruns(0), -2);
    EXPECT_EQ(fake(0).closes, 1);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(fake(0).stops, 0);
    EXPECT_EQ(fake(0).closes, 1);
    fake(0).prepare_rc = 0;                   // the next open replaces the record
    ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
    ASSERT_EQ(io_set_callbacks(0, on_input, on_output), 0);
    EXPECT_EQ(prepare(2, 0), 0);
}

// A queue refused during priming makes io_prepare fail, the backend is stopped once, and the
// device stays open but unprepared, so start gives 301 until a prepare succeeds.
TEST_F(Core, QueueRefusalWhilePrimingLeavesTheDeviceOpenNotPrepared) {
    open_default();
    fake(0).refuse_queue_at = 1;
    EXPECT_EQ(prepare(3, 0), -1);
    EXPECT_EQ(fake(0).stops, 1);              // the backend gave back what it had taken
    EXPECT_NE(io_dev_record(0), nullptr);
    EXPECT_EQ(io_dev_record(0)->prepared, 0);
    EXPECT_EQ(io_start(0), 301);
    fake(0).refuse_queue_at = -1;
    fake(0).queued.clear();
    EXPECT_EQ(prepare(3, 0), 0);
}

// Queue 3 is the second refill. The refused queue ends that pass, yet io_poll still reports both
// completed segments, and the fake has handed out all its completions.
TEST_F(Core, QueueRefusalWhilePollingEndsThePass) {
    open_default();
    ASSERT_EQ(prepare(2, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    fake(0).refuse_queue_at = 3;              // priming took 2; the first refill is accepted
    fake(0).completions = 2;
    EXPECT_EQ(io_poll(0), 2);
    EXPECT_EQ(fake(0).completions, 0);
    fake(0).completions = 1;                  // later completions still count
    EXPECT_EQ(io_poll(0), 3);
}

struct FmtCase {
    const char* what;
    bool null_ptr;
    int32_t code;
    int32_t interleave;
    int want;
};
// Test names and failure reports show the case by its description.
void PrintTo(const FmtCase& c, std::ostream* os) { *os << c.what; }


class CoreSetFmt : public Core, public ::testing::WithParamInterface<FmtCase> {};

// A refused format on a running device still stops the transfer and drops the prepared state: 401
// for null, 402 for a bad code, 403 for an interleave flag other than 0 or 1.
TEST_P(CoreSetFmt, BadFormatsAreRefusedAndStopTheDevice) {
    const FmtCase c = GetParam();
    open_default();
    ASSERT_EQ(prepare(2, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    const int32_t fmt[2] = {c.code, c.interleave};
    EXPECT_EQ(io_set_fmt(0, c.null_ptr ? nullptr : fmt), c.want) << c.what;
    EXPECT_EQ(io_dev_record(0)->running, 0) << c.what;
    EXPECT_EQ(io_dev_record(0)->prepared, 0) << c.what;
    EXPECT_EQ(fake(0).stops, 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Formats, CoreSetFmt,
                         ::testing::Values(FmtCase{"null", true, 0, 0, 401},
                                           FmtCase{"code 0", false, 0, 0, 402},
                                           FmtCase{"code 3", false, 3, 0, 402},
                                           FmtCase{"code 9", false, 9, 0, 402},
                                           FmtCase{"code -2", false, -2, 0, 402},
                                           FmtCase{"interleave 2", false, 4, 2, 403},
                                           FmtCase{"interleave -1", false, 4, -1, 403}));

// A real change stops the backend, prepares it a second time with library buffers, resets done to
// 0 and leaves the device prepared but not running, so io_start is needed again.
TEST_F(Core, FormatChangeOnAPreparedDeviceReprepares) {
    open_default();
    ASSERT_EQ(prepare(2, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 1;
    ASSERT_EQ(io_poll(0), 1);
    const int32_t same[2] = {IO_FMT_INT32, 0};
    EXPECT_EQ(io_set_fmt(0, same), 0);
    EXPECT_EQ(fake(0).stops, 0) << "an unchanged format leaves the transfer alone";
    // Same data, now described as interleaved: the backend gets its slots back first and is
    // prepared again, with library buffers in between.
    const int32_t il[2] = {IO_FMT_INT32, 1};
    EXPECT_EQ(io_set_fmt(0, il), 0);
    EXPECT_EQ(fake(0).stops, 1);
    EXPECT_EQ(fake(0).prepares, 2);
    const io_device* d = io_dev_record(0);
    EXPECT_EQ(d->prepared, 1);
    EXPECT_EQ(d->running, 0);
    EXPECT_EQ(d->done, 0);
    EXPECT_NE(d->ad_dev_bufs, g_in_arr);
    EXPECT_EQ(io_start(0), 0);
}

// After one completion on a ring of 4, done is 1 and segments 0..4 have been handed over (queued
// 5). io_refresh calls on_output for 3 and 4 and writes into slots already queued, without queuing
// anything.
TEST_F(Core, RefreshRewritesTheSlotsTheHardwareAlreadyHolds) {
    open_default();
    ASSERT_EQ(prepare(4, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 1;
    ASSERT_EQ(io_poll(0), 1);
    g_out_seen.clear();
    const size_t queued = fake(0).queued.size();
    EXPECT_EQ(io_refresh(0), 0);
    EXPECT_EQ(g_out_seen, (std::vector<int>{3, 4}));   // done + 2 .. done + nseg - 1
    EXPECT_EQ(fake(0).queued.size(), queued);          // nothing queued again
    EXPECT_EQ(io_dev_record(0)->queued, 5);
    // 2 means in range but not open, 1 out of range.
    EXPECT_EQ(io_refresh(1), 2);
    EXPECT_EQ(io_refresh(9), 1);
    io_stop(0);
    g_out_seen.clear();
    EXPECT_EQ(io_refresh(0), 0);
    EXPECT_TRUE(g_out_seen.empty()) << "a stopped device has no buffers to rewrite";
}

// With nseg 2 the range from done + 2 to done + nseg - 1 is empty, so nothing is rewritten.
TEST_F(Core, RefreshNeedsMoreThanTwoSegments) {
    open_default();
    ASSERT_EQ(prepare(2, 0), 0);
    g_out_seen.clear();
    EXPECT_EQ(io_refresh(0), 0);
    EXPECT_TRUE(g_out_seen.empty());
}

// A stop in the callback for segment 1 ends the pass there, so segment 2 is never serviced:
// io_poll returns 1 after a stop and -1 after a close, and the next poll returns -1 in both cases.
TEST_F(Core, ACallbackThatStopsOrClosesTheDeviceEndsThePassSafely) {
    for (bool close : {false, true}) {
        SetUp();
        open_default();
        g_close_instead = close;
        g_stop_dev_at = 1;
        ASSERT_EQ(prepare(3, 0), 0);
        ASSERT_EQ(io_start(0), 0);
        fake(0).completions = 3;
        const int r = io_poll(0);
        EXPECT_EQ(g_in_seen, (std::vector<int>{0, 1})) << close;
        if (close) EXPECT_EQ(r, -1);
        else EXPECT_EQ(r, 1);
        EXPECT_EQ(io_poll(0), -1);
        TearDown();
    }
}

// A backend that reports its device lost: the segments that finished before are still serviced,
// then every poll reports the loss (without asking the backend again) until the device is left
// by a stop, a new prepare or a close; after each the device runs again.
TEST_F(Core, LostDeviceIsReportedUntilLeftAndTheDeviceRunsAgain) {
    // Each way of leaving the lost state is followed by a fresh prepare and start; running numbers
    // begin at 0 again. The loss counts as no xrun.
    enum Leave { STOP, PREPARE, CLOSE_AND_OPEN };
    for (Leave leave : {STOP, PREPARE, CLOSE_AND_OPEN}) {
        // Failures are labelled with the leave variant.
        SCOPED_TRACE(leave);
        SetUp();
        open_default();
        ASSERT_EQ(prepare(3, 0), 0);
        ASSERT_EQ(io_start(0), 0);
        fake(0).completions = 2;
        fake(0).lose_after = 2;
        EXPECT_EQ(io_poll(0), -IO_ERR_POLL_LOST);
        EXPECT_EQ(g_in_seen, (std::vector<int>{0, 1}));
        const size_t asked = fake(0).done_asked.size();
        fake(0).completions = 1;              // whatever the backend would say now
        EXPECT_EQ(io_poll(0), -IO_ERR_POLL_LOST);
        EXPECT_EQ(fake(0).done_asked.size(), asked);
        EXPECT_EQ(g_in_seen.size(), 2u);
        EXPECT_EQ(io_xruns(0), 0);

        fake(0).lose_after = -1;              // the card is back
        fake(0).completions = 0;
        switch (leave) {
        case STOP:
            EXPECT_EQ(io_stop(0), 0);
            EXPECT_EQ(fake(0).stops, 1);
            EXPECT_EQ(io_poll(0), -1);        // an ordinary stopped device
            break;
        case PREPARE:
            break;                            // prepare stops the device itself
        case CLOSE_AND_OPEN:
            EXPECT_EQ(io_close(0), 0);
            EXPECT_EQ(fake(0).closes, 1);
            ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
            ASSERT_EQ(io_set_callbacks(0, on_input, on_output), 0);
            break;
        }
        g_in_seen.clear();
        ASSERT_EQ(prepare(3, 0), 0);
        ASSERT_EQ(io_start(0), 0);
        fake(0).completions = 2;
        EXPECT_EQ(io_poll(0), 2);
        EXPECT_EQ(g_in_seen, (std::vector<int>{0, 1}));
        TearDown();
    }
}

// Repeated stop and close reach the backend once each. io_xruns returns -2 for a closed device and
// -1 for a number out of range, the reverse of io_poll's codes.
TEST_F(Core, StopAndCloseOrder) {
    open_default();
    ASSERT_EQ(prepare(2, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_stop(0), 0);                 // twice is harmless
    EXPECT_EQ(fake(0).stops, 1);
    EXPECT_EQ(io_stop(9), 1);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(fake(0).closes, 1);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(fake(0).closes, 1);
    EXPECT_EQ(io_close(-1), 1);
    EXPECT_EQ(io_xruns(0), -2);
    EXPECT_EQ(io_xruns(40), -1);
}

// Only device 0 was running, so one backend stop; both were open, so two closes.
TEST_F(Core, CloseAllStopsAndClosesEveryOpenDevice) {
    open_default(0);
    ASSERT_EQ(io_open(1, 2, 2, 48000.0), 0);
    ASSERT_EQ(prepare(2, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    io_close_all();
    EXPECT_EQ(fake(0).stops, 1);
    EXPECT_EQ(fake(0).closes, 2);
    EXPECT_EQ(io_dev_record(0), nullptr);
    EXPECT_EQ(io_dev_record(1), nullptr);
}

// io_open_out asks for 2 outputs from channel 1, giving output mask 0x6 and no inputs. Five
// completions on a ring of 2 service only 2 in the first poll, as in the xrun test, and the next
// poll stops at the total of 3.
TEST_F(Core, OutputOnlyForms) {
    fake(0).names = {"Card"};
    fake_install(1);
    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    ASSERT_EQ(io_open_out(0, 2, 1, 48000.0), 0);
    EXPECT_EQ(io_dev_record(0)->ad_count, 0);
    EXPECT_EQ(io_dev_record(0)->da_mask, 0x6);
    ASSERT_EQ(io_set_callbacks(0, on_input, on_output), 0);
    g_cur_nseg = 2;
    ASSERT_EQ(io_prepare_out(0, g_out_arr, g_sizes, 2, 3), 0);
    EXPECT_EQ(io_dev_record(0)->ad_dev_bufs, nullptr);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 5;
    EXPECT_EQ(io_poll(0), 2);
    EXPECT_EQ(io_poll(0), 3);
    EXPECT_TRUE(g_in_seen.empty());
    EXPECT_EQ(g_out_seen, (std::vector<int>{0, 1, 2}));
}

// Scales can be set and read on a device that is not open; a null pointer leaves that side
// unchanged, so the second call changes only the output scale. There is only one device, so number
// 1 is out of range. io_control returns the backend's answer only for an open device.
TEST_F(Core, ScalesCallbacksControlAndVersion) {
    fake(0).names = {"Card"};
    fake(0).has_control = 1;
    fake(0).rate_mask = 0x1234;
    fake_install(1);
    EXPECT_EQ(io_set_callbacks(0, on_input, on_output), 2);   // not open
    EXPECT_EQ(io_set_callbacks(3, on_input, on_output), 1);
    const double in = 2.5, out = 0.5;
    EXPECT_EQ(io_set_scale(0, &in, &out), 0);
    double a = 0, b = 0;
    EXPECT_EQ(io_get_scale(0, &a, &b), 0);
    EXPECT_EQ(a, 2.5);
    EXPECT_EQ(b, 0.5);
    EXPECT_EQ(io_set_scale(0, nullptr, &in), 0);
    EXPECT_EQ(io_get_scale(0, &a, &b), 0);
    EXPECT_EQ(a, 2.5);
    EXPECT_EQ(b, 2.5);
    EXPECT_EQ(io_set_scale(1, &in, &out), 1);
    EXPECT_EQ(io_rate_mask(0), 0x1234);
    EXPECT_EQ(io_rate_mask(1), 0);
    EXPECT_EQ(io_control(0, 7), 0);                            // not open: not passed on
    ASSERT_EQ(io_open(0, 2, 2, 44100.0), 0);
    EXPECT_EQ(io_control(0, 9999), 10000);
    EXPECT_EQ(fake(0).last_control, 9999);
    EXPECT_STREQ(io_version(), "TULM version 0.59, 16-Mar-20");
}

// The full-scale values are read and written by card type, without opening. io_card_info returns
// the card type (10) and writes a short name; an open copies the values set here into the record.
TEST_F(Core, VfsAccessorsWorkOnTheCardType) {
    fake(0).names = {"M-Audio Delta 1010", "Babyface Pro"};
    fake_install(1);
    double da[8], ad[8];
    ASSERT_EQ(io_get_vfs(0, da, ad), 0);
    EXPECT_EQ(da[0], 1.767);
    EXPECT_EQ(ad[1], 1.826);
    io_card c;
    EXPECT_EQ(io_card_info(1, &c), 10);
    EXPECT_STREQ(c.Name, "Babyface");
    const double nda[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const double nad[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(io_set_vfs(0, nda, nad), 0);
    ASSERT_EQ(io_get_vfs(0, da, ad), 0);
    EXPECT_EQ(da[1], 2.0);
    EXPECT_EQ(ad[0], 9.0);
    EXPECT_EQ(ad[1], 9.0);     // the next lookup fills the zero channel from channel 0
    ASSERT_EQ(io_open(0, 2, 2, 44100.0), 0);
    EXPECT_EQ(io_dev_record(0)->da_vfs[3], 4.0);
}

}  // namespace

namespace {

// Device 0 reads int32 1000 as 1000 / 2147483647. Setting the input scale on device 1 and
// preparing device 1 must change how device 0 converts its next segment: 4 * 1001 / 2147483647.
TEST_F(Core, AScaleChangeOnOneDeviceReachesEveryDevicesFloatConverters) {
    // Two 32-bit per-channel devices, both read by a float caller.
    fake(0).names = {"Card one", "Card two"};
    fake_install(1);
    const int32_t fmt[2] = {IO_FMT_FLOAT, 0};
    float in0[2][FRAMES] = {}, in1[2][FRAMES] = {};
    void* arr0[2] = {in0[0], in0[1]};
    void* arr1[2] = {in1[0], in1[1]};
    for (int dev : {0, 1}) {
        ASSERT_EQ(io_set_fmt(dev, fmt), 0);
        ASSERT_EQ(io_open(dev, 1, 0, 48000.0), 0);
    }
    ASSERT_EQ(io_prepare(0, arr0, nullptr, g_sizes, 2, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    fake(0).completions = 1;
    ASSERT_EQ(io_poll(0), 1);
    const float before = in0[0][0];
    EXPECT_FLOAT_EQ(before, 1000.0f / 2147483647.0f);

    const double in_scale = 4.0;
    ASSERT_EQ(io_set_scale(1, &in_scale, nullptr), 0);
    ASSERT_EQ(io_prepare(1, arr1, nullptr, g_sizes, 2, 0), 0);   // selection for device 1
    fake(0).completions = 1;
    ASSERT_EQ(io_poll(0), 2);                                      // device 0, slot 1
    EXPECT_FLOAT_EQ(in0[1][0], 4.0f * 1001.0f / 2147483647.0f);
}

}  // namespace
