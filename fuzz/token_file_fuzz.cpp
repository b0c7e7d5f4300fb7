// fuzz/token_file_fuzz.cpp -- token files (ABR results and CAL files): tf_open and tf_open_abr
// on the input, then every descriptor and record of an opened file read back.
#include <cstring>
#include <vector>

#include "calib/cal_file.h"
#include "config/notify.h"
#include "config/settings.h"
#include "files/token_file.h"
#include "fuzz/fuzz_input.h"

namespace {

void quiet(const Notice&) {}

// Version, run-summary layout and the descriptor form of older files, as the seeds set them.
constexpr int kHVersion = 8;
constexpr int kHLayout = 2;

// An ABR file of `nrec` records of `npts` samples with every record written.
void write_abr(const std::string& path, int nrec, int npts) {
    TokenFile* tf = tf_create(path.c_str());
    if (!tf) std::exit(1);
    std::strcpy(tf->header.type, "ABR");
    tf->header.rate_exp = 1;
    tf->header.rate_mant = 3200;
    tf->params.nrec = static_cast<int16_t>(nrec);
    tf->params.npts = static_cast<int16_t>(npts);
    if (tinit(tf) != 0) std::exit(1);
    std::vector<float> x(static_cast<size_t>(npts));
    TfRecordInfo info{};
    info.sweeps = 64;
    info.label = "click";
    info.comment = "seed";
    info.window_end = npts;
    info.threshold = 1000;
    info.ad_sensitivity = 1e6f;
    info.ad_sign = 1;
    info.mp_sensitivity = 0.05f;
    for (int r = 1; r <= nrec; ++r) {
        for (int i = 0; i < npts; ++i) x[static_cast<size_t>(i)] = static_cast<float>((i * r) % 97 - 48);
        if (tf_store_waveform(tf, x.data(), r, info) < 0) std::exit(1);
    }
    tf_close(tf);
}

void make_seeds(const std::string& dir) {
    notify_set_sink(quiet);
    settings_defaults();
    write_abr(dir + "/abr_2x256.abr", 2, 256);
    write_abr(dir + "/abr_3x300.abr", 3, 300);
    write_abr(dir + "/abr_empty.abr", 0, 256);
    // Older versions: the same file marked 100 (the oldest rules), 117 and 123 with the old
    // run-summary layout.
    std::vector<uint8_t> b = fuzz::load(dir + "/abr_2x256.abr");
    for (int version : {100, 117, 123}) {
        std::vector<uint8_t> old = b;
        fuzz::put16(old, kHVersion, version);
        fuzz::put16(old, kHLayout, 0);
        fuzz::write_seed(dir, "abr_v" + std::to_string(version) + ".abr", old);
    }
    // A CAL file of two records, as the calibration writes it.
    std::vector<float> w1(256), w2(256);
    for (int i = 0; i < 256; ++i) {
        w1[static_cast<size_t>(i)] = static_cast<float>(i % 31);
        w2[static_cast<size_t>(i)] = static_cast<float>(-(i % 17));
    }
    const float* waves[2] = {w1.data(), w2.data()};
    CalWriteInfo info{32000, 256, 100, "*chirp*"};
    std::string cal = dir + "/two.cal";
    if (cal_write_file(cal.c_str(), waves, 2, info, true) != 0) std::exit(1);
}

// Reads every descriptor and record of an opened file.
void read_all(TokenFile* tf) {
    static int16_t buffer[kTfMaxSamples];
    int nrec = tf->params.nrec;
    for (int r = 0; r <= nrec + 1; ++r) {
        TfDescriptor d;
        tf_read_descriptor(tf, r, &d);
        tf_get_record(tf, buffer, kTfMaxSamples, r);
    }
    tf_sweeps_per_set(tf);
    tf_sampling_rate(tf->header);
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    notify_set_sink(quiet);
    const char* path = fuzz::input_file(data, size);
    TfOpenResult why;
    if (TokenFile* tf = tf_open(path, TF_READ_ONLY, &why)) {
        read_all(tf);
        tf_close(tf);
    }
    if (TokenFile* tf = tf_open_abr(path, true)) {
        read_all(tf);
        tf_close(tf);
    }
    return 0;
}
