// BIN files: the layout byte by byte, the list run's writer and the reader for review.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "calib/calib_support.h"

using namespace calib_support;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector rather
// than an error, so later index checks are what fail.
std::vector<uint8_t> bytes_of(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Assembles four bytes low byte first, independent of host order. The top byte is widened to
// uint32_t before the 24-bit shift because a promoted int shifted that far overflows for bytes of
// 0x80 and up. Example: bytes 4A 40 00 00 give 0x404A = 16458.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
// Two bytes low first; the int sum cannot overflow, and the cast keeps the 16-bit value.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Four waveforms whose values name entry, waveform and point, so any misplaced block shows.
struct EntryData {
    // One vector per waveform, each n points long.
    std::vector<float> w[4];
    EntryData(int entry, int n) {
        for (int k = 0; k < 4; k++) {
            w[k].resize(size_t(n));
            // Value = (entry * 100000 + waveform * 10000 + point) / 2. For example, entry 0,
            // waveform 2, point 5 gives 10002.5. Points stay below 10000 for every size used, so
            // no two cells share a value. The halving adds a fractional part that a lossy float
            // round trip would lose.
            for (int i = 0; i < n; i++) w[k][size_t(i)] = float(entry * 100000 + k * 10000 + i) * 0.5f;
        }
    }
};

// Every field is derived from `number`, so a decoded head shows which entry it came from.
// param_number equals number, and mark i is number * 100 + i, so entry 3's mark 13 reads 313.
BinEntry entry_head(int number) {
    BinEntry e{};
    e.frequency[0] = 1000.0f * number;
    e.frequency[1] = 500.0f;
    e.level[0] = 60.0f;
    e.level[1] = 40.0f;
    e.duration[0] = 2.5f;
    e.duration[1] = 20.0f;
    e.onset_a = 1.25f;
    e.sweeps_wanted = 400;
    e.param_number = int16_t(number);
    e.sweeps_averaged = 380.0f;
    for (int i = 0; i < kBinMarks; i++) e.marks[i] = int16_t(number * 100 + i);
    return e;
}

// A list run of `appended` entries of N points out of a list of `listed`.
void write_run(int n, int listed, int appended) {
    // The list length `listed` goes into the header, while the entry count comes from the appends
    // that follow.
    BinHeader h = bin_header_for_run(32000, n, 1, int16_t(listed), "tones.lst");
    // ASSERT_ in a helper returns only from write_run, so a failed open lets the calling test
    // carry on and fail at its own checks.
    ASSERT_EQ(bin_open(h), 0);
    for (int k = 0; k < appended; k++) {
        EntryData d(k, n);
        ASSERT_EQ(bin_append(entry_head(k + 1), d.w[0].data(), d.w[1].data(), d.w[2].data(),
                             d.w[3].data()), 0);
    }
    // The header given to bin_close is a copy edited after bin_open.
    // EntriesCompletedCountsTheEntriesAppended shows that its completed field is not trusted.
    std::snprintf(h.date, sizeof h.date, "05-Jan-11");
    ASSERT_EQ(bin_close(h), 0);
}

}  // namespace

// Entry size is 16 N + 74: four 4-byte samples per point plus a 74-byte head. Entry k starts at
// 638 + k * size. For example, N = 1024 gives 16458, and entry 2 starts at 638 + 32916 = 33554.
TEST(BinLayout, EntrySizesAndOffsets) {
    struct Case { int n; int32_t size; int k; int64_t offset; } cases[] = {
        {1024, 16458, 2, 33554},        // 638 + 2 * 16458
        {1024, 16458, 0, 638},
        {1, 90, 3, 638 + 270},
        {8192, 131146, 1, 638 + 131146},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bin_entry_size(c.n), c.size) << c.n;
        EXPECT_EQ(bin_entry_offset(c.k, c.n), c.offset) << c.n << " entry " << c.k;
    }
}

TEST(BinLayout, HeaderFieldsSitWhereTheTableSaysLittleEndian) {
    settings_defaults();
    BinHeader h = bin_header_for_run(32000, 1024, 2, 10, "list.lst");
    h.completed = 3;
    h.duration_s = 0x0102;
    h.amp_gain = 150.0f;
    std::snprintf(h.date, sizeof h.date, "05-Jan-11");
    std::snprintf(h.patient.last_name, sizeof h.patient.last_name, "Calibration");
    h.patient.ear = 'R';
    h.mp_sensitivity = 5.0f;
    h.ad_sensitivity = 9400.0f;
    // i * 7 wraps to a byte, so the last summary byte is uint8_t(2625) and every position is told
    // apart from its neighbours.
    for (int i = 0; i < kBinSummaryBytes; i++) h.summary[i] = uint8_t(i * 7);
    // A buffer the length of one header, which bin_header_encode fills in place.
    std::vector<uint8_t> b(kBinHeaderBytes);
    bin_header_encode(h, b.data());

    // An eight-byte program name field, NUL padded.
    EXPECT_EQ(std::memcmp(b.data(), "KEDRO\0\0\0", 8), 0);
    // The entry head size sits at byte 8 as 16 bits. The 32-bit entry size follows at byte 10.
    EXPECT_EQ(u16_at(b, 8), 74);
    EXPECT_EQ(u32_at(b, 10), 16458u);
    EXPECT_EQ(b[10], 0x4A);                     // low byte first whatever the host
    // The rate is at 16 and the points at 20. The third argument of bin_header_for_run appears at
    // both 24 and 30, and the list length is at 32.
    EXPECT_EQ(u32_at(b, 16), 32000u);
    EXPECT_EQ(u32_at(b, 20), 1024u);
    EXPECT_EQ(u16_at(b, 24), 2);
    EXPECT_EQ(u16_at(b, 30), 2);
    EXPECT_EQ(u16_at(b, 32), 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[36]), "list.lst");
    // The completed count at byte 78 is a 16-bit value.
    EXPECT_EQ(u16_at(b, 78), 3);
    float gain;
    // A float is checked through its little-endian bit pattern, copied with memcpy into a float.
    uint32_t g = u32_at(b, 80);
    std::memcpy(&gain, &g, 4);
    EXPECT_EQ(gain, 150.0f);
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[84]), "05-Jan-11");
    // duration_s 0x0102 is stored low byte first at 100.
    EXPECT_EQ(b[100], 0x02);
    EXPECT_EQ(b[101], 0x01);
    EXPECT_EQ(u16_at(b, 102), 132);
    EXPECT_EQ(u16_at(b, 104), 20);
    // The patient record starts at byte 106. Its last name is at offset 82 and the ear at offset
    // 107.
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[106 + 82]), "Calibration");
    EXPECT_EQ(b[106 + 107], 'R');
    float mp;
    uint32_t m = u32_at(b, 238);
    std::memcpy(&mp, &m, 4);
    EXPECT_EQ(mp, 5.0f);
    // The summary spans bytes 262 to 637, which are the last of the 638-byte header. Its first,
    // second and last bytes are i * 7 for i = 0, 1 and 375.
    EXPECT_EQ(b[262], 0);
    EXPECT_EQ(b[263], 7);
    EXPECT_EQ(b[637], uint8_t(375 * 7));

    // A decode of the same bytes must give back the fields that were set.
    BinHeader back;
    ASSERT_EQ(bin_header_decode(b.data(), &back), 0);
    EXPECT_EQ(back.points, 1024);
    EXPECT_EQ(back.completed, 3);
    EXPECT_EQ(back.list_entries, 10);
    EXPECT_STREQ(back.patient.last_name, "Calibration");
    EXPECT_EQ(back.ad_sensitivity, 9400.0f);
    EXPECT_EQ(std::memcmp(back.summary, h.summary, kBinSummaryBytes), 0);
}

TEST(BinLayout, HeadersThatCannotBeRightAreRefused) {
    // Each case overwrites one field of an otherwise valid header; decode must refuse it with -1.
    // 8193 is one past the largest size accepted in EntrySizesAndOffsets, and 16457 is one short
    // of 16 * 1024 + 74.
    struct Case { const char* what; size_t at; int bytes; int32_t value; } cases[] = {
        {"program name", 0, 1, 'X'},
        {"entry header size", 8, 2, 72},
        {"no points", 20, 4, 0},
        {"more points than a sweep holds", 20, 4, 8193},
        {"entry size not 16 N + 74", 10, 4, 16457},
        {"negative entry count", 78, 2, -1},
    };
    BinHeader h = bin_header_for_run(32000, 1024, 0, 4, "x");
    for (const Case& c : cases) {
        std::vector<uint8_t> b(kBinHeaderBytes);
        // The header is re-encoded for every case, so only one field is ever wrong at a time.
        bin_header_encode(h, b.data());
        // The value is written low byte first, so -1 in a 2-byte field becomes FF FF, which reads
        // back as a negative count.
        for (int i = 0; i < c.bytes; i++) b[c.at + size_t(i)] = uint8_t(uint32_t(c.value) >> (8 * i));
        BinHeader back;
        EXPECT_EQ(bin_header_decode(b.data(), &back), -1) << c.what;
    }
}

TEST(BinLayout, EntryHeadBytes) {
    // Prefilled with 0xEE so any byte the encoder skips stays visible. The loop at 163 shows that
    // bytes 32 to 41 are written as zeros.
    std::vector<uint8_t> b(kBinEntryHeaderBytes, 0xEE);
    bin_entry_encode(entry_head(3), b.data());
    EXPECT_EQ(u16_at(b, 28), 400);
    EXPECT_EQ(u16_at(b, 30), 3);
    for (int i = 32; i < 42; i++) EXPECT_EQ(b[size_t(i)], 0) << i;
    // Marks are 16-bit and start at byte 46, so mark 13 lands at 72, in the last two bytes of the
    // 74-byte head.
    EXPECT_EQ(u16_at(b, 46), 300);
    EXPECT_EQ(u16_at(b, 72), 313);
    BinEntry back;
    bin_entry_decode(b.data(), &back);
    EXPECT_EQ(back.frequency[0], 3000.0f);
    EXPECT_EQ(back.onset_a, 1.25f);
    EXPECT_EQ(back.sweeps_averaged, 380.0f);
    EXPECT_EQ(back.marks[13], 313);
}

TEST_F(CalibFiles, ThreeOfTenEntriesAreWrittenAndReadBackAsThree) {
    write_run(1024, 10, 3);
    // 638 + 3 * 16458 = 50012. Only the appended entries take space, never the ten listed ones.
    EXPECT_EQ(file_size("out.bin"), 638 + 3 * 16458);
    EXPECT_EQ(file_mode("out.bin"), 0600);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});   // no temporary file is left

    const std::vector<uint8_t> b = bytes_of("out.bin");
    EXPECT_EQ(u16_at(b, 78), 3);
    EXPECT_EQ(u16_at(b, 32), 10);
    EXPECT_EQ(u16_at(b, 33554 + 30), 3);        // the third entry starts at byte 33554

    BinContents c;
    EXPECT_EQ(bin_read_file("out.bin", &c), BIN_READ_OK);
    EXPECT_EQ(c.header.completed, 3);
    EXPECT_EQ(c.header.list_entries, 10);
    ASSERT_EQ(c.entries.size(), 3u);
    for (int k = 0; k < 3; k++) EXPECT_EQ(c.entries[size_t(k)].param_number, k + 1);
    // c.first is the first entry's head; with entry_head(1), its mark 0 is 100.
    EXPECT_EQ(c.first.marks[0], 100);
    const EntryData d(0, 1024);
    // The reader keeps the waveforms of the first entry, which write_run built with EntryData(0,
    // ...).
    for (int w = 0; w < 4; w++) EXPECT_EQ(c.wave[w], d.w[w]) << "waveform " << w;
    EXPECT_TRUE(notices().empty());
}

// An entry that produced no average appends nothing: the header counts what is in the file.
TEST_F(CalibFiles, EntriesCompletedCountsTheEntriesAppended) {
    BinHeader h = bin_header_for_run(32000, 64, 1, 10, "tones.lst");
    ASSERT_EQ(bin_open(h), 0);
    // Until bin_close, the run's data lives under another name, so no half-written out.bin exists.
    EXPECT_FALSE(exists("out.bin"));            // a run in progress is not out.bin yet
    const EntryData d(0, 64);
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(bin_append(entry_head(k + 1), d.w[0].data(), d.w[1].data(), d.w[2].data(),
                             d.w[3].data()), 0);
    h.completed = 5;                            // the list ran five entries; two gave averages
    ASSERT_EQ(bin_close(h), 0);
    BinContents c;
    EXPECT_EQ(bin_read_file("out.bin", &c), BIN_READ_OK);
    // Close wrote 2, the number of appends, over the 5 in the header it was given.
    EXPECT_EQ(c.header.completed, 2);
    EXPECT_EQ(c.entries.size(), 2u);
    EXPECT_TRUE(notices().empty());
}

TEST_F(CalibFiles, AShortFileKeepsTheEntriesBeforeTheFirstMissingOne) {
    write_run(64, 10, 3);
    // Cut the file inside the third entry.
    ASSERT_EQ(truncate("out.bin", bin_entry_offset(2, 64) + 80), 0);
    BinContents c;
    EXPECT_EQ(bin_read_file("out.bin", &c), BIN_READ_SHORT);
    EXPECT_TRUE(told(kBinReadError));
    EXPECT_STREQ(kBinReadError, "ERROR reading bin file, currupt or outdated file type!");
    ASSERT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(c.entries[1].param_number, 2);
    // The first entry's waveforms are still whole, since the cut lies past them.
    EXPECT_EQ(c.wave[3].size(), 64u);
}

TEST_F(CalibFiles, ReadingLeavesTheSettingsAlone) {
    g_settings.MP_sensitivity = 5.0f;
    g_settings.AD_sensitivity = 9400.0f;
    write_run(64, 2, 1);
    g_settings.MP_sensitivity = 0.05f;
    g_settings.AD_sensitivity = 1234.0f;
    std::snprintf(g_settings.patient.last_name, sizeof g_settings.patient.last_name, "Today");
    BinContents c;
    ASSERT_EQ(bin_read_file("out.bin", &c), BIN_READ_OK);
    // The reader returns the constants saved in the file but copies none of them into g_settings.
    EXPECT_EQ(c.header.mp_sensitivity, 5.0f);   // the file's constants, for the display
    EXPECT_EQ(c.header.ad_sensitivity, 9400.0f);
    EXPECT_EQ(g_settings.MP_sensitivity, 0.05f);
    EXPECT_EQ(g_settings.AD_sensitivity, 1234.0f);
    EXPECT_STREQ(g_settings.patient.last_name, "Today");
}

TEST_F(CalibFiles, ARefusedHeaderShowsTheErrorText) {
    // A full-length header with a wrong program name is refused before any entry is read.
    dir.write("bad.bin", std::string(638, 'x'));
    BinContents c;
    EXPECT_EQ(bin_read_file("bad.bin", &c), BIN_READ_BAD_HEADER);
    EXPECT_TRUE(told(kBinReadError));
    EXPECT_TRUE(c.entries.empty());
    EXPECT_EQ(bin_read_file("missing.bin", &c), BIN_READ_CANT_OPEN);
}

TEST_F(CalibFiles, ANewRunReplacesAnEarlierOutBin) {
    write_run(64, 5, 4);
    write_run(64, 5, 1);
    BinContents c;
    ASSERT_EQ(bin_read_file("out.bin", &c), BIN_READ_OK);
    EXPECT_EQ(c.entries.size(), 1u);
    // The second run has one 1098-byte entry; nothing of the first run's four entries remains.
    EXPECT_EQ(file_size("out.bin"), 638 + bin_entry_size(64));
}

TEST_F(CalibFiles, ACreateThatFailsIsToldAndLeavesNothing) {
    // A working directory that has been removed: nothing can be created in it.
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // The directory is removed by its full path because it is the current directory.
    ASSERT_EQ(rmdir((dir.path() + "/gone").c_str()), 0);
    EXPECT_EQ(bin_open(bin_header_for_run(32000, 64, 0, 2, "x")), -1);
    EXPECT_TRUE(told("Could not create out.bin!"));
    // A failed create leaves nothing marked as made, so no later save tries to move it.
    EXPECT_EQ(bin_made_this_run(), 0);
    // Leaves the deleted directory so the fixture's TearDown runs in an existing one.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
}
