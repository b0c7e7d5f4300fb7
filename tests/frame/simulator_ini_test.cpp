#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "config/ini.h"
#include "config/settings.h"
#include "frame/startup.h"
#include "tulm/sim.h"
#include "sim/sim_model.h"

// [SIMULATOR] lines of kedro.ini reach the simulated device; the other sections still work and
// the simulator's keys do not leak into them.
TEST(SimulatorIni, SectionReachesTheSimulatedDevice) {
    ini_reset_for_test();
    sim_reset_for_test();
    settings_defaults();
    frame_register_ini_sections();
    frame_register_ini_sections();   // a second registration must not add a second section

    char path[] = "/tmp/kedro_simini_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs("[SIMULATOR]\nseed = 77\neeg_uv = 3.5\nsweeps = 5\n"
               "[ABR]\nsweeps = 9\n[SIMULATOR]\nthreshold = 25\n", f);
    std::fclose(f);
    ASSERT_EQ(read_ini_file(path, g_settings), 0);
    std::remove(path);

    SimConfig c;
    sim_get_config(&c);
    EXPECT_EQ(c.seed, 77u);
    EXPECT_DOUBLE_EQ(c.eeg_uv, 3.5);
    EXPECT_DOUBLE_EQ(c.threshold_nhl, 25.0);
    EXPECT_EQ(g_settings.sweeps, 9);   // the [SIMULATOR] "sweeps" line is not an [ABR] key
    sim_reset_for_test();
    ini_reset_for_test();
}
