// platform/main.cpp -- the process entry: hands over to the GUI entry point.
#include "platform/sdl_window.h"

int main(int argc, char** argv) {
    return win_entry(argc, argv);
}
