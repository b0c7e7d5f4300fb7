// acquisition/dsp.cpp -- the DSP memory model on one TULM device: memory maps, the parameter block,
// the averaging program (output and input routines) and the device choice.
#include "acquisition/dsp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/amp_gain.h"
#include "config/settings.h"
#include "config/notify.h"
#include "signal/levels.h"
#include "tulm/sim.h"
#include "tulm/tulm.h"

const DspMemoryMap dsp_maps[DSP_MAP_COUNT] = {
    {50176, 65280, 65344, 64768, 15360, DSP_TRACE_LENGTH},    // 1: 0xC400, 0xFF00, 0xFF40, 0xFD00
    {0, 65536, 65600, 66048, 66560, DSP_TRACE_LENGTH},        // 2: 0x10000, 0x10040, 0x10200
    {0, 98304, 98368, 98816, 99328, DSP_TRACE_LENGTH},        // 3: 0x18000, 0x18040, 0x18200
    {0, 130944, 131008, 131456, 131968, DSP_TRACE_LENGTH},    // 4: 0x1FF80, 0x1FFC0, 0x20180
};
static_assert(sizeof dsp_maps / sizeof dsp_maps[0] == DSP_MAP_COUNT, "one row per map type");

namespace {

constexpr int kSlots = 2;                       // ring of two segments, one sweep each
constexpr int kChannels = 2;                    // inputs 1, 2 and outputs 1, 2
constexpr int kBuffers = kSlots * kChannels;    // per-channel layout: slot * 2 + channel
constexpr float kOutputFactor = 65537.0f;       // (2^32 - 1) / (2^16 - 1): 16-bit counts to 32 bits
constexpr float kInputFactor = 0.00390625f;     // 1/256: 24-bit data left-justified in 32 bits
constexpr int kDefaultMap = 3;
constexpr const char* kDefaultCard = "CardDeluxe Analog";

// The parameter block as parsed, one field per word.
struct Block {
    int out_channels;               // 2: both stimuli
    int npts;                       // samples per sweep
    int sweeps;                     // sweeps to add
    int32_t stim1_addr;             // word addresses (16-bit, unsigned)
    int32_t stim2_addr;
    int32_t sum1_addr;
    int32_t sum2_addr;
    int map_type;                   // stored only
    int trace_point;                // sample index for the trace block
    int skip;                       // leading segments not counted as sweeps
    int program;                    // 1 = averaging
};

// What a start fixes for the whole run: element offsets into DSP memory and the transfer size.
struct Run {
    int32_t stim1, stim2;           // element offsets of the stimuli
    int32_t sum1, sum2;             // element offsets of the sums (two words per value)
    int32_t extremes, trace;        // element offsets of the two blocks
    int npts;                       // samples per transfer buffer (the start's npts)
    int total;                      // skip + sweeps at the start
    int continuous;                 // 1: plays on after total, dsp_next_set starts the next set
};

struct Dsp {
    int map_type = kDefaultMap;     // 1..4
    uint16_t* mem = nullptr;        // DSP memory, allocated once, never freed (but in tests)
    int32_t mem_words = 0;          // words allocated
    int device = -1;                // chosen device, -1 before dsp_init
    int device_open = 0;            // 1 while the device is open (a run, or left by dsp_rate)
    int rate = 0;                   // rate in force, Hz; 0 = the library default
    int asked_rate = 0;             // rate dsp_setup last asked the device for, Hz
    int trace_point = 0;            // sample index recorded in the trace block
    float gain[kChannels] = {1.0f, 1.0f};   // output gains, 1e-9..1
    float in_factor = kInputFactor; // input factor
    Block blk = {};                 // the parameter block in force
    Run run = {};                   // fixed at the start
    int sweeps_done = 0;            // sweeps counted in this run
    int new_sweeps = 0;             // since the last dsp_take
    int summed = 0;                 // segments added into the sums since the start or next set
    int continuous = 0;             // what the next start takes as its continuous flag
    int trace_index = 0;            // next trace word
    int adapter_running = 0;        // from a successful start to the next stop
    int device_running = 0;         // while the transfer runs on the device
    int32_t* in[kBuffers] = {};     // transfer buffers, only while a run is active
    int32_t* out[kBuffers] = {};
    void* in_arr[kBuffers] = {};    // the arrays handed to io_prepare (kept valid until stop)
    void* out_arr[kBuffers] = {};
    int32_t sizes[kSlots] = {};     // frames per slot
    DspTitleHook title = nullptr;              // told the window title for the device chosen
    void* (*allocate)(size_t bytes) = nullptr; // null: calloc
    char name[81] = {};             // device name for dsp_device_name
};

Dsp g_dsp;

void* zeroed(size_t bytes) { return std::calloc(1, bytes); }

void tell(int count, const char* const* lines) { notify(NOTIFY_ERROR, count, lines); }

void tell1(const char* line) { tell(1, &line); }

// The two lines of a failed start (and of a run that lost its device).
void tell_start_error(const char* what, int code) {
    char l1[96], l2[48];
    std::snprintf(l1, sizeof l1, "DSP error: %s.", what);
    std::snprintf(l2, sizeof l2, "error code = %d", code);
    const char* lines[2] = {l1, l2};
    tell(2, lines);
}

bool ensure_memory() {
    Dsp& g = g_dsp;
    if (g.mem) return true;
    const int32_t words = dsp_map().size_words;
    g.mem = static_cast<uint16_t*>(std::calloc((size_t)words, sizeof(uint16_t)));
    if (!g.mem) return false;
    g.mem_words = words;
    return true;
}

// Element offset of `count` words from word address `addr`, or -1 when they leave DSP memory.
int32_t area(int32_t addr, int32_t count) {
    const int64_t off = (int64_t)addr - dsp_map().base;
    if (!g_dsp.mem || off < 0 || count < 0 || off + count > g_dsp.mem_words) return -1;
    return (int32_t)off;
}

int32_t load32(int32_t off) {
    const uint16_t* m = g_dsp.mem + off;
    return (int32_t)((uint32_t)m[0] | ((uint32_t)m[1] << 16));
}

void store32(int32_t off, int32_t v) {
    uint16_t* m = g_dsp.mem + off;
    m[0] = (uint16_t)((uint32_t)v & 0xFFFF);
    m[1] = (uint16_t)((uint32_t)v >> 16);
}

// Sums stop at the 32-bit limits: a wrapped sum would turn a loud set into a corrupted one.
void add_saturating(int32_t off, int32_t x) {
    int64_t s = (int64_t)load32(off) + x;
    if (s > INT32_MAX) s = INT32_MAX;
    if (s < INT32_MIN) s = INT32_MIN;
    store32(off, (int32_t)s);
}

void parse_block(const uint16_t* w) {
    Block& b = g_dsp.blk;
    b.out_channels = (int16_t)w[DSP_P_OUT_CHANNELS];
    b.npts = (int16_t)w[DSP_P_NPTS];
    b.sweeps = (int16_t)w[DSP_P_SWEEPS];
    b.stim1_addr = w[DSP_P_STIM1_ADDR];
    b.stim2_addr = w[DSP_P_STIM2_ADDR];
    b.sum1_addr = w[DSP_P_SUM1_ADDR];
    b.sum2_addr = w[DSP_P_SUM2_ADDR];
    b.map_type = (int16_t)w[DSP_P_MAP_TYPE];
    b.trace_point = (int16_t)w[DSP_P_TRACE_POINT];
    b.skip = (int16_t)w[DSP_P_SKIP];
    b.program = (int16_t)w[DSP_P_PROGRAM];
}

// Reads the block from DSP memory (words outside it count as 0) and parses it.
void parse_block_from_memory() {
    uint16_t w[DSP_PARAM_WORDS];
    dsp_read(dsp_map().param_addr, DSP_PARAM_WORDS, reinterpret_cast<int16_t*>(w));
    parse_block(w);
}

// Samples the routines handle per segment: npts of the block in force, which a test may change
// during a run, but never more than the transfer buffers hold.
int run_points() {
    int n = g_dsp.blk.npts;
    if (n > g_dsp.run.npts) n = g_dsp.run.npts;
    return n < 0 ? 0 : n;
}

int32_t play(int16_t s, float factor) {
    const double v = std::trunc((double)s * (double)factor);
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// TULM output_needed: the stimuli of DSP memory times the gains for every segment of the run,
// silence after it.
void output_routine(int k) {
    Dsp& g = g_dsp;
    const int slot = k % kSlots;
    int32_t* out1 = g.out[slot * kChannels];
    int32_t* out2 = g.out[slot * kChannels + 1];
    int n = 0;
    if (k < g.run.total || g.run.continuous) {
        n = run_points();
        const float f0 = g.gain[0] * kOutputFactor;
        const float f1 = g.gain[1] * kOutputFactor;
        const uint16_t* s1 = g.mem + g.run.stim1;
        const uint16_t* s2 = g.mem + g.run.stim2;
        const bool both = g.blk.out_channels == 2;
        for (int i = 0; i < n; i++) {
            out1[i] = play((int16_t)s1[i], f0);
            out2[i] = both ? play((int16_t)s2[i], f1) : 0;
        }
    }
    for (int i = n; i < g.run.npts; i++) out1[i] = out2[i] = 0;
}

int16_t saturate16(int32_t v) {
    return (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

// TULM input_ready: adds the segment into the sums, follows the extremes and the trace point,
// and counts the sweep once the skipped segments are past.
void input_routine(int k) {
    Dsp& g = g_dsp;
    if (g.sweeps_done >= g.blk.sweeps) return;
    const int slot = k % kSlots;
    const int32_t* in1 = g.in[slot * kChannels];
    const int32_t* in2 = g.in[slot * kChannels + 1];
    const int n = run_points();
    int16_t* ext = reinterpret_cast<int16_t*>(g.mem + g.run.extremes);
    int16_t* trace = reinterpret_cast<int16_t*>(g.mem + g.run.trace);
    const int trace_len = dsp_map().trace_length;
    for (int i = 0; i < n; i++) {
        const int32_t x = (int32_t)((float)in1[i] * g.in_factor);
        const int32_t y = (int32_t)((float)in2[i] * g.in_factor);
        add_saturating(g.run.sum1 + 2 * i, x);
        add_saturating(g.run.sum2 + 2 * i, y);
        const int16_t w1 = (int16_t)(uint16_t)((uint32_t)x & 0xFFFF);
        const int16_t w2 = (int16_t)(uint16_t)((uint32_t)y & 0xFFFF);
        // The extremes feed the artifact check: a large artifact must stay large, so they
        // saturate at the 16-bit limits where the trace keeps the low 16 bits of the word.
        const int16_t e1 = saturate16(x), e2 = saturate16(y);
        if (g.trace_index == 0 && i == 0) {
            ext[0] = ext[1] = e1;
            ext[2] = ext[3] = e2;
        } else {
            if (e1 > ext[0]) ext[0] = e1;
            if (e1 < ext[1]) ext[1] = e1;
            if (e2 > ext[2]) ext[2] = e2;
            if (e2 < ext[3]) ext[3] = e2;
        }
        if (g.trace_index < trace_len && i == g.blk.trace_point) {
            trace[g.trace_index] = w1;
            trace[trace_len + g.trace_index] = w2;
            g.trace_index++;
        }
    }
    g.summed++;
    if (k >= g.blk.skip) {
        g.sweeps_done++;
        g.new_sweeps++;
    }
}

void free_transfer_buffers() {
    Dsp& g = g_dsp;
    for (int i = 0; i < kBuffers; i++) {
        std::free(g.in[i]);
        std::free(g.out[i]);
        g.in[i] = g.out[i] = nullptr;
        g.in_arr[i] = g.out_arr[i] = nullptr;
    }
}

// Allocates the 4 input/output pairs; returns the number of pairs obtained.
int alloc_transfer_buffers(int npts) {
    Dsp& g = g_dsp;
    void* (*allocate)(size_t) = g.allocate ? g.allocate : zeroed;
    for (int i = 0; i < kBuffers; i++) {
        g.in[i] = static_cast<int32_t*>(allocate(sizeof(int32_t) * (size_t)npts));
        g.out[i] = static_cast<int32_t*>(allocate(sizeof(int32_t) * (size_t)npts));
        if (!g.in[i] || !g.out[i]) return i;
        g.in_arr[i] = g.in[i];
        g.out_arr[i] = g.out[i];
    }
    return kBuffers;
}

// Ends the transfer on the device: stop, close, release the buffers. The adapter flag is left
// to the caller.
void end_transfer() {
    Dsp& g = g_dsp;
    io_stop(g.device);
    g.device_running = 0;
    io_close(g.device);
    g.device_open = 0;
    free_transfer_buffers();
}

// A failed start: the device is released (also when dsp_rate had left it open) and the adapter
// stays idle.
int fail_start(const char* what, int code) {
    if (g_dsp.device_open) {
        io_close(g_dsp.device);
        g_dsp.device_open = 0;
    }
    free_transfer_buffers();
    tell_start_error(what, code);
    return -1;
}

int start_run() {
    Dsp& g = g_dsp;
    if (!ensure_memory()) return fail_start("can't allocate memory", 0);
    parse_block_from_memory();
    const Block& b = g.blk;
    if (b.npts < 1 || b.sweeps < 1) return -1;

    const DspMemoryMap& m = dsp_map();
    Run r = {};
    r.npts = b.npts;
    r.stim1 = area(b.stim1_addr, b.npts);
    r.stim2 = area(b.stim2_addr, b.npts);
    r.sum1 = area(b.sum1_addr, 2 * b.npts);
    r.sum2 = area(b.sum2_addr, 2 * b.npts);
    r.extremes = area(m.extremes_addr, DSP_EXTREMES_WORDS);
    r.trace = area(m.trace_addr, 2 * m.trace_length);
    // The addresses come from DSP memory itself; a block that points outside it would make the
    // routines write past the memory, so such a run is refused.
    if (r.stim1 < 0 || r.stim2 < 0 || r.sum1 < 0 || r.sum2 < 0 || r.extremes < 0 || r.trace < 0)
        return fail_start("data area outside DSP memory", b.npts);
    r.total = b.skip + b.sweeps;
    r.continuous = g.continuous;
    g.run = r;
    std::memset(g.mem + r.sum1, 0, sizeof(uint16_t) * 2 * (size_t)b.npts);
    std::memset(g.mem + r.sum2, 0, sizeof(uint16_t) * 2 * (size_t)b.npts);
    g.trace_index = 0;

    const int pairs = alloc_transfer_buffers(b.npts);
    if (pairs < kBuffers) return fail_start("can't allocate memory", pairs);

    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    int rc = io_set_fmt(g.device, fmt);
    if (rc == 0) {
        g.device_open = 0;        // io_open closes the device first, whatever it answers
        rc = io_open(g.device, 2, 2, 0, 0, (double)g.rate);
    }
    if (rc != 0) return fail_start("can't open I/O device", rc);
    g.device_open = 1;
    g.rate = (int)io_rate(g.device);

    g.sizes[0] = g.sizes[1] = b.npts;
    io_set_callbacks(g.device, input_routine, output_routine);
    // A refused prepare or start would leave a run that never delivers a sweep; it is reported
    // like a refused open so that the test does not wait for it. Priming plays but records
    // nothing, so the counters are cleared only once the run is really going: a failed start
    // leaves them as they were, whichever step refused it.
    rc = io_prepare(g.device, g.in_arr, g.out_arr, g.sizes, kSlots, 0);
    if (rc == 0) rc = io_start(g.device);
    if (rc != 0) return fail_start("can't start I/O device", rc);
    g.sweeps_done = g.new_sweeps = g.summed = 0;
    g.device_running = 1;
    g.adapter_running = 1;
    return 0;
}

void stop_run() {
    Dsp& g = g_dsp;
    if (g.adapter_running) {
        end_transfer();
        g.adapter_running = 0;
    } else if (g.device_open) {
        // Left open and idle by dsp_rate: released too, so the device is free between tests.
        io_close(g.device);
        g.device_open = 0;
    }
}

// The leading integer of the text, as atoi reads it (0 without one), kept within int.
int leading_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > 1000000) return 1000000;
    if (v < -1000000) return -1000000;
    return (int)v;
}

double amplifier_gain() { return settings_amp_gain(g_settings); }

// The simulated device takes the settings in force when it opens: the sensitivities, the
// amplifier gain and NHL_level; the rest of its constants ([SIMULATOR]) stay as they were set.
void hand_settings_to_simulator() {
    SimConfig c;
    sim_get_config(&c);
    const Settings& s = g_settings;
    c.DA1_sensitivity = s.DA1_sensitivity;
    c.DA2_sensitivity = s.DA2_sensitivity;
    c.LS1_sensitivity = s.LS1_sensitivity;
    c.LS2_sensitivity = s.LS2_sensitivity;
    c.MP_sensitivity = s.MP_sensitivity;
    c.AD_sensitivity = s.AD_sensitivity;
    c.amp_gain = amplifier_gain() * 1000.0;
    c.NHL_level = s.NHL_level;
    sim_set_config(&c);
}

// The whole rate table's nearest entry, as the library answers for a closed device: 44100 Hz
// unless another rate is strictly nearer on a log scale.
int nearest_table_rate(int rate_hz) {
    int best = IO_DEFAULT_RATE_INDEX;
    if (rate_hz <= 0) return io_rate_table[best];
    double best_dist = std::fabs(std::log10((double)rate_hz / io_rate_table[best]));
    for (int i = 0; i < IO_NRATES; i++) {
        const double d = std::fabs(std::log10((double)rate_hz / io_rate_table[i]));
        if (d < best_dist) {
            best = i;
            best_dist = d;
        }
    }
    return io_rate_table[best];
}

}  // namespace

// ---- memory ------------------------------------------------------------------------------------

int dsp_memory_map(int type) {
    if (type >= 1 && type <= DSP_MAP_COUNT) g_dsp.map_type = type;
    return g_dsp.map_type;
}

const DspMemoryMap& dsp_map() { return dsp_maps[g_dsp.map_type - 1]; }

int dsp_write(int32_t addr, int count, const int16_t* words) {
    Dsp& g = g_dsp;
    if (count <= 0 || words == nullptr || !ensure_memory()) return 0;
    const int64_t base = dsp_map().base;
    for (int i = 0; i < count; i++) {
        const int64_t off = (int64_t)addr + i - base;
        if (off >= 0 && off < g.mem_words) g.mem[off] = (uint16_t)words[i];
    }
    if (addr == dsp_map().param_addr) {
        parse_block_from_memory();
    } else {
        if (addr == g.blk.stim1_addr) g.gain[0] = 1.0f;
        if (addr == g.blk.stim2_addr) g.gain[1] = 1.0f;
    }
    return 0;
}

int dsp_read(int32_t addr, int count, int16_t* words) {
    Dsp& g = g_dsp;
    if (count <= 0 || words == nullptr) return 0;
    ensure_memory();
    const int64_t base = dsp_map().base;
    for (int i = 0; i < count; i++) {
        const int64_t off = (int64_t)addr + i - base;
        words[i] = (g.mem && off >= 0 && off < g.mem_words) ? (int16_t)g.mem[off] : 0;
    }
    return 0;
}

SweepGeometry dsp_test_geometry(int points, int requested_hz, int sweeps) {
    const int fs = dsp_nearest_rate(requested_hz);
    return SweepGeometry{points, fs > 0 ? fs : requested_hz, sweeps, 2};
}

void dsp_set_trace_point(int point) { g_dsp.trace_point = point; }

int dsp_setup(const SweepGeometry& geometry, int out_channels, int skip, int set) {
    Dsp& g = g_dsp;
    const int npts = geometry.points;
    const DspMemoryMap& m = dsp_map();
    const int32_t L = DSP_LONGEST_SWEEP;
    const int32_t stim1 = m.base + npts * set;
    int16_t w[DSP_PARAM_WORDS];
    w[DSP_P_OUT_CHANNELS] = (int16_t)out_channels;
    w[DSP_P_NPTS] = (int16_t)npts;
    w[DSP_P_SWEEPS] = (int16_t)geometry.sweeps;
    w[DSP_P_STIM1_ADDR] = (int16_t)(uint16_t)stim1;
    w[DSP_P_STIM2_ADDR] = (int16_t)(uint16_t)(stim1 + L);
    w[DSP_P_SUM1_ADDR] = (int16_t)(uint16_t)(m.base + 2 * L);
    w[DSP_P_SUM2_ADDR] = (int16_t)(uint16_t)(m.base + 4 * L);
    w[DSP_P_MAP_TYPE] = (int16_t)g.map_type;
    w[DSP_P_TRACE_POINT] = (int16_t)g.trace_point;
    w[DSP_P_SKIP] = (int16_t)skip;
    w[DSP_P_PROGRAM] = 1;
    dsp_write(m.param_addr, DSP_PARAM_WORDS, w);
    // A closed device or one at another rate is asked for the test's rate, so a run never starts
    // at a rate its stimuli were not made for. No rate (0) leaves the device as it is.
    if (geometry.rate_hz > 0 && (geometry.rate_hz != g.asked_rate || g.rate == 0)) {
        dsp_rate(geometry.rate_hz);
        g.asked_rate = geometry.rate_hz;
    }
    return g.rate;
}

void dsp_gain(int channel, double gain) {
    if (channel < 0 || channel >= kChannels) return;
    float g = (float)gain;
    if (gain > 1.0) g = 1.0f;
    else if (gain < 1e-9 || gain != gain) g = 1e-9f;
    g_dsp.gain[channel] = g;
}

// ---- running -----------------------------------------------------------------------------------

int dsp_run(int stop) {
    const int was = g_dsp.adapter_running;
    if (stop != 0) {
        stop_run();
        return was;
    }
    if (was) return was;
    return start_run() == 0 ? 0 : -1;
}

int dsp_running() { return g_dsp.adapter_running; }

int dsp_poll() {
    Dsp& g = g_dsp;
    if (g.adapter_running && g.device_running) {
        const int completed = io_poll(g.device);
        if (completed == -IO_ERR_POLL_LOST) {
            // The device went away under the run (its server died, the card was unplugged): no
            // sweep will come any more, so the run ends here and the operator is told, like a
            // start that failed. The sweeps already counted stay as they are.
            end_transfer();
            g.adapter_running = 0;
            tell_start_error("I/O device lost", IO_ERR_POLL_LOST);
        } else if (!g.run.continuous && completed > g.run.total) {
            g.blk.sweeps = g.sweeps_done;
            end_transfer();
        }
    }
    return g.new_sweeps;
}

int dsp_take(int16_t* remaining) {
    if (remaining) *remaining = (int16_t)(g_dsp.blk.sweeps - g_dsp.sweeps_done);
    g_dsp.new_sweeps = 0;
    return 0;
}

void dsp_continuous(int on) { g_dsp.continuous = on != 0; }

int dsp_next_set() {
    Dsp& g = g_dsp;
    if (!g.adapter_running || !g.device_running || !g.run.continuous) return -1;
    std::memset(g.mem + g.run.sum1, 0, sizeof(uint16_t) * 2 * (size_t)g.run.npts);
    std::memset(g.mem + g.run.sum2, 0, sizeof(uint16_t) * 2 * (size_t)g.run.npts);
    g.trace_index = 0;            // the first segment of the set starts the extremes afresh
    g.sweeps_done = g.new_sweeps = g.summed = 0;
    return 0;
}

int dsp_summed() { return g_dsp.summed; }

int dsp_xruns() {
    if (!g_dsp.device_running) return 0;
    const int x = io_xruns(g_dsp.device);
    return x > 0 ? x : 0;
}

// ---- device ------------------------------------------------------------------------------------

int dsp_rate(int rate_hz) {
    Dsp& g = g_dsp;
    if (rate_hz == g.rate) return g.rate;
    if (g.device < 0) {           // no device chosen yet: nothing can be opened
        g.rate = 0;
        return 0;
    }
    // A transfer cannot change its rate; one still on the device ends here, and the test's
    // stop/start pair begins the next at the new rate.
    if (g.device_running) end_transfer();
    io_close(g.device);
    g.device_open = 0;
    if (io_open(g.device, 2, 2, 0, 0, (double)rate_hz) != 0) {
        g.rate = 0;
        return 0;
    }
    g.device_open = 1;
    g.rate = (int)io_rate(g.device);
    return g.rate;
}

int dsp_nearest_rate(int rate_hz) {
    if (g_dsp.device < 0) return nearest_table_rate(rate_hz);
    return (int)io_nearest_rate(g_dsp.device, (double)rate_hz);
}

const char* dsp_device_name() {
    Dsp& g = g_dsp;
    // The library's copy always ends the text inside the buffer, so the whole 81 bytes are
    // offered: a long card name keeps its 80 characters.
    if (g.device < 0 || io_dev_name(g.device, g.name, (int)sizeof g.name) != 0) g.name[0] = '\0';
    return g.name;
}

int dsp_is_simulated() { return g_dsp.device >= 0 ? io_dev_simulated(g_dsp.device) : 0; }

double dsp_scale() { return 1.0; }

int dsp_init() {
    Dsp& g = g_dsp;
    g.blk.program = 1;
    const char* text = g_settings.DSP_code[0] ? g_settings.DSP_code : kDefaultCard;
    // A name of a simulated device is served without asking ALSA or JACK about their devices: a
    // sound server that hangs, or a card that takes its time, must not hold a simulated test.
    const int real = leading_int(text) - 1 < 0 && io_names_simulated(text) ? 0 : 1;
    if (io_real_devices(-1) != real) {
        stop_run();               // the numbering changes: nothing may stay open under it
        g.device = -1;
        io_real_devices(real);
    }
    if (io_devices() == 0 || !ensure_memory()) {
        tell1("Can't initialize DSP.");
        return 1;
    }
    // The number is counted from 1, so "0", "1" and a text without a number all land at 0 or
    // below and fall through to the automatic choice, as does a name that finds device 0. The
    // one exception is a simulated device 0 (a machine with no sound card at all): the automatic
    // choice can never offer it, so a text that names it is taken as asked.
    int dev = leading_int(text) - 1;
    if (dev < 0) dev = io_find_name(text);
    bool automatic = false;
    if (dev < 0 || (dev == 0 && !io_dev_simulated(0))) {
        automatic = true;
        dev = io_find_card(IO_TYPE_JACK);
        if (dev <= 0) dev = io_find_card(IO_TYPE_ANY);
    }
    // The library's last resort is device 0 whatever it is; when that is the simulated subject
    // there is no real card, and a recording must never run on the model unasked.
    if (automatic && (dev < 0 || io_dev_simulated(dev))) {
        tell1("Can't initialize DSP.");
        return 1;
    }
    if (dev != g.device) {
        stop_run();               // nothing may stay running or open on the old device
        g.device = dev;
    }
    const int simulated = io_dev_simulated(dev);
    if (simulated) hand_settings_to_simulator();
    if (g.title) g.title(simulated ? "KEDRO - SIMULATED" : "KEDRO");
    g.gain[0] = g.gain[1] = 1.0f;
    g.in_factor = kInputFactor;
    return 0;
}

void dsp_set_title_hook(DspTitleHook hook) { g_dsp.title = hook; }

// ---- tests ---------------------------------------------------------------------------------------

DspProbe dsp_probe() {
    const Dsp& g = g_dsp;
    DspProbe p;
    p.device = g.device;
    p.rate_hz = g.rate;
    p.gain[0] = g.gain[0];
    p.gain[1] = g.gain[1];
    p.sweeps_done = g.sweeps_done;
    p.new_sweeps = g.new_sweeps;
    p.total = g.run.total;
    p.adapter_running = g.adapter_running;
    p.device_running = g.device_running;
    p.has_transfer_buffers = g.in[0] != nullptr ? 1 : 0;
    return p;
}

void dsp_reset_for_test() {
    Dsp& g = g_dsp;
    if (g.device_running || g.device_open) {
        io_stop(g.device);
        io_close(g.device);
    }
    free_transfer_buffers();
    std::free(g.mem);
    g = Dsp{};
}

void dsp_set_allocator_for_test(void* (*allocate)(size_t bytes)) { g_dsp.allocate = allocate; }

void dsp_read_sum(const SweepGeometry& g, int input, float* out) {
    int16_t block[DSP_PARAM_WORDS];
    dsp_read(dsp_map().param_addr, DSP_PARAM_WORDS, block);
    const int word = input == 1 ? DSP_P_SUM2_ADDR : DSP_P_SUM1_ADDR;
    const int32_t addr = static_cast<uint16_t>(block[word]);
    const int n = g.points < 0 ? 0 : g.points > DSP_LONGEST_SWEEP ? DSP_LONGEST_SWEEP : g.points;
    // The sums are 32-bit, low word first; the caller's floats take them as integers and are
    // converted in place.
    static int16_t words[2 * DSP_LONGEST_SWEEP];
    dsp_read(addr, 2 * n, words);
    int32_t* sums = reinterpret_cast<int32_t*>(out);
    for (int i = 0; i < n; i++)
        sums[i] = static_cast<int32_t>(static_cast<uint16_t>(words[2 * i]) |
                                       (static_cast<uint32_t>(static_cast<uint16_t>(words[2 * i + 1])) << 16));
    ints_to_floats(sums, n);
}

void dsp_read_set(const SweepGeometry& g, float* a, float* b, int16_t* extremes, int16_t* trace) {
    if (a) dsp_read_sum(g, 0, a);
    if (b) dsp_read_sum(g, 1, b);
    const DspMemoryMap& m = dsp_map();
    if (extremes) dsp_read(m.extremes_addr, DSP_EXTREMES_WORDS, extremes);
    if (trace) {
        const int words = 2 * m.trace_length < DSP_TRACE_WORDS ? 2 * m.trace_length : DSP_TRACE_WORDS;
        std::memset(trace, 0, sizeof(int16_t) * DSP_TRACE_WORDS);
        dsp_read(m.trace_addr, words, trace);
    }
}
