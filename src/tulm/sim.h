// tulm/sim.h -- the simulated-subject backend: two devices, "Simulated subject" and "Simulated
// coupler", always listed after the real ones and never chosen automatically. The backend keeps
// its own copy of the SimConfig (the caller's record is not kept) and one model per device.
#pragma once
#include <cstdint>
#include "sim/sim_model.h"

// The constants the next open of a simulated device takes. A model already running with the
// same constants carries on (so a transfer re-opened for every set keeps fresh EEG); changed
// constants restart it from the seed at its next open. Without a call the defaults hold.
void sim_set_config(const SimConfig* c);

// Makes both models start again from the seed at their next open (for example at the start of a
// test, so that a test repeated with the same settings records the same samples).
void sim_restart();

// The constants in force for the next open.
void sim_get_config(SimConfig* c);

// 1 when the library device number is one of the simulated devices (for the window title and
// the About box), else 0.
int sim_owns_device(int dev);

// Presentations found by the simulated device since its model started
// (-1 for a device that is not simulated or has not been opened).
int64_t sim_presentations(int dev);

// The simulated device goes away like an unplugged card: a running transfer reports it lost
// (io_poll gives -IO_ERR_POLL_LOST) and a new prepare is refused, until the next open plugs it
// back in. May be called from any thread (an end-to-end test pulls the plug while the program
// runs on its main thread).
void sim_unplug_for_test(int dev);

// Registers the INI file's [SIMULATOR] section: its lines go straight into the constants of the
// next open (sim_config_set); a key that is not the simulator's is left to the INI reader's
// report. A second call adds nothing.
void sim_register_ini_section();

// Drops both models and restores the default constants.
void sim_reset_for_test();
