// tests/review/review_fixture.h -- ABR and BIN files for the review tests, written with the
// program's own token and BIN writers, and a screen on the in-memory event source with the
// working stores allocated.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../screen/ui_fixture.h"
#include "acquisition/buffers.h"
#include "config/notify.h"
#include "config/settings.h"
#include "files/token_file.h"
#include "review/recording.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "support/temp_dir.h"

namespace review_test {

// What an ABR test file holds.
struct AbrSpec {
    int32_t rate_hz = 32000;
    int points = 256;
    int sweeps = 20;                       // sweeps per set (record 1's count)
    int pairs = 10;                        // set pairs averaged
    int records = 10;                      // room in the file
    int channels = 3;
    float ad_sensitivity = 13107.0f;       // record 1's input scale (0: an older file)
    float mp_sensitivity = 0.05f;
    int16_t event_mask = (1 << 1) | (1 << 7);
    int32_t max_sweeps_ms = 42000;         // event 1's time
    std::vector<float> wave[4];            // A1 A2 B1 B2 (points each); empty: a ramp per trace
    std::vector<float> probe;              // record 1; empty: a small sine
    std::vector<int16_t> history;          // record 6; empty: zeros
    const char* last_name = "Doe";
    const char* first_name = "Jane";
    int16_t marks[kTfMarks] = {};
};

inline std::vector<float> ramp(int n, float scale, float offset) {
    std::vector<float> v((size_t)n);
    for (int i = 0; i < n; i++) v[(size_t)i] = offset + scale * i;
    return v;
}

// Writes an ABR file as the test does: header, parameter block, records 1 to 6.
inline void write_abr(const std::string& path, AbrSpec a) {
    TokenFile* tf = tf_create(path.c_str());
    ASSERT_NE(tf, nullptr);
    std::strcpy(tf->header.type, "ABR");
    tf->header.rate_exp = 1;
    tf->header.rate_mant = int16_t(a.rate_hz / 10);
    tf->header.end_pairs = int16_t(a.pairs);
    tf->header.channels = int16_t(a.channels);
    tf->header.pqm = 0;
    tf->header.aqm = 2;
    tf->header.averages_kept = 1;
    tf->header.summary.event_mask = a.event_mask;
    tf->header.summary.events[1].time_ms = a.max_sweeps_ms;
    tf->header.summary.vr1 = 3.1f;
    tf->header.summary.vr2 = 8.0f;
    tf->header.summary.repr1 = 0.6f;
    tf->header.summary.repr2 = 0.9f;
    tf->header.summary.check_level = 60;
    std::memcpy(tf->header.summary.marks, a.marks, sizeof a.marks);
    tf->params.nrec = int16_t(a.records);
    tf->params.npts = int16_t(a.points);
    std::snprintf(tf->params.patient.last_name, sizeof tf->params.patient.last_name, "%s", a.last_name);
    std::snprintf(tf->params.patient.first_name, sizeof tf->params.patient.first_name, "%s", a.first_name);
    tf->params.patient.ear = 'R';
    std::strcpy(tf->params.patient.id, "ID42");
    std::strcpy(tf->params.date, "16-Dec-26");
    std::strcpy(tf->params.sweep_summary, "400/420 95%");
    std::strcpy(tf->params.sweeps_text, "20 swp/set");
    tf->params.duration_s = 77;
    tf->params.limit = 20.0f;
    ASSERT_EQ(tinit(tf), 0);
    TfRecordInfo info{};
    info.sweeps = a.sweeps;
    info.label = "click.stm";
    info.ad_sensitivity = a.ad_sensitivity;
    info.ad_sign = 1;
    info.mp_sensitivity = a.mp_sensitivity;
    if (a.probe.empty()) {
        a.probe.resize((size_t)a.points);
        for (int i = 0; i < a.points; i++) a.probe[(size_t)i] = float(1000 * ((i % 16) - 8));
    }
    ASSERT_GT(tf_store_waveform(tf, a.probe.data(), 1, info), 0);
    info.sweeps = a.pairs;
    for (int t = 0; t < 4; t++) {
        if (a.wave[t].empty()) a.wave[t] = ramp(a.points, float(t + 1), float(100 * t));
        if (2 + t > a.records) break;
        ASSERT_GT(tf_store_waveform(tf, a.wave[t].data(), 2 + t, info), 0);
    }
    if (a.records >= 6) {
        if (a.history.empty()) a.history.assign((size_t)tf_blocks_per_record(a.points) * 256, 0);
        a.history.resize((size_t)tf_blocks_per_record(a.points) * 256);
        ASSERT_GT(tf_put_record(tf, a.history.data(), 6), 0);
    }
    ASSERT_EQ(tf_write_header(tf), 0);
    ASSERT_EQ(tf_write_params(tf), 0);
    ASSERT_EQ(tf_close(tf), 0);
}

inline std::vector<std::string>& notices() {
    static std::vector<std::string> lines;
    return lines;
}
inline void record_notice(const Notice& n) {
    std::string all;
    for (int i = 0; i < n.count; i++) all += std::string(n.lines[i]) + "|";
    notices().push_back(all);
}

// A 640 x 480 screen with the panels laid out, the working stores, and a clean review.
class ReviewScreenTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_EQ(buffers_alloc([](size_t n) { return std::calloc(1, n); }), 0);
        settings_defaults();
        layout_panels(640, 480);
        plot_reset_for_test();
        review_reset_for_test();
        notices().clear();
        notify_set_sink(record_notice);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        review_reset_for_test();
        UiTest::TearDown();
    }
    TempDir dir_;
};

}  // namespace review_test
