// fuzz/tool_render_fuzz.cpp -- `kedrotool render` on the input: the input named as an ABR file at
// a small width, and as a CAL file; a BIN file's second entry. The pictures go to a private
// folder and are removed after each input.
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) { fuzz::recording_seeds(dir, "acb"); }

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    static const std::string abr = fuzz::input_as("abr", path);
    static const std::string cal = fuzz::input_as("cal", path);
    const std::string out = fuzz::work_dir() + "/out.png";
    fuzz::run_tool({"render", abr, "-r", "640", "-o", out});
    unlink(out.c_str());
    fuzz::run_tool({"render", cal, "-r", "640", "--entry", "2", "-o", out});
    unlink(out.c_str());
    return 0;
}
