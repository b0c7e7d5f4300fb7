// fuzz/stim_list_fuzz.cpp -- stimulus list files: list_parse_file on the input, then every entry's
// stimulus parameters computed as a list run would.
#include <string>

#include "config/settings.h"
#include "fuzz/fuzz_input.h"
#include "stimuli/stim_list.h"

namespace {

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "clicks.lst",
                     std::string("; Stimulus_Type = 0\n80 0.1 2000\n60 0.1 2000\n40 0.1 2000\n"));
    fuzz::write_seed(dir, "bursts.lst",
                     std::string("; Stimulus_Type = 1\n; Window_Type = 1\n; Sweeps_per_Set = 10\n"
                                 "1000 60 5 1000 40 2000\n2000 50 4 2000 30 2000\n"));
    fuzz::write_seed(dir, "ramped.lst",
                     std::string("; Stimulus_Type = 2\r\n; Masker_Ramp = 2\r\n; Size = 2048\r\n"
                                 "1000 60 5 2 1000 40 20 2000\r\n"));
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The lambda runs once, on the first input, so the defaults are in place before any list is
    // parsed or its entries computed.
    static bool ready = [] {
        settings_defaults();
        return true;
    }();
    (void)ready;
    StimList l;
    // A nonzero return is a refused list, and nothing more is checked for it.
    if (list_parse_file(fuzz::input_file(data, size), &l) != 0) return 0;
    const SweepGeometry g{1024, 32000, 20, 2};
    // The volatile sum makes every computed parameter be read.
    volatile float sum = 0;
    for (const ListEntry& e : l.entries) {
        StimulusParams p{};
        list_entry_params(e, l, g, &p);
        sum = sum + p.frequency[0] + p.level[1] + p.duration[0];
        // When the list sets no positive Sweeps_per_Set, 20 is used. For example, a value of 0 or
        // -3 gives list_set_pairs(e.sweeps, 20).
        sum = sum + static_cast<float>(list_set_pairs(e.sweeps, l.sweeps_per_set > 0 ? l.sweeps_per_set : 20));
    }
    return 0;
}
