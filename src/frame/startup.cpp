// frame/startup.cpp -- the configuration steps of start-up and their undoing at exit.
#include "frame/startup.h"
#include "files/naming.h"
#include "frame/ini.h"

int frame_startup(int argc, char** argv, FILE* out, FILE* err) {
    counters_startup();
    int rc = parse_args(argc, argv, out, err);
    if (rc != kArgsContinue) return rc;
    read_ini();
    // The command line is the operator's choice for this run, so it beats the INI file.
    cmdline_apply_overrides();
    return kArgsContinue;
}

void frame_shutdown() { cmdline_cleanup(); }
