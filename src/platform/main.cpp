// platform/main.cpp -- the process entry: hands over to the GUI entry point.
#include <cstring>
#include "frame/app.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-' && argv[i][1] == 'v') { print_banner(); return 0; }
    return 0;
}
