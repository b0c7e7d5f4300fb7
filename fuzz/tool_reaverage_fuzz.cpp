// fuzz/tool_reaverage_fuzz.cpp -- `kedrotool reaverage` on the input as a sweep file: averaged
// again with the recording's own settings, and pair by pair (--pairs) with another stop rule.
// The ABR files it writes go to a private folder and are removed after each input.
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) { fuzz::recording_seeds(dir, "s"); }

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    static const std::string swp = fuzz::input_as("swp", path);
    const std::string out = fuzz::work_dir() + "/out.abr";
    fuzz::run_tool({"reaverage", swp, "-o", out});
    unlink(out.c_str());
    fuzz::run_tool({"reaverage", swp, "--set", "PQM=Fsp", "--set", "Min_Sets=1", "--pairs", "-o", out});
    unlink(out.c_str());
    return 0;
}
