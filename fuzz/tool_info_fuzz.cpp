// fuzz/tool_info_fuzz.cpp -- `kedrotool info` on the input: as text and as JSON, the input named
// as an ABR file and as a CAL file (the extension tells the two token-file kinds apart).
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) { fuzz::recording_seeds(dir, "sacb"); }

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    static const std::string abr = fuzz::input_as("abr", path);
    static const std::string cal = fuzz::input_as("cal", path);
    fuzz::run_tool({"info", abr});
    fuzz::run_tool({"info", "--json", abr, cal});
    return 0;
}
