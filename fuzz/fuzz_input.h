// fuzz/fuzz_input.h -- what every fuzz target shares: the fuzz input as a file that a reader can
// open by name (a memory file, rewritten for every input, so no disk is touched), and the seed
// files. A target declares its seed maker with KEDRO_FUZZ_SEEDS(fn); run with the environment
// variable KEDRO_FUZZ_SEEDS set to a folder, the target writes its seeds there and exits instead
// of fuzzing.
#pragma once
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// The path under which the current input can be opened; every call replaces the content.
inline const char* input_file(const uint8_t* data, size_t size) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("kedro-fuzz-input", 0);
        if (fd < 0) {
            // Without memory files: a file in /dev/shm (or /tmp), removed at once, still open.
            char tmpl[] = "/dev/shm/kedro-fuzz-XXXXXX";
            fd = mkstemp(tmpl);
            if (fd < 0) {
                char tmpl2[] = "/tmp/kedro-fuzz-XXXXXX";
                fd = mkstemp(tmpl2);
                if (fd >= 0) unlink(tmpl2);
            } else {
                unlink(tmpl);
            }
        }
        if (fd < 0) {
            std::perror("fuzz input file");
            std::abort();
        }
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("fuzz input file");
        std::abort();
    }
    return path;
}

// Writes one seed file into the seed folder.
inline void write_seed(const std::string& dir, const std::string& name, const void* data,
                       size_t size) {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
        std::exit(1);
    }
}
inline void write_seed(const std::string& dir, const std::string& name, const std::string& text) {
    write_seed(dir, name, text.data(), text.size());
}
inline void write_seed(const std::string& dir, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
    write_seed(dir, name, bytes.data(), bytes.size());
}

// Little-endian stores for seeds built byte by byte.
inline void put16(std::vector<uint8_t>& b, size_t off, int v) {
    b.at(off) = static_cast<uint8_t>(v & 255);
    b.at(off + 1) = static_cast<uint8_t>((v >> 8) & 255);
}
inline void put32(std::vector<uint8_t>& b, size_t off, int64_t v) {
    for (int k = 0; k < 4; ++k) b.at(off + k) = static_cast<uint8_t>((v >> (8 * k)) & 255);
}

// Whole content of a file (empty when it cannot be read).
inline std::vector<uint8_t> load(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

// The seed folder when the target is to write seeds, else null.
inline const char* seed_dir() {
    const char* dir = std::getenv("KEDRO_FUZZ_SEEDS");
    return dir && *dir ? dir : nullptr;
}

}  // namespace fuzz

// Defines libFuzzer's initialisation: with KEDRO_FUZZ_SEEDS set, writes the seeds (fn(dir)) and
// ends the process.
#define KEDRO_FUZZ_SEEDS(fn)                                                 \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                     \
        if (const char* dir = fuzz::seed_dir()) {                            \
            mkdir(dir, 0700);                                                \
            fn(std::string(dir));                                            \
            std::exit(0);                                                    \
        }                                                                    \
        return 0;                                                            \
    }
