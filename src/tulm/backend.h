// tulm/backend.h -- the operation table that every sound backend fills in, and the rules for the
// io_device record that a backend shares with the core. The core (tulm/core.cpp) checks device
// numbers and the open -> prepare -> start -> stop -> close order before it calls a slot, so a
// backend may trust its arguments. The core owns the record and every device-side buffer.
#pragma once
#include "tulm/tulm.h"

// ---------------------------------------------------------------------------------------------
// Device numbers passed to a slot are the library's; a backend subtracts its own first number,
// which io_backend_first() gives once the library is initialised.
//
// What a backend may touch in io_device (io_dev_record(dev)):
//  * in open: it MUST set nbps (2 or 4; every backend here uses 4 = int32 samples),
//    dev_interleave, actual_rate, and rate_mask when that is still 0. It may raise
//    ad_dev_count / da_dev_count above a NONZERO caller count (and widen ad_dev_mask / da_dev_mask
//    to match), e.g. to open a mono side as stereo. Everything else it only reads: rate
//    (requested), ad_count / da_count, ad_first / da_first, masks, bits.
//    io_nearest_rate(dev, rate) already works inside open (the record is installed first).
//  * after open those fields are fixed until close.
//  * xruns: a backend may add to it from is_done (main thread) when it saw a lost segment.
//  * nothing else is written by a backend.
//
// Device buffers (valid from prepare until stop returns):
//  * nseg slots; slot s carries sizes[s] frames (samples per channel).
//  * dev_interleave 1: ad_dev_bufs[s] holds sizes[s] * ad_dev_count samples, frame-major
//    (sample i of channel j at element i * ad_dev_count + j); the same for da_dev_bufs.
//  * dev_interleave 0: ad_dev_bufs[s * ad_dev_count + j] holds the sizes[s] samples of channel j
//    of slot s; the same for da_dev_bufs with da_dev_count.
//  * a sample is nbps bytes: int16_t or int32_t, full scale = the type's range.
//  * a side whose device-side count is 0 has a null array.
//  * the buffers may be the caller's own (when the formats agree): never assume they start
//    zeroed and never keep a pointer to them past stop.
//
// Who writes what:
//  * output slot s is written completely by the core (every sample of every device channel,
//    zeros when silent) before queue(dev, s) is called. The backend only reads it.
//  * input slot s must be written completely by the backend (zeros where it has nothing) before
//    is_done(dev, s) answers > 0. The core only reads it after that.
//  * input slot k and output slot k belong to one running segment number: the input slot holds
//    what was recorded while the output slot played, aligned as well as the backend can (a
//    backend that knows its round-trip latency aligns the input by it).
//
// Order of calls for one transfer (all on the caller's thread):
//  open -> prepare -> queue(s) for the first nseg running numbers (priming, before start)
//  -> start -> { is_done(slot of `done`) -> queue(same slot) }* -> stop -> [prepare ...] -> close.
//  * queue is called in running-number order, so slots cycle 0, 1, ..., nseg-1, 0, ...; from
//    queue(dev, s) to the positive is_done(dev, s) that follows, both buffers of slot s are the
//    backend's.
//  * priming happens before start: the backend must not move data before start.
//  * is_done(dev, s) is asked only for the oldest outstanding slot. A positive answer means: the
//    input of that slot is complete AND its output has been consumed. A backend that counts
//    completions (for example from its own audio thread) consumes one completion per positive
//    answer.
//  * is_done < 0 means the device is lost: it went away (a server that died, a card that was
//    unplugged, an error no restart cures) and nothing more will finish. A backend answers it
//    only once every slot that did finish has been reported. The core then stops asking until
//    stop; stop and close must still work on a lost device, and a later open starts afresh.
//  * after the transfer's total is reached the core stops queueing; slots that were primed
//    beyond the total carry zeros and may stay with the backend until stop.
//  * stop: after it returns the backend no longer touches any device buffer (its audio thread,
//    if any, must have finished with them) because the core frees them at once.
//  * prepare may return < 0 to refuse; it must then release what it set up itself. The core
//    then frees its buffers and calls close; the device is closed.
//  * queue may return < 0 to refuse a slot. During priming the core then calls stop.
//  * rate_mask may be asked for a device that is not open.
//
// Calling back: from a slot a backend may call io_dev_record, io_backend_first, io_last_selector,
// io_nearest_rate and read io_rate_table; no other io_ operation (dev_count and dev_name run
// inside the library's initialisation, which is not re-entrant).
//
// Threads: every slot is called on the caller's (main) thread. A backend with its own audio
// thread shares only the device buffers of queued slots with it and publishes completion
// through atomics (e.g. a std::atomic<int> counter that is_done reads and decrements); it never
// calls into the core from that thread.
// ---------------------------------------------------------------------------------------------

struct io_backend {                          // one table per backend: alsa, jack, sim
    const char* (*dev_name)(int dev);        // static text, valid until the next call
    int  (*dev_count)();                     // devices this backend offers now
    void (*stop)(int dev);                   // stop the hardware, release what prepare set up
    void (*close)(int dev);                  // close the hardware
    int  (*open)(int dev);                   // 0, or the backend's own code (mapped by io_open)
    int  (*prepare)(int dev);                // < 0: refused
    void (*start)(int dev);                  // input and output together
    int  (*queue)(int dev, int slot);        // < 0: refused
    int  (*is_done)(int dev, int slot);      // > 0 when input AND output of the slot finished;
                                             // < 0: the device is lost
    int  (*control)(int dev, int value);     // may be null
    int  (*rate_mask)(int dev);              // bit i: rate i of the rate table
    int  (*default_dev)(int selector);       // may be null; the backend's OWN index (0..n-1),
                                             // the core adds the first number; < 0: none
    // -- what the core needs to know of the backend itself --
    int  type;                               // IO_TYPE_ALSA, IO_TYPE_JACK or IO_TYPE_SIM; picks
                                             // the io_open error code (140, 180, 190)
    int  simulated;                          // 1: its devices are simulated; io_find_card never
                                             // chooses them (only an explicit number or name does)
    const char* label;                       // short backend name for messages ("ALSA" ...)
};

// The backend tables, each defined by its own module (alsa.cpp, jack.cpp, sim.cpp) and listed in
// tulm/backends.cpp.
extern const io_backend alsa_backend;
extern const io_backend jack_backend;
extern const io_backend sim_backend;

// The backends linked into this build, in installation order (ALSA, JACK, simulated subject).
// Returns IO_MAX_BACKENDS entries; a null entry is a backend this build does not carry.
const io_backend* const* io_builtin_backends();

// The record of an open device (also inside the backend's open); null when not open.
io_device* io_dev_record(int dev);

// The library number of the backend's first device; -1 when the backend is not installed.
int io_backend_first(const io_backend* backend);

// The selector last given to io_find_card (0 before any call); bit IO_SELECT_INPUT_NAMES asks for
// names and counts of the input side.
int io_last_selector();

// Test hooks: run the library on the given backends instead of the built-in ones (list null or
// n 0 restores the built-in ones). Both close every open device through its backend and make the
// next operation initialise afresh, card table included.
void io_set_backends_for_test(const io_backend* const* list, int n);
void io_reset_for_test();
