// fuzz/sweep_file_fuzz.cpp -- sweep files of every version: swp_open_play on the input, then every
// set read to the end, with what each set returns touched.
#include <cstring>
#include <vector>

#include "files/sweep_file.h"
#include "fuzz/fuzz_input.h"

namespace {

// A version-6 file of `sets` sets written by the program's own recorder.
std::vector<uint8_t> sweep_bytes(int points, int sweeps, int channels, int sets) {
    // The recorder writes by name, so a temporary file is made, read back whole, and then removed.
    char name[] = "/tmp/kedro-fuzz-seed-XXXXXX";
    const int fd = mkstemp(name);
    // Without a temporary file the seed is empty, and write_seed then writes an empty file.
    if (fd < 0) return {};
    close(fd);
    SwpHeader h{};
    h.check_level = 60.0f;
    h.single_point = points / 2;
    // Half the points, for example 8 for 16 points.
    h.points = points;
    h.sweeps = sweeps;
    h.rate_hz = 32000;
    h.channels = channels;
    h.gain_index = 4;
    h.ad_sensitivity = 9400.0f;
    std::vector<float> check(static_cast<size_t>(points), 1.5f);
    // Room for two values per point, so 16 points give a capacity of 32.
    std::vector<float> sums(2 * static_cast<size_t>(points));
    SweepFile* sf = swp_open_record(name, h, check.data());
    for (int k = 0; sf && k < sets; k++) {
        // The values lie in -15..15 and shift with the set number k, so the sets differ.
        for (size_t i = 0; i < sums.size(); i++) sums[i] = static_cast<float>((i * 7 + k) % 31) - 15.0f;
        SwpSet set{};
        set.sums = sums.data();
        set.capacity = sums.size();
        set.extremes[0] = 100;
        set.extremes[1] = -100;
        // Only min(sweeps, kSwpTraceMax) trace entries are filled.
        for (int s = 0; s < sweeps && s < kSwpTraceMax; s++) set.trace[0][s] = set.trace[1][s] = int16_t(s);
        swp_write_set(sf, set);
    }
    swp_close(sf);
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(name, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    unlink(name);
    return b;
}

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "both_channels.swp", sweep_bytes(16, 4, 3, 3));
    fuzz::write_seed(dir, "channel_b.swp", sweep_bytes(32, 2, 2, 2));
    fuzz::write_seed(dir, "no_set.swp", sweep_bytes(8, 1, 1, 0));
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SweepFile* sf = swp_open_play(fuzz::input_file(data, size));
    if (!sf) return 0;
    // The buffer is kept across inputs and sized for the largest point count the reader allows.
    static std::vector<float> sums(2 * kSwpMaxPoints);
    volatile float sum = 0;
    // The cap of 100000 sets bounds the loop if reading never ends. A result other than SWP_OK
    // stops it at once.
    for (int k = 0; k < 100000; k++) {
        SwpSet set{};
        set.sums = sums.data();
        set.capacity = sums.size();
        if (swp_read_set(sf, &set) != SWP_OK) break;
        // Each read fills two values per point, which are added up here together with the
        // single-point and trace values.
        for (int i = 0; i < 2 * sf->header.points; i++) sum = sum + sums[static_cast<size_t>(i)];
        sum = sum + set.single_point[0] + set.trace[1][0];
    }
    swp_close(sf);
    return 0;
}
