// tool/main.cpp -- the process entry of kedrotool. The tool never needs a sound card: ALSA and
// JACK are never asked about their devices (a sound server that hangs cannot hold it), and a
// file-size limit makes its writes fail with EFBIG, reported as a full disk, instead of ending it
// without a word. It holds the working folder's lock like the program (files/folder_lock.h).
#include <signal.h>

#include "files/folder_lock.h"
#include "tool/tool.h"
#include "tulm/tulm.h"

int main(int argc, char** argv) {
    signal(SIGXFSZ, SIG_IGN);
    io_real_devices_never();
    // The program starting meanwhile in this folder must not take the tool's temporary files for
    // a dead run's.
    (void)folder_lock_take();
    return tool_main(argc, argv);
}
