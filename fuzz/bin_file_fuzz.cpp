// fuzz/bin_file_fuzz.cpp -- BIN files (the results of a stimulus-list run): bin_read_file on the
// input, with the header, the entries and the first entry's waveforms it returns all touched.
#include <cstring>
#include <vector>

#include "calib/bin_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "fuzz/fuzz_input.h"

namespace {

void quiet(const Notice&) {}

// A BIN file of `entries` entries of `points` points, laid out by the program's own encoders.
std::vector<uint8_t> bin_bytes(int points, int entries) {
    BinHeader h = bin_header_for_run(32000, points, 1, static_cast<int16_t>(entries), "seed.lst");
    h.completed = static_cast<int16_t>(entries);
    std::strcpy(h.date, "01-Jan-24");
    std::vector<uint8_t> b(kBinHeaderBytes);
    bin_header_encode(h, b.data());
    for (int k = 0; k < entries; ++k) {
        BinEntry e{};
        e.frequency[0] = 1000.0f * static_cast<float>(k + 1);
        e.level[0] = 60.0f;
        e.duration[0] = 2.0f;
        e.sweeps_wanted = 1000;
        e.param_number = static_cast<int16_t>(k + 1);
        e.sweeps_averaged = 500.0f;
        uint8_t head[kBinEntryHeaderBytes];
        bin_entry_encode(e, head);
        b.insert(b.end(), head, head + kBinEntryHeaderBytes);
        for (int i = 0; i < 4 * points; ++i) {
            float f = static_cast<float>(i % 23) - 11.0f;
            uint8_t raw[4];
            std::memcpy(raw, &f, 4);   // the seeds are made on little-endian machines
            b.insert(b.end(), raw, raw + 4);
        }
    }
    return b;
}

void make_seeds(const std::string& dir) {
    settings_defaults();
    fuzz::write_seed(dir, "two_entries.bin", bin_bytes(16, 2));
    fuzz::write_seed(dir, "no_entry.bin", bin_bytes(8, 0));
    fuzz::write_seed(dir, "one_entry.bin", bin_bytes(64, 1));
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
