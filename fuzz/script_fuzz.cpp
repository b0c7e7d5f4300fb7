// fuzz/script_fuzz.cpp -- KEDRO_SCRIPT scripts: script_load on the input, then the loaded script
// stepped through with a clock that jumps, as the window layer asks for input.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "platform/harness.h"

namespace {

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "menu.script",
                     "# open the ABR test and leave\nuntil Select\nkey Ctrl+A\nkey Shift+F10\n"
                     "type 60 dB\nkey Enter\nclick 100 200\nrclick 5 5\nwait 250\n"
                     "shot out.png\nkey Esc\nquit\n");
    fuzz::write_seed(dir, "keys.script",
                     "key a\nkey Space\nkey PgDn\nkey Ctrl+Home\nkey F1\ntype x\ttab\n"
                     "until Finished\r\nwait 0\n");
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    harness_reset_for_test();
    std::string err;
    if (script_load(fuzz::input_file(data, size), &err) != 0) {
        if (err.empty()) std::abort();           // a refusal always says why
        return 0;
    }
    // Time runs in large steps so waits and untils end; every step is one the caller knows.
    long long now = 0;
    for (size_t k = 0; k < 4 * size + 16 && script_active(); k++) {
        ScriptCommand cmd;
        const int step = script_step(now, &cmd);
        if (step < STEP_IDLE || step > STEP_TIMEOUT) std::abort();
        if (step == STEP_INPUT && (cmd.op < 0 || cmd.op >= SCRIPT_OP_COUNT)) std::abort();
        if (step == STEP_END || step == STEP_TIMEOUT) break;
        if (step == STEP_IDLE) now += UNTIL_TIMEOUT_MS / 4;
        harness_note_text(0, 0, 1, 0, "Select Finished");
    }
    harness_reset_for_test();
    return 0;
}
