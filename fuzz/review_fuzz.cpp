// fuzz/review_fuzz.cpp -- the review loaders (File > Open) on the input: as an ABR file (its
// final and stop-point averages too), as a CAL file, as each of the first entries of a BIN file,
// with everything they return touched.
#include <cstdlib>
#include <vector>

#include "acquisition/buffers.h"
#include "fuzz/fuzz_files.h"
#include "review/recording.h"

namespace {

void make_seeds(const std::string& dir) { fuzz::recording_seeds(dir, "acb"); }

// Reads what a loader returned: the recording's numbers and the traces of its points.
void touch(const Recording& r, const RecordingStores& st) {
    volatile double sum = r.sweeps_averaged[0] + r.sweeps_averaged[1] + r.pairs + r.rate_hz;
    if (r.points < 0 || r.points > MAX_SWEEP) std::abort();
    for (int t = 0; t < TRACE_COUNT; t++) {
        const float* x = recording_trace(st.average, r.points, t);
        for (int i = 0; i < r.points; i++) sum = sum + x[i];
    }
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        notify_set_sink([](const Notice&) {});
        settings_defaults();
        return buffers_alloc([](size_t n) { return std::calloc(1, n); }) == 0;
    }();
    if (!ready) std::abort();
    const char* path = fuzz::input_file(data, size);
    const RecordingStores st = recording_stores();
    const ReviewSettings rs = review_settings();
    Recording r{};
    if (rec_load_abr(path, rs, &r, st) == REC_LOAD_OK) {
        touch(r, st);
        float sweeps[2];
        for (bool stop_point : {false, true})
            if (rec_load_abr_averages(path, stop_point, st, sweeps) == REC_LOAD_OK) touch(r, st);
    }
    static std::vector<float> acc1(MAX_SWEEP), acc2(MAX_SWEEP);
    bool second = false;
    r = Recording{};
    if (rec_load_cal(path, rs, &r, acc1.data(), acc2.data(), MAX_SWEEP, &second) == REC_LOAD_OK) {
        volatile float sum = 0;
        for (int i = 0; i < r.points; i++) sum = sum + acc1[size_t(i)] + (second ? acc2[size_t(i)] : 0.0f);
    }
    if (rec_is_bin_file(path)) {
        for (int k = 1; k <= 3; k++) {
            r = Recording{};
            if (rec_load_bin_entry(path, k, rs, &r, st) != REC_LOAD_OK) break;
            touch(r, st);
        }
    }
    return 0;
}
