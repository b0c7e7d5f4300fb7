// fuzz/cmdline_fuzz.cpp -- the whole command line: the input split into arguments (at NUL bytes
// and line feeds) and given to the start-up as kedro's argv, in a private folder that holds an
// INI file, a list of recordings and a list of sweep files the arguments can name; then the -l
// list read to its end and everything the command line made cleaned up.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "files/naming.h"
#include "frame/cmdline.h"
#include "frame/startup.h"
#include "fuzz/fuzz_files.h"

namespace {

void make_seeds(const std::string& dir) {
    using namespace std::string_literals;
    fuzz::write_seed(dir, "batch.args", "-i\0kedro.ini\0-f\0list.txt\0-p\0a.abr\0b.abr"s);
    fuzz::write_seed(dir, "play.args", "-b\0-l\0sweeps.lst\0ignored"s);
    fuzz::write_seed(dir, "record.args", "-r800\0-c\0-m\0-R\0rec.swp"s);
    fuzz::write_seed(dir, "version.args", "-P\0rec.swp\n-v"s);
    fuzz::write_seed(dir, "usage.args", "-x\0*.abr\0name?.abr\0a\nb"s);
}

// The files the arguments may name, in the private folder (the current directory).
void make_files() {
    auto write = [](const char* name, const char* text) {
        FILE* f = std::fopen(name, "w");
        if (!f) std::abort();
        std::fputs(text, f);
        std::fclose(f);
    };
    write("kedro.ini", "[SYSTEM]\nDSP_code = Simulated subject\n[ABR]\nsweeps = 8\nsize = 256\n");
    write("list.txt", "a.abr\r\n\r\nb.abr\n");
    write("sweeps.lst", "one.swp\n  skipped.swp\ntwo.swp trailing\n");
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    fuzz::InWorkDir here;
    static const bool ready = (make_files(), true);
    (void)ready;
    // kedro's own name first, then one argument per piece of the input.
    std::vector<std::string> args{"kedro"};
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 || data[i] == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(data[i]));
        }
    }
    if (size) args.push_back(cur);
    if (args.size() > 64) args.resize(64);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    cmdline_reset_for_test();
    naming_reset_for_test();
    naming_set_today_for_test(2011, 0, 5);
    settings_defaults();
    const int argc = int(args.size());
    const bool at_once = args_end_at_once(argc, argv.data());
    const int rc = frame_startup(argc, argv.data(), sink, sink);
    if (rc != kArgsContinue && rc != kArgsExit && rc != kArgsFail) std::abort();
    // What args_end_at_once promises: the start-up then ends at once too.
    if (at_once && rc != kArgsExit) std::abort();
    if (rc == kArgsContinue) {
        const CommandLine& cl = command_line();
        // Every name kept ends within its field.
        if (!std::memchr(cl.ini_name, 0, sizeof cl.ini_name) || !std::memchr(cl.list_file, 0, sizeof cl.list_file) ||
            !std::memchr(cl.temp_list, 0, sizeof cl.temp_list) || !std::memchr(cl.record_file, 0, sizeof cl.record_file))
            std::abort();
        size_t names = 0;
        while (next_sweep_file())
            if (++names > 64) std::abort();      // the list holds three names
    }
    cmdline_cleanup();
    return 0;
}
