// fuzz/tool_export_fuzz.cpp -- `kedrotool export` on the input into each format it writes (CSV,
// JSON, EDF+, WAV), the input named as an ABR file; and as a CAL file into CSV. The outputs go to
// a private folder and are removed after each input.
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) { fuzz::recording_seeds(dir, "sacb"); }

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    static const std::string abr = fuzz::input_as("abr", path);
    static const std::string cal = fuzz::input_as("cal", path);
    for (const char* ext : {"csv", "json", "edf", "wav"}) {
        const std::string out = fuzz::work_dir() + "/out." + ext;
        fuzz::run_tool({"export", abr, "-o", out});
        unlink(out.c_str());
    }
    const std::string out = fuzz::work_dir() + "/out.csv";
    fuzz::run_tool({"export", cal, "-o", out});
    unlink(out.c_str());
    return 0;
}
