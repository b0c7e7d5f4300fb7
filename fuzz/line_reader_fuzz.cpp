// fuzz/line_reader_fuzz.cpp -- the line reader under every text file of the program: every line
// of the input read with buffers from one byte to longer than the input's lines, each line
// checked to be terminated within the buffer.
#include <cstring>
#include <string>

#include "config/line_reader.h"
#include "fuzz/fuzz_input.h"

namespace {

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "lines.txt", std::string("first\nsecond line\r\n\nlast without feed"));
    fuzz::write_seed(dir, "nul.txt", std::string("a\0b\nc\n", 6));
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    for (size_t cap : {size_t{1}, size_t{2}, size_t{17}, size_t{129}, size_t{401}}) {
        FILE* f = std::fopen(path, "rb");
        if (!f) std::abort();
        // Exactly cap bytes on the heap, so that a write past them is caught.
        char* buf = new char[cap];
        size_t lines = 0;
        while (read_text_line(f, buf, cap)) {
            if (std::memchr(buf, '\0', cap) == nullptr) std::abort();
            if (++lines > size + 1) std::abort();      // more lines than bytes: never ends
        }
        if (buf[0] != '\0') std::abort();               // no line left: buf empty
        delete[] buf;
        std::fclose(f);
    }
    return 0;
}
