// tulm/duplex.cpp -- the ring walk shared by the ALSA and JACK backends (see tulm/duplex.h).
//
// The output side plays slot after slot as long as the main thread has handed them over; when it
// runs out it plays zeros ("filler") and counts one loss per stretch of filler. Every change
// between slot data and filler is written into a small ring of runs. The input side reads frame
// t_in as the echo of output frame t_in - skip: a frame whose output was slot data goes into the
// input slot with the same running number at the same position; a frame whose output was filler
// (or that came before the first output frame) is dropped. Input slot k therefore never holds
// frames recorded while another slot played, however late the main thread is.
#include "tulm/duplex.h"

namespace {

int32_t slot_size(const Duplex& x, int64_t k) {
    const int32_t n = x.sizes[k % x.nseg];
    return n > 0 ? n : 0;
}

void push_run(Duplex& x, int64_t t, int32_t data) {
    if (x.run_wr > x.run_rd) {
        DxRun& last = x.runs[(x.run_wr - 1) % DX_RUNS];
        if (last.data == data) return;          // same kind continues
        if (last.t == t) {                      // nothing was emitted in the last run
            last.data = data;
            return;
        }
    }
    // A full ring would mean hundreds of stretches of filler inside one latency; the oldest is
    // the one the input side is least likely to still need.
    if (x.run_wr - x.run_rd == DX_RUNS) ++x.run_rd;
    x.runs[x.run_wr % DX_RUNS] = DxRun{t, data};
    ++x.run_wr;
}

// Finish the output slots of zero frames at the walk's position (a caller may give such slots).
void out_skip_empty(Duplex& x, int64_t queued) {
    while (x.out_k < queued && x.out_pos >= slot_size(x, x.out_k)) {
        ++x.out_k;
        x.out_pos = 0;
        if (!x.has_in) ++x.unpub;   // reported by dx_publish, after the copy
    }
}

void in_complete(Duplex& x) {
    ++x.in_k;
    x.in_pos = 0;
    if (x.hold) return;   // published by dx_confirm
    x.confirmed = x.in_k;
    ++x.unpub;            // reported by dx_publish, after the copy
}

}  // namespace

void dx_reset(Duplex& x, const io_device* d, int64_t skip_frames) {
    x.nseg = d->nseg;
    x.sizes = d->sizes;
    x.has_in = d->ad_dev_count > 0 ? 1 : 0;
    x.has_out = d->da_dev_count > 0 ? 1 : 0;
    x.skip = x.has_out ? skip_frames : 0;   // without output nothing is waited for
    x.queued.store(0, std::memory_order_relaxed);
    x.pending.store(0, std::memory_order_relaxed);
    x.xruns.store(0, std::memory_order_relaxed);
    x.hold = 0;
    x.out_k = x.in_k = 0;
    x.confirmed = 0;
    x.out_pos = x.in_pos = 0;
    x.t_out = x.t_in = 0;
    x.starving = 0;
    x.in_starving = 0;
    x.unpub = 0;
    x.run_rd = x.run_wr = 0;
    std::atomic_thread_fence(std::memory_order_release);
}

void dx_queue(Duplex& x) { x.queued.fetch_add(1, std::memory_order_release); }

int dx_is_done(Duplex& x, io_device* d) {
    const int32_t lost = x.xruns.exchange(0, std::memory_order_acq_rel);
    if (lost > 0) d->xruns += lost;
    int32_t p = x.pending.load(std::memory_order_acquire);
    while (p > 0) {
        if (x.pending.compare_exchange_weak(p, p - 1, std::memory_order_acq_rel)) return 1;
    }
    return 0;
}

int dx_out_take(Duplex& x, int max, int* slot, int* pos) {
    if (max <= 0) return 0;
    const int64_t queued = x.queued.load(std::memory_order_acquire);
    out_skip_empty(x, queued);
    if (x.out_k >= queued) {
        if (!x.starving) {
            x.starving = 1;
            x.xruns.fetch_add(1, std::memory_order_relaxed);
        }
        push_run(x, x.t_out, 0);
        x.t_out += max;
        *slot = -1;
        *pos = 0;
        return max;
    }
    x.starving = 0;
    push_run(x, x.t_out, 1);
    const int32_t left = slot_size(x, x.out_k) - x.out_pos;
    const int n = max < left ? max : left;
    *slot = static_cast<int>(x.out_k % x.nseg);
    *pos = x.out_pos;
    x.out_pos += n;
    x.t_out += n;
    out_skip_empty(x, queued);
    return n;
}

void dx_out_filler(Duplex& x, int n) {
    if (n <= 0) return;
    push_run(x, x.t_out, 0);
    x.t_out += n;
}

int dx_in_take(Duplex& x, int max, int* slot, int* pos) {
    if (max <= 0) return 0;
    *slot = -1;
    *pos = 0;
    if (!x.has_out) {
        // Input only: every frame is slot data as long as a slot is there to take it.
        const int64_t queued = x.queued.load(std::memory_order_acquire);
        while (x.in_k < queued && x.in_pos >= slot_size(x, x.in_k)) in_complete(x);
        if (x.in_k >= queued) {
            if (!x.in_starving) {
                x.in_starving = 1;
                x.xruns.fetch_add(1, std::memory_order_relaxed);
            }
            x.t_in += max;
            return max;
        }
        x.in_starving = 0;
        const int32_t left = slot_size(x, x.in_k) - x.in_pos;
        const int n = max < left ? max : left;
        *slot = static_cast<int>(x.in_k % x.nseg);
        *pos = x.in_pos;
        x.in_pos += n;
        x.t_in += n;
        if (x.in_pos >= slot_size(x, x.in_k)) in_complete(x);
        return n;
    }

    const int64_t u = x.t_in - x.skip;      // the output frame this input frame echoes
    int n = max;
    if (u < 0) {
        // Recorded before the first output frame could have come back: not part of any slot.
        if (-u < n) n = static_cast<int>(-u);
        x.t_in += n;
        return n;
    }
    // Find the run that holds output frame u; runs before it are no longer needed.
    while (x.run_wr - x.run_rd > 1 && x.runs[(x.run_rd + 1) % DX_RUNS].t <= u) ++x.run_rd;
    const int64_t end = x.run_wr - x.run_rd > 1 ? x.runs[(x.run_rd + 1) % DX_RUNS].t : x.t_out;
    if (x.run_wr == x.run_rd || u < x.runs[x.run_rd % DX_RUNS].t || u >= end) {
        // Output not taken yet, or its run was pushed out of the ring: drop rather than guess.
        x.t_in += n;
        return n;
    }
    if (end - u < n) n = static_cast<int>(end - u);
    if (x.runs[x.run_rd % DX_RUNS].data == 0) {
        x.t_in += n;
        return n;
    }
    // Slot data: the input walk follows the output walk's slots in the same order and sizes.
    while (x.in_k < x.out_k && x.in_pos >= slot_size(x, x.in_k)) in_complete(x);
    const int32_t left = slot_size(x, x.in_k) - x.in_pos;
    if (left < n) n = left;
    if (n <= 0) {                           // cannot happen while both walks agree; never spin
        x.t_in += max;
        return max;
    }
    *slot = static_cast<int>(x.in_k % x.nseg);
    *pos = x.in_pos;
    x.in_pos += n;
    x.t_in += n;
    if (x.in_pos >= slot_size(x, x.in_k)) in_complete(x);
    return n;
}

void dx_publish(Duplex& x) {
    if (x.unpub <= 0) return;
    x.pending.fetch_add(x.unpub, std::memory_order_release);
    x.unpub = 0;
}

void dx_confirm(Duplex& x) {
    if (x.in_k <= x.confirmed) return;
    x.pending.fetch_add(static_cast<int32_t>(x.in_k - x.confirmed), std::memory_order_release);
    x.confirmed = x.in_k;
}

void dx_rewind(Duplex& x, int64_t skip_frames) {
    if (x.has_in) {
        if (x.hold) x.in_k = x.confirmed;
        // The input slot being filled lost frames: record it again, with its output, from the
        // start. Later output slots that were already taken are played again too; none of them
        // has been reported, so they are still the backend's.
        x.in_pos = 0;
        if (x.has_out) {
            x.out_k = x.in_k;
            x.out_pos = 0;
        }
    }
    x.t_out = x.t_in = 0;
    x.run_rd = x.run_wr = 0;
    x.starving = 0;
    x.in_starving = 0;
    x.skip = x.has_out ? skip_frames : 0;
    x.xruns.fetch_add(1, std::memory_order_relaxed);
}
