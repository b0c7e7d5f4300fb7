// frame/app.cpp -- program start-up, main loop and exit.
#include "frame/app.h"

void print_banner(FILE* out) {
    std::fputs("KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n", out);
}
