// End-to-end: the check fit of the Cavity test (-c) on the simulated devices. On the coupler the
// script continues with Enter and the program writes the dated CAL file; on the subject key "6"
// asks for 60 dB nHL, which the result line must read back.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/token_file.h"
#include "kedro_run.h"

namespace {

namespace fs = std::filesystem;

// examples/demo.ini with the device named and the simulator running as fast as it is polled.
void write_ini(const fs::path& dir, const char* device) {
    std::ifstream in(fs::path(KEDRO_SOURCE_DIR) / "examples" / "demo.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string ini = ss.str();
    const std::string from = "DSP_code = Simulated subject";
    const size_t at = ini.find(from);
    if (at != std::string::npos) ini.replace(at, from.size(), std::string("DSP_code = ") + device);
    const std::string fast = "fast = 0";
    const size_t f = ini.find(fast);
    if (f != std::string::npos) ini.replace(f, fast.size(), "fast = 1");
    std::ofstream(dir / "kedro.ini") << ini;
}

// The dBnHL figure of the last result line drawn ("pk = 60.0 dBnHL = 95.0 dBpSPL = ..."), or
// -1000.
double last_dbnhl(const KedroRun& r) {
    double v = -1000.0;
    for (const LoggedText& t : r.texts)
        if (t.text.rfind("pk =", 0) == 0 && t.text.find(" dBnHL =") != std::string::npos)
            v = std::atof(t.text.c_str() + 4);
    return v;
}

}  // namespace

TEST(CheckFitE2E, CavityTestOnTheCouplerWritesTheDatedCalFile) {
    const fs::path dir = e2e_dir();
    write_ini(dir, "Simulated coupler");
    const KedroRun r = run_kedro(dir, "until dBnHL =\nwait 300\nkey Enter\nwait 1500\nquit\n",
                                 {"-i", "kedro.ini", "-c"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> cals;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 12 && name.substr(5, 1) == "A" && name.substr(8) == ".CAL") cals.push_back(name);
    }
    ASSERT_EQ(cals.size(), 1u) << r.err;
    EXPECT_EQ(cals[0].substr(6, 2), "00");
    EXPECT_EQ(fs::status(dir / cals[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    TokenFile* tf = tf_open_abr((dir / cals[0]).c_str(), false);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->params.nrec, 1);
    EXPECT_EQ(tf->params.npts, 1024);
    EXPECT_EQ(tf->header.rate_exp, 1);
    EXPECT_EQ(tf->header.rate_mant, 3200);
    EXPECT_STREQ(tf->params.patient.last_name, "Calibration");
    EXPECT_STREQ(tf->params.patient.first_name, "Daily");
    std::vector<int16_t> rec(1024);
    ASSERT_GT(tf_get_record(tf, rec.data(), rec.size(), 1), 0);
    const TfDescriptor& d = tf->desc;
    EXPECT_EQ(d.sweeps, 20);
    EXPECT_GT(d.float_peak, 1000);                    // the coupler's response, not silence
    EXPECT_GT(d.sample_peak, 0);
    EXPECT_NEAR(d.scale, double(d.float_peak) / (d.sample_peak * 20.0 * 9400.0 * 5.0), 1e-9);
    EXPECT_EQ(d.mp_sensitivity, 5.0f);
    EXPECT_EQ(d.ad_sensitivity, 9400.0f);
    EXPECT_EQ(d.offset, 0.0f);
    tf_close(tf);
}

TEST(CheckFitE2E, KeySixOnTheSubjectReadsSixtyDbNhl) {
    const fs::path dir = e2e_dir();
    write_ini(dir, "Simulated subject");
    const KedroRun r = run_kedro(dir,
                                 "until dBnHL =\nkey 6\nwait 1500\nuntil Atten= 19 dB\nwait 1500\n"
                                 "key Esc\nwait 1000\nquit\n",
                                 {"-i", "kedro.ini", "-c"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double nhl = last_dbnhl(r);
    std::printf("dBnHL after key 6: %.1f\n", nhl);
    EXPECT_NEAR(nhl, 60.0, 1.0);
    // Esc leaves the check fit: no calibration file.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".CAL");
}
