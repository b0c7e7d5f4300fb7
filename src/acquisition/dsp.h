// acquisition/dsp.h -- the acquisition adapter: the signal-processor ("DSP") model that the tests
// are written against, carried out on one sound device of the TULM library. It owns the DSP memory
// (16-bit words, allocated once by dsp_init and kept) and the transfer buffers (only while a run is
// active); callers own every array they pass to dsp_write and dsp_read.
//
// A test writes its stimuli and an 11-word parameter block into DSP memory, starts a run, polls
// for completed sweeps and reads back the two 32-bit sums, the extremes block and the trace block.
// Each sweep is one segment of a TULM transfer: 2 outputs, 2 inputs, 32-bit per-channel buffers,
// a ring of 2 segments. Everything runs on the main thread; the two routines are called from
// inside io_prepare and io_poll.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signal/geometry.h"

// ---- memory maps ---------------------------------------------------------------------------------
enum {
    DSP_MAP_COUNT       = 4,        // map types 1..4
    DSP_PARAM_WORDS     = 11,       // words of the parameter block
    DSP_EXTREMES_WORDS  = 4,        // max 1, min 1, max 2, min 2 (saturated at the int16 limits)
    DSP_TRACE_LENGTH    = 128,      // trace words per input
    DSP_TRACE_WORDS     = 2 * DSP_TRACE_LENGTH,
    DSP_LONGEST_SWEEP   = 8192,     // L: points of the longest sweep in the data area
};

// One memory map: where the blocks lie, as word addresses (word A is element A - base).
struct DspMemoryMap {
    int32_t base;                   // first word address of DSP memory
    int32_t param_addr;             // parameter block
    int32_t extremes_addr;          // extremes block
    int32_t trace_addr;             // trace block
    int32_t size_words;             // words of DSP memory
    int32_t trace_length;           // trace words per input
};

// The four maps, indexed by map type - 1.
extern const DspMemoryMap dsp_maps[DSP_MAP_COUNT];

// Words of the parameter block, in order.
enum DspParamWord {
    DSP_P_OUT_CHANNELS = 0,         // 2: both stimuli; otherwise stimulus 1 only, output 2 silent
    DSP_P_NPTS,                     // samples per sweep (per segment and channel)
    DSP_P_SWEEPS,                   // sweeps to add into the sums
    DSP_P_STIM1_ADDR,               // unsigned word address of stimulus 1 (npts int16)
    DSP_P_STIM2_ADDR,               // unsigned word address of stimulus 2
    DSP_P_SUM1_ADDR,                // unsigned word address of sum 1 (npts int32, low word first)
    DSP_P_SUM2_ADDR,                // unsigned word address of sum 2
    DSP_P_MAP_TYPE,                 // memory map type (stored only)
    DSP_P_TRACE_POINT,              // sample index recorded in the trace block
    DSP_P_SKIP,                     // leading segments that do not count as sweeps
    DSP_P_PROGRAM,                  // program code; 1 = the averaging program
    DSP_P_COUNT
};
static_assert((int)DSP_P_COUNT == (int)DSP_PARAM_WORDS, "one name per parameter word");

// ---- operations ------------------------------------------------------------------------------------

// Selects memory map 1..4 (before dsp_init allocates the memory); any other argument changes
// nothing. Returns the map type in force (3 until another is chosen).
int dsp_memory_map(int type);
// The map in force.
const DspMemoryMap& dsp_map();

// Chooses the sound device from the DSP_code setting and makes the DSP memory ready. Returns 0, or
// 1 after reporting "Can't initialize DSP." when there is no device to use. Never chooses a
// simulated device unless DSP_code names it; when it is one, the window title says so and the
// simulated device gets the sensitivities, amplifier gain and [SIMULATOR] constants in force.
int dsp_init();

// Copies `count` words into DSP memory from word address `addr`. Writing the parameter block
// parses it at once; writing at the current stimulus 1 (2) address resets output gain 0 (1) to
// 1.0, so a stimulus is written first and its gain set afterwards. Words outside DSP memory are
// ignored. Returns 0.
int dsp_write(int32_t addr, int count, const int16_t* words);
// Copies `count` words out of DSP memory; words outside it read as 0. Returns 0.
int dsp_read(int32_t addr, int count, int16_t* words);

// The geometry of a test: N and the sweeps per set as given, the rate the device will run at for
// `requested_hz` (dsp_nearest_rate, which leaves the device alone), two inputs. The test in
// progress keeps the value and hands it to dsp_setup, synthesis and the spectra.
SweepGeometry dsp_test_geometry(int points, int requested_hz, int sweeps);

// Lays out the data area for `out_channels`, the test's g.points points and g.sweeps sweeps, the
// skip flag and stimulus set 0 or 1, writes the parameter block, and asks the device for g.rate_hz
// when that differs from the rate last asked for (a device that offers a nearby rate instead is
// not asked again for every set); g.rate_hz of 0 leaves the device as it is. Returns the
// sampling rate in force, Hz, which is the rate the stimuli must be synthesised at.
int dsp_setup(const SweepGeometry& g, int out_channels, int skip, int set);

// The sample index recorded in the trace block of the next runs (0 until a test sets it).
void dsp_set_trace_point(int point);

// Output gain of channel 0 or 1, limited to 1e-9..1.0.
void dsp_gain(int channel, double gain);

// stop == 0 starts a run from the parameter block in DSP memory (ignored while the adapter is
// marked running); stop != 0 ends it and releases the device. Returns the adapter-running flag
// before the call, or -1 when a start failed: the adapter then stays idle, the operator has been
// told why (except for an empty parameter block) and no sweep will ever arrive.
int dsp_run(int stop);
// 1 while the adapter is marked running (from a successful start to the next stop).
int dsp_running();

// Services the device; returns the sweeps counted since the last dsp_take. When the run is
// complete the device is stopped and closed, while the adapter stays marked running. When the
// device is lost during the run (io_poll reports IO_ERR_POLL_LOST) the run ends instead: the
// device is closed, the operator is told ("DSP error: I/O device lost." and the code), the
// adapter goes idle (dsp_running() 0) and no sweep will arrive; a caller waiting for sweeps
// checks dsp_running(). The next dsp_run(0) opens the device afresh.
int dsp_poll();
// Stores the sweeps still to come and clears the new-sweep count. Returns 0.
int dsp_take(int16_t* remaining);

// The completed set, read out of DSP memory: sum 1 (input 1, channel A) or sum 2 (input 2,
// channel B) as g.points floats (the 32-bit sums converted), at the addresses the parameter block
// names. `out` holds g.points floats (at most DSP_LONGEST_SWEEP are read).
void dsp_read_sum(const SweepGeometry& g, int input, float* out);
// Both sums (a, b: may be null), the extremes block (DSP_EXTREMES_WORDS, may be null) and the trace
// block (DSP_TRACE_WORDS: input 1's values, then input 2's; may be null).
void dsp_read_set(const SweepGeometry& g, float* a, float* b, int16_t* extremes, int16_t* trace);

// ---- continuous runs ------------------------------------------------------------------------------
// A continuous tone must not stop between sets: stopping closes the device, and the earphone
// would click at every set. With on != 0 the runs started from now on keep the device going after
// their sweeps: the stimuli play on without a gap, the segments after the set's sweeps are played
// but not added, and dsp_next_set begins the next set on the running device. 0 (the start-up
// state) makes a run end after skip + sweeps segments, as always.
void dsp_continuous(int on);
// During a continuous run: clears the sums, the extremes and the trace and the sweep counters; the
// segments that complete from now on make the next set of `sweeps` sweeps, none skipped (the
// output never stopped). Returns 0, or -1 when no continuous run is going on the device.
int dsp_next_set();
// Segments added into the sums since the run started or since the last dsp_next_set: the sweeps
// and the skipped leading segments, which go into the sums too. What an average divides by.
int dsp_summed();
// Xruns the device has counted since the run started; 0 while no transfer runs.
int dsp_xruns();

// Reopens the device at `rate_hz` unless that is already the rate in force; returns the rate in
// force afterwards, 0 when the device refused.
int dsp_rate(int rate_hz);
// The supported rate nearest to `rate_hz`: of the chosen device, or of the whole rate table
// before a device is chosen.
int dsp_nearest_rate(int rate_hz);
// The chosen device's name (at most 80 characters); "" before dsp_init chose one.
const char* dsp_device_name();
// 1 when the chosen device is simulated (for the About box); 0 otherwise.
int dsp_is_simulated();
// The full-scale factor that stimulus synthesis divides by: 1.0.
double dsp_scale();

// Operator messages (the failed start, the lost device, "Can't initialize DSP.") go out on the
// operator channel (config/notify.h) as errors. The window title that names the device chosen
// ("KEDRO" or "KEDRO - SIMULATED") goes to this hook, which the program points at its window;
// null: none.
using DspTitleHook = void (*)(const char* title);
void dsp_set_title_hook(DspTitleHook hook);

// ---- tests ---------------------------------------------------------------------------------------
// The adapter's state for inspection.
struct DspProbe {
    int device;                     // chosen device, -1 before dsp_init
    int rate_hz;                    // rate in force, Hz (0 = the library default)
    float gain[2];                  // output gains
    int sweeps_done;                // sweeps counted in this run
    int new_sweeps;                 // sweeps counted since the last dsp_take
    int total;                      // skip + sweeps of the run
    int adapter_running;            // flags
    int device_running;
    int has_transfer_buffers;       // 1 while the transfer buffers exist
};
DspProbe dsp_probe();
// Frees everything and puts the adapter back to its start-up state (the device is closed, the
// title hook and the allocator are the defaults again).
void dsp_reset_for_test();
// Allocation of the transfer buffers goes through this (calloc-like; null restores calloc).
void dsp_set_allocator_for_test(void* (*allocate)(size_t bytes));
