// tulm/duplex.h -- the walk of a backend's audio thread through the ring of slots, shared by the
// ALSA and JACK backends. It decides, frame run by frame run, which slot an output run comes from
// and which slot an input run goes to, so that input slot k always holds what was recorded while
// output slot k played. Holds no buffers: the backend copies the samples; the core owns the slots.
#pragma once
#include <atomic>
#include <cstdint>

#include "tulm/tulm.h"

enum { DX_RUNS = 512 };              // output runs remembered for the input side

// One stretch of emitted output: from frame t on it was slot data (data 1) or filler (data 0).
struct DxRun {
    int64_t t;                       // first frame of the run, frames since start
    int32_t data;                    // 1: slot data, 0: filler the input side must not keep
};

// A device's walk. The main thread owns it until start; afterwards the audio thread owns every
// field except the three atomics, which are the only things both threads touch.
struct Duplex {
    // fixed from dx_reset until stop
    int32_t nseg;                    // slots in the ring
    const int32_t* sizes;            // frames per slot (the core's array)
    int32_t has_in, has_out;         // 1 when the side has device channels
    int32_t hold;                    // 1: finished input slots wait for dx_confirm before they count
    int64_t skip;                    // frames the input stream runs behind the output stream
                                     // (the round trip; negative when capture started later)
    // shared with the main thread
    std::atomic<int64_t> queued;     // slots handed over by queue, counted from 0
    std::atomic<int32_t> pending;    // finished slots not yet reported by is_done
    std::atomic<int32_t> xruns;      // losses seen by the audio thread, not yet reported
    // audio thread only
    int64_t out_k, in_k;             // running number of the slot each side is in
    int64_t confirmed;               // input slots published as finished (hold mode)
    int32_t out_pos, in_pos;         // frame position inside that slot
    int64_t t_out, t_in;             // frames emitted / taken since start
    int32_t starving;                // 1 while the output plays filler for want of a slot
    int32_t in_starving;             // 1 while an input-only walk drops frames
    int32_t unpub;                   // slots finished by the walk, held back until dx_publish
    DxRun runs[DX_RUNS];             // ring of output runs, oldest at run_rd
    int64_t run_rd, run_wr;          // ring indices (monotonic)
};

// Main thread, before the audio thread may look at the walk (prepare or start).
void dx_reset(Duplex& x, const io_device* d, int64_t skip_frames);

// Main thread: one more slot handed over (the queue slot).
void dx_queue(Duplex& x);

// Main thread: the is_done answer. Takes one finished slot when there is one; moves the losses
// the audio thread saw into the device's xrun count.
int dx_is_done(Duplex& x, io_device* d);

// The take functions only commit the walk: a slot that a run finishes is reported to the main
// thread by the next dx_publish, which the backend calls once it has copied the run's samples
// (otherwise the main thread could read an input slot whose last frames are still being written,
// or refill an output slot whose last frames are still being read).

// Audio thread: the next output run of at most max frames, committed at once. Returns its
// length (> 0 when max > 0); *slot is the slot to copy from, starting at frame *pos, or -1 when
// the run is filler (zeros) because the next slot has not been handed over.
int dx_out_take(Duplex& x, int max, int* slot, int* pos);

// Audio thread: n frames of filler played on purpose (no loss counted), e.g. while the backend
// still measures its latency; their echoes are dropped like any filler.
void dx_out_filler(Duplex& x, int n);

// Audio thread: the next input run of at most max frames, committed at once. Returns its length;
// *slot is the slot to write into at frame *pos, or -1 when the frames are to be dropped. With an
// output side, call it only for frames whose output was already taken (t_in - skip < t_out).
int dx_in_take(Duplex& x, int max, int* slot, int* pos);

// Audio thread: every run taken so far has been copied; report the slots they finished (in hold
// mode input slots wait for dx_confirm instead).
void dx_publish(Duplex& x);

// Audio thread, hold mode: every input slot finished so far is known good and copied; publish
// them.
void dx_confirm(Duplex& x);

// Audio thread: after a device failure with lost frames. The slot the input was filling (in hold
// mode: the oldest slot not yet confirmed) and every later one start again from their beginning:
// output and input restart together there, so no input slot ever mixes frames of two stretches
// of time.
void dx_rewind(Duplex& x, int64_t skip_frames);
