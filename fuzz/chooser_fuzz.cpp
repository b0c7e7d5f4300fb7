// fuzz/chooser_fuzz.cpp -- the file chooser's previews (the patient lines shown while the
// operator rests on a name) of the input as each kind of file the chooser lists.
#include <cstdlib>
#include <cstring>

#include "app/file_chooser.h"
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) { fuzz::recording_seeds(dir, "sacb"); }

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    for (int type : {CHOOSER_ABR, CHOOSER_BIN, CHOOSER_CAL, CHOOSER_SWP}) {
        char lines[CHOOSER_PREVIEW_LINES][CHOOSER_PREVIEW_CHARS + 1];
        std::memset(lines, 0x55, sizeof lines);
        chooser_preview_lines(path, type, lines);
        // Every line ends within its row.
        for (auto& line : lines)
            if (!std::memchr(line, 0, sizeof line)) std::abort();
    }
    return 0;
}
