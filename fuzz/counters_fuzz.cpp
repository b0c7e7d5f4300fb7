// fuzz/counters_fuzz.cpp -- kedro.cnt, the day's counters of dated names: read_counters on the
// input (under the fixed name, in a private folder), then a dated name formed from them.
#include <cstdlib>
#include <cstring>

#include "files/naming.h"
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "plain.cnt", std::string("    3    12"));
    fuzz::write_seed(dir, "last.cnt", std::string("  775     0\n"));
    fuzz::write_seed(dir, "wild.cnt", std::string("99999999999999999999 -4"));
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    fuzz::InWorkDir here;
    static const bool linked = symlink(path, kCounterFile) == 0;
    if (!linked) std::abort();
    naming_reset_for_test();
    naming_set_today_for_test(2011, 0, 5);
    if (read_counters() == 0) {
        const FileCounters& c = file_counters();
        if (c.abr < 0 || c.abr > kLastSequence || c.cal < 0 || c.cal > kLastSequence) std::abort();
        char name[kDatedNameMax];
        int counter = 0;
        if (dated_name('A', "ABR", name, &counter) == 0 && !std::memchr(name, 0, sizeof name)) std::abort();
    }
    return 0;
}
