// tests/stimuli/stim_fixture.h -- what the stimulus tests share: a clean settings store and
// stimulus module on the in-memory screen (decide and the retype prompt read scripted keys), the
// play-back run mode so that nothing reaches the adapter unless a test asks for it, and small
// helpers to write stimulus files.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "screen/ui_fixture.h"
#include "stimuli/stim_file.h"
#include "stimuli/synthesis.h"

// A stimulus file's bytes: header words as given (others 0), then the samples.
struct StimFileContents {
    int16_t blocks = 4;                  // word 5
    int16_t exponent = 3;                // word 60
    int16_t mantissa = 32;               // word 61
    int16_t signature = -32000;          // word 62
    std::vector<int16_t> samples;        // written as they are, however many
};

inline std::string stim_file_bytes(const StimFileContents& s) {
    std::string b(512, '\0');
    auto put = [&b](size_t at, int16_t v) {
        b[at] = static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
        b[at + 1] = static_cast<char>(static_cast<uint16_t>(v) >> 8);
    };
    put(2 * 5, s.blocks);
    put(2 * 60, s.exponent);
    put(2 * 61, s.mantissa);
    put(2 * 62, s.signature);
    for (int16_t v : s.samples) {
        b.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xFF));
        b.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
    }
    return b;
}

// n distinct, sign-alternating samples: a shifted or truncated copy can never match by accident.
inline std::vector<int16_t> pattern(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[(size_t)i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (1 + i * 7 % 30000));
    return v;
}

class StimTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        settings_defaults();
        g_settings.Run_mode.index = 2;   // play-back: stim_load keeps away from the adapter
        stim_reset_for_test();
    }
    void TearDown() override {
        stim_reset_for_test();
        settings_defaults();
        UiTest::TearDown();
    }

    // The test's geometry: what the synthesis calls of a case are given.
    SweepGeometry geo{1024, 32000, 20, 2};

    std::vector<int16_t> buffer(int n = -1) const {
        if (n < 0) n = geo.points;
        return std::vector<int16_t>(stim_buffer(), stim_buffer() + n);
    }
    std::vector<int16_t> reference(int n = -1) const {
        if (n < 0) n = geo.points;
        return std::vector<int16_t>(stim_reference(), stim_reference() + n);
    }
    static int peak_of(const std::vector<int16_t>& v) {
        int m = 0;
        for (int16_t s : v) m = std::max(m, std::abs(static_cast<int>(s)));
        return m;
    }
    static int nonzero_count(const std::vector<int16_t>& v) {
        int c = 0;
        for (int16_t s : v) c += s != 0;
        return c;
    }
};
