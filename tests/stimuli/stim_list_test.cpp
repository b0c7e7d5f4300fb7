// Stimulus list files: entry lines of the three list types and their lengths, directives, the
// pairs an entry runs, and the parameters an entry puts in force.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "stimuli/stim_fixture.h"
#include "stimuli/stim_list.h"
#include "support/temp_dir.h"

namespace {

StimList parse(const std::string& text) {
    StimList l;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        list_parse_line(line.c_str(), &l);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return l;
}

TEST(StimList, ToneBurstWithContinuousMaskerIsOneEntry) {
    const StimList l = parse("; Stimulus_Type = 1\n1000 60 5 1000 40 2000\n");
    ASSERT_EQ(l.entries.size(), 1u);
    const ListEntry& e = l.entries[0];
    EXPECT_EQ(l.type, 1);
    EXPECT_FLOAT_EQ(e.frequency[0], 1000.0f);
    EXPECT_FLOAT_EQ(e.level[0], 60.0f);
    EXPECT_FLOAT_EQ(e.duration[0], 5.0f);
    EXPECT_FLOAT_EQ(e.frequency[1], 1000.0f);
    EXPECT_FLOAT_EQ(e.level[1], 40.0f);
    EXPECT_FLOAT_EQ(e.duration[1], 0.0f);
    EXPECT_FLOAT_EQ(e.onset_a, 0.0f);
    EXPECT_EQ(e.sweeps, 2000);
    EXPECT_EQ(e.param_number, 1);
    int16_t codes[2];
    ASSERT_TRUE(list_type_codes(l.type, codes));
    EXPECT_EQ(codes[0], STIM_TONE_BURST);
    EXPECT_EQ(codes[1], STIM_CONT_TONE);
}

TEST(StimList, ClickLinesAndTheShortLineSkipped) {
    const StimList l = parse("50 0.1 1000\n5 0 1\n40 0.1 1001\r\n");
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.type, 0);
    EXPECT_FLOAT_EQ(l.entries[0].level[0], 50.0f);
    EXPECT_FLOAT_EQ(l.entries[0].duration[0], 0.1f);
    EXPECT_EQ(l.entries[0].sweeps, 1000);
    EXPECT_FLOAT_EQ(l.entries[0].frequency[0], 0.0f);
    EXPECT_FLOAT_EQ(l.entries[0].level[1], 0.0f);
    // The CR of a line made on Windows is stripped; numbering follows the entries kept.
    EXPECT_EQ(l.entries[1].sweeps, 1001);
    EXPECT_EQ(l.entries[1].param_number, 2);
}

TEST(StimList, MinimumLengthsByType) {
    struct Case {
        const char* text;
        size_t entries;
    } cases[] = {
        {"1 1 1 1\n", 1u},                                   // 7 characters: a type-0 entry
        {"1 1 11\n", 0u},                                    // 6
        {"; Stimulus_Type = 1\n1 1 1 1 1 11\n", 0u},         // 12 of 13
        {"; Stimulus_Type = 1\n1 1 1 1 1 111\n", 1u},        // 13
        {"; Stimulus_Type = 2\n1 1 1 1 1 1 1111\n", 0u},     // 16 of 17
        {"; Stimulus_Type = 2\n1 1 1 1 1 1 11111\n", 1u},    // 17
        {"; Stimulus_Type = 3\n80 0.1 1000\n", 0u},          // no such type: skipped
        {"80 0.1 1000      \t\n", 1u},
        {"        \n", 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text).entries.size(), c.entries) << c.text;
}

TEST(StimList, RampedMaskerEntryAndDirectives) {
    const StimList l = parse(
        "; repeat = 3\n"
        ";Stimulus_Type=2\n"
        "; MASKER_RAMP = 2.5\n"
        "; Window_Type = 1\n"
        "; Signal_Phase = 90\n"
        "; Sweeps_per_Set = 16\n"
        "; Size = 512\n"
        "; Items = 7\n"
        "2000 70 4 1.5 1000 50 8 500\n");
    ASSERT_EQ(l.entries.size(), 1u);
    const ListEntry& e = l.entries[0];
    EXPECT_FLOAT_EQ(e.frequency[0], 2000.0f);
    EXPECT_FLOAT_EQ(e.level[0], 70.0f);
    EXPECT_FLOAT_EQ(e.duration[0], 4.0f);
    EXPECT_FLOAT_EQ(e.onset_a, 1.5f);
    EXPECT_FLOAT_EQ(e.frequency[1], 1000.0f);
    EXPECT_FLOAT_EQ(e.level[1], 50.0f);
    EXPECT_FLOAT_EQ(e.duration[1], 8.0f);
    EXPECT_EQ(e.sweeps, 500);
    EXPECT_EQ(l.repeat, 3);
    EXPECT_FLOAT_EQ(l.masker_ramp, 2.5f);
    EXPECT_EQ(l.window_a, 1);
    EXPECT_TRUE(l.phase_set);
    EXPECT_FLOAT_EQ(l.phase_a, 90.0f);
    // Sweeps_per_Set leaves the points per sweep to Size.
    EXPECT_EQ(l.sweeps_per_set, 16);
    EXPECT_EQ(l.size, 512);
    EXPECT_EQ(parse("; Sweeps_per_Set = 16\n").size, 0);
    EXPECT_EQ(l.items, 7);
}

TEST(StimList, FileReadCountsTheEntriesAndMissingFileFails) {
    const TempDir dir(false);                          // its own: other test processes run beside it
    const std::string path = dir.path() + "/stim_list_test.lst";
    {
        std::ofstream f(path);
        f << "; Items = 9\n80 0.1 1000\n" << std::string(500, '7') << "\n70 0.1 1000\n";
    }
    StimList l;
    ASSERT_EQ(list_parse_file(path.c_str(), &l), 0);
    // The 500-character line is read as its first 400: one more entry, not two.
    EXPECT_EQ(l.items, 3);
    EXPECT_EQ(l.entries.size(), 3u);
    EXPECT_FLOAT_EQ(l.entries[2].level[0], 70.0f);
    std::remove(path.c_str());
    EXPECT_EQ(list_parse_file(path.c_str(), &l), -1);
}

TEST(StimList, SetPairsRoundUp) {
    struct Case {
        int sweeps, per_set, pairs;
    } cases[] = {{1000, 20, 25}, {1001, 20, 26}, {40, 20, 1}, {1, 20, 1}, {0, 20, 0}, {1000, 0, 0},
                 // A fuzzer's finding: twice the sweeps per set overflowed an int.
                 {100, 2147483647, 1}, {2147483647, 2147483647, 1}, {2147483647, 1, 1073741824}};
    for (const Case& c : cases) EXPECT_EQ(list_set_pairs(c.sweeps, c.per_set), c.pairs) << c.sweeps << " " << c.per_set;
}

TEST(StimList, EntryParametersWholeCyclesAndMaskerRamp) {
    StimList l = parse("; Stimulus_Type = 2\n; Masker_Ramp = 3\n1010 60 5 2 2013 40 9 1000\n");
    ASSERT_EQ(l.entries.size(), 1u);
    StimulusParams p{};
    p.window[0] = 0;
    p.phase[0] = 45.0f;
    p.attenuation[0] = 33.0f;
    const SweepGeometry g{1024, 32000, 20, 2};
    list_entry_params(l.entries[0], l, g, &p);
    EXPECT_FLOAT_EQ(p.frequency[0], 1000.0f);          // 32 cycles in 1024 points at 32 kHz
    EXPECT_FLOAT_EQ(p.frequency[1], 2000.0f);          // 64 cycles
    EXPECT_FLOAT_EQ(p.level[0], 60.0f);
    EXPECT_FLOAT_EQ(p.level[1], 40.0f);
    EXPECT_FLOAT_EQ(p.duration[0], 5.0f);
    EXPECT_FLOAT_EQ(p.duration[1], 9.0f);
    EXPECT_FLOAT_EQ(p.start[0], 2.0f);
    EXPECT_FLOAT_EQ(p.ramp[1], 3.0f);
    EXPECT_EQ(p.window[0], 0);                         // no Window_Type: left alone
    EXPECT_FLOAT_EQ(p.phase[0], 45.0f);
    EXPECT_FLOAT_EQ(p.attenuation[0], 33.0f);
}

class StimListApply : public StimTest {};

TEST_F(StimListApply, LevelsBecomeTheTestAttenuations) {
    g_settings.MAX_level = 78.7f;
    g_settings.calibration_type.index = 0;
    StimList l = parse("; Stimulus_Type = 1\n1000 60 5 1000 40 2000\n");
    g_stim.p.type[0] = STIM_TONE_BURST;
    g_stim.p.type[1] = STIM_CONT_TONE;
    const SweepGeometry g{1024, 32000, 20, 2};
    list_apply(l.entries[0], l, g);
    EXPECT_NEAR(g_stim.p.attenuation[0], 18.7f, 1e-4);
    EXPECT_NEAR(g_stim.p.attenuation[1], 38.7f, 1e-4);
    EXPECT_NEAR(g_stim.test_atten_db[0], 18.7f, 1e-4);
    EXPECT_NEAR(g_stim.test_atten_db[1], 38.7f, 1e-4);
    EXPECT_FLOAT_EQ(g_stim.check_level_db, 60.0f);
}

}  // namespace

namespace {

// A fuzzer's finding: numbers far outside the fields' ranges were converted with an overflow
// (undefined behaviour). They are held at the ends of the ranges now.
TEST(StimList, NumbersOutsideTheirFieldsAreHeldAtTheRangeEnds) {
    StimList l;
    // The input the fuzzer found, line by line.
    for (const char* line : {"= 0", "; Window_Type 8888888888888888888888*per_Set1", "000 40 2000",
                             "2000 30 4 20000", "2000 302000"})
        list_parse_line(line, &l);
    EXPECT_EQ(l.window_a, 0);
    StimList big;
    for (const char* line : {"; Items = 1e30", "; Sweeps_per_Set = 1e30", "; Masker_Ramp = 1e300",
                             "; Signal_Phase = -1e300", "; Stimulus_Type = 1"})
        list_parse_line(line, &big);
    EXPECT_EQ(big.items, 2147483647);
    EXPECT_EQ(big.sweeps_per_set, 2147483647);
    EXPECT_FLOAT_EQ(big.masker_ramp, 3.0e38f);
    EXPECT_FLOAT_EQ(big.phase_a, -3.0e38f);
    list_parse_line("1e300 60 5 1000 40 1e300", &big);
    ASSERT_EQ(big.entries.size(), 1u);
    EXPECT_FLOAT_EQ(big.entries[0].frequency[0], 3.0e38f);
    EXPECT_EQ(big.entries[0].sweeps, 32767);
    // The second finding: such a list's sweeps per set and an entry's sweeps give the set pairs.
    StimList huge;
    for (const char* line : {"; Stimulus_Type = 0", "; Sweeps_per_Set = 7777777777100 40 2005", "60 0.1 3000"})
        list_parse_line(line, &huge);
    ASSERT_EQ(huge.entries.size(), 1u);
    EXPECT_EQ(huge.sweeps_per_set, 2147483647);
    EXPECT_EQ(list_set_pairs(huge.entries[0].sweeps, huge.sweeps_per_set), 1);
    StimList type;
    list_parse_line("; Stimulus_Type = -1e40", &type);
    EXPECT_EQ(type.type, -2147483647);
    list_parse_line("80 0.1 2000", &type);
    EXPECT_TRUE(type.entries.empty());            // no list type: no entry
}

}  // namespace
