// fuzz/sweep_list_fuzz.cpp -- the -l list of sweep files: the command line "-l <input>" parsed,
// then every name taken from the list with next_sweep_file until it ends.
#include <cstring>
#include <string>

#include "config/settings.h"
#include "frame/cmdline.h"
#include "fuzz/fuzz_input.h"

namespace {

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "three.lst", std::string("rec1.swp\n  indented.swp\nrec2.swp trailing words\n"));
    fuzz::write_seed(dir, "long.lst", std::string(200, 'x') + "\n\x7fname\nlast");
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    cmdline_reset_for_test();
    std::string path = fuzz::input_file(data, size);
    char arg0[] = "kedro";
    char arg1[] = "-l";
    char* argv[] = {arg0, arg1, path.data(), nullptr};
    if (parse_args(3, argv, sink, sink) != kArgsContinue) std::abort();
    size_t names = 0;
    while (next_sweep_file()) {
        if (std::memchr(g_settings.Record_File, '\0', sizeof g_settings.Record_File) == nullptr)
            std::abort();
        if (++names > size) std::abort();               // more names than bytes: never ends
    }
    cmdline_cleanup();
    return 0;
}
