// frame/startup.cpp -- the configuration steps of start-up and their undoing at exit.
#include "frame/startup.h"

#include <cerrno>
#include <cstdio>

#include "files/naming.h"
#include "acquisition/dsp.h"
#include "config/ini.h"
#include "config/line_reader.h"
#include "config/settings.h"
#include "tulm/sim.h"

void frame_register_ini_sections() {
    sim_register_ini_section();
}

int frame_startup(int argc, char** argv, FILE* out, FILE* err) {
    counters_startup();
    int rc = parse_args(argc, argv, out, err);
    if (rc != kArgsContinue) return rc;
    frame_register_ini_sections();
    if (read_ini(command_line().ini_name, err, command_line().ini_given) != 0) {
        cmdline_cleanup();                // nothing runs: the list of the files named goes
        return kArgsFail;
    }
    // The -f list is read at every return to the main screen; one that cannot be read (missing,
    // not a file, too large) is told once, now, instead of being skipped without a word.
    if (const char* list = command_line().list_file; list[0]) {
        FILE* f = open_text_file(list);
        if (!f) {
            std::fprintf(err, "kedro: list file %s: %s\n", list, text_file_error_text(errno));
            cmdline_cleanup();
            return kArgsFail;
        }
        std::fclose(f);
    }
    // The sampling rate is one the sound card can run at: before any card is chosen the adapter
    // answers from the whole rate table.
    g_settings.rate = dsp_nearest_rate(g_settings.rate);
    // The command line is the operator's choice for this run, so it beats the INI file.
    cmdline_apply_overrides();
    return kArgsContinue;
}

int frame_answer_without_window(int argc, char** argv, FILE* out, FILE* err) {
    const int rc = parse_args(argc, argv, out, err);
    cmdline_cleanup();
    return rc == kArgsExit ? 1 : 0;
}

void frame_shutdown() { cmdline_cleanup(); }

void frame_shutdown_from_signal() { cmdline_cleanup_from_signal(); }
