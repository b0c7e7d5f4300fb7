// fuzz/ini_fuzz.cpp -- the INI file: read_ini_file on the input into a store of the defaults, with
// the sections the program adds at start-up ([SIMULATOR]) registered as in the program.
#include <string>
#include <vector>

#include "config/ini.h"
#include "config/settings.h"
#include "frame/startup.h"
#include "fuzz/fuzz_input.h"

namespace {

void make_seeds(const std::string& dir) {
    std::vector<uint8_t> demo = fuzz::load(KEDRO_SOURCE_DIR "/examples/demo.ini");
    if (demo.empty()) std::exit(1);
    fuzz::write_seed(dir, "demo.ini", demo);
    fuzz::write_seed(dir, "small.ini",
                     std::string("[ABR]\nrate = 48000 Hz\nsweeps=7.9\nWt_Av: SPRMS\n"
                                 "Reject_Mode = M\n[PRINTER]\nLabel = \"a b\"\n[TONE]\n"
                                 "frequency = 2000\n[SYSTEM]\nDSP = -1\nMP_channel = B\n"));
}

Settings g_defaults;

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        settings_defaults();
        g_defaults = g_settings;
        frame_register_ini_sections();
        ready = true;
    }
    Settings s = g_defaults;
    read_ini_file(fuzz::input_file(data, size), s);
    return 0;
}
