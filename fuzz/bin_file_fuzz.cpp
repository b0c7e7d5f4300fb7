// fuzz/bin_file_fuzz.cpp -- BIN files (the results of a stimulus-list run): bin_read_file on the
// input, with the header, the entries and the first entry's waveforms it returns all touched.
#include <cstring>
#include <vector>

#include "calib/bin_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"

namespace {

void quiet(const Notice&) {}

void make_seeds(const std::string& dir) {
    settings_defaults();
    fuzz::write_seed(dir, "two_entries.bin", fuzz::bin_seed(16, 2));
    fuzz::write_seed(dir, "no_entry.bin", fuzz::bin_seed(8, 0));
    fuzz::write_seed(dir, "one_entry.bin", fuzz::bin_seed(64, 1));
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    notify_set_sink(quiet);
    BinContents c;
    BinReadResult r = bin_read_file(fuzz::input_file(data, size), &c);
    // Everything returned must be readable: a waveform of N points when there is an entry.
    volatile float sum = 0;
    if (r == BIN_READ_OK || r == BIN_READ_SHORT) {
        for (const BinEntry& e : c.entries) sum = sum + e.level[0];
        for (const std::vector<float>& w : c.wave)
            for (float f : w) sum = sum + f;
    }
    return 0;
}
