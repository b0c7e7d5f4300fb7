// Tests of the card type table: built-in contents, tidy rules, the tulm.cfg reader and its path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "tulm/backend.h"
#include "tulm/cards.h"
#include "tulm/fake_backend.h"

namespace {

// Each test starts and ends with cards_reset_for_test and with both path variables unset, so a
// table or a path set by one test cannot carry into the next; after a reset the built-in places
// are back, as the later tests find "Default" in place 0 without loading it.
class Cards : public ::testing::Test {
protected:
    // A directory of this test's own: the tests of this file run side by side in other processes.
    TempDir dir{false};
    std::string path;
    void SetUp() override {
        cards_reset_for_test();
        path = dir.path() + "/tulm_cards_test.cfg";
        // Both spellings are cleared because cards_config_path reads both, and TULM.CFG wins over
        // TULM_CFG (see ConfigPathFromTheEnvironment).
        unsetenv("TULM.CFG");
        unsetenv("TULM_CFG");
    }
    void TearDown() override {
        std::remove(path.c_str());
        cards_reset_for_test();
        unsetenv("TULM.CFG");
        unsetenv("TULM_CFG");
    }
    // The string is written by its size, not up to a NUL, so embedded NUL bytes reach the file; on
    // a failed open the ASSERT leaves only this helper, not the test.
    void write(const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);   // NUL bytes included
        std::fclose(f);
    }
    // Returns what cards_tidy reports, which the tests read as the count of filled places before
    // the first empty one.
    int load(const std::string& text) {
        write(text);
        EXPECT_EQ(cards_read_file(path.c_str()), 0);
        return cards_tidy();
    }
};

TEST_F(Cards, WithoutAFileTheBuiltInTableHasElevenEntries) {
    // The path names no file, so cards_load keeps the built-in table: places 0 to 10 filled and
    // place 11 empty, hence 11.
    setenv("TULM.CFG", "/nonexistent/dir/tulm.cfg", 1);
    cards_load();
    EXPECT_EQ(cards_tidy(), 11);
    const io_card* t = cards_table();
    EXPECT_STREQ(t[0].Name, "Default");
    EXPECT_EQ(t[0].bits, 16);
    EXPECT_EQ(t[0].nbps, 2);
    EXPECT_STREQ(t[10].Name, "Babyface");
    EXPECT_EQ(t[5].ad_vfs[0], -8.183);             // Gina3G's inverted inputs
    EXPECT_EQ(t[5].ad_vfs[1], -8.183);             // filled over its 2 inputs
    EXPECT_EQ(t[5].da_vfs[5], 7.849);              // and its 6 outputs
    EXPECT_EQ(t[5].da_vfs[6], 0.0);
    EXPECT_EQ(t[6].ad_vfs[7], 4.292);
    EXPECT_EQ(t[11].Name[0], '\0');
}

// A blank line or a comment line stores the open section; a new header or the end of the file
// drops it, as places 12 and 14 stay empty while 11 and 13 are filled.
TEST_F(Cards, SectionsAreStoredOnlyWhenAnOtherLineFollows) {
    const int n = load(
        "[CardType11]\n"
        "Name=Stored Card\n"
        "bits=24\n"
        "\n"
        "[CardType12]\n"
        "Name=Followed By Header\n"
        "[CardType13]\n"
        "Name=Followed By Comment\n"
        "; a comment line closes the section too\n"
        "[CardType14]\n"
        "Name=At End Of File\n");
    const io_card* t = cards_table();
    EXPECT_STREQ(t[11].Name, "Stored Card");
    EXPECT_EQ(t[11].bits, 24);
    EXPECT_EQ(t[12].Name[0], '\0');
    EXPECT_STREQ(t[13].Name, "Followed By Comment");
    EXPECT_EQ(t[14].Name[0], '\0');
    // Places 0 to 11 are filled and 12 is empty, so the count is 12 and place 13 lies beyond it;
    // the lookup then falls back to place 0, while "STORED card 2" still finds place 11 despite
    // its case and trailing text.
    EXPECT_EQ(n, 12) << "the table ends at the first empty place";
    EXPECT_EQ(cards_match("followed by comment x"), 0) << "beyond the end: not matched";
    EXPECT_EQ(cards_match("STORED card 2"), 11);
}

TEST_F(Cards, AFileSectionReplacesABuiltInPlaceWholly) {
    // Fields the section leaves out become zero; ncad=4 with ad_mv_fs=1000 fills inputs 0 to 3
    // with 1.0 V, and no da_mv_fs leaves the outputs at 0.
    load("[CardType1]\nName=My Card\nncad=4\nad_mv_fs=1000\n\n");
    const io_card* t = cards_table();
    EXPECT_STREQ(t[1].Name, "My Card");
    EXPECT_EQ(t[1].bits, 0);                       // not given: zero, not the old 24
    EXPECT_EQ(t[1].ad_vfs[3], 1.0);
    EXPECT_EQ(t[1].da_vfs[0], 0.0);
    EXPECT_STREQ(t[2].Name, "CardDeluxe Analog");  // other places keep their contents
    // Place 1 has lost its built-in name, so this name falls back to place 0.
    EXPECT_EQ(cards_match("M-Audio Delta 44"), 0);
}

// Millivolts become volts (2660 gives 2.66); when fewer than 8 values are given the last one
// repeats to channel 7, a ninth value is dropped, and key case, tabs and extra blanks do not
// matter; ncad=0 shows this fill is the reader's, not the tidy step's.
TEST_F(Cards, MillivoltLists) {
    struct Case {
        const char* line;
        double want[8];
    };
    const Case cases[] = {
        {"ad_mv_fs=2660", {2.66, 2.66, 2.66, 2.66, 2.66, 2.66, 2.66, 2.66}},
        {"ad_mv_fs=2660 2560", {2.66, 2.56, 2.56, 2.56, 2.56, 2.56, 2.56, 2.56}},
        {"AD_MV_FS=  100\t200  -300", {0.1, 0.2, -0.3, -0.3, -0.3, -0.3, -0.3, -0.3}},
        {"ad_mv_fs=1 2 3 4 5 6 7 8 9", {0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008}},
    };
    for (const Case& c : cases) {
        cards_reset_for_test();
        load(std::string("[CardType3]\nName=X\nncad=0\n") + c.line + "\n\n");
        for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(cards_table()[3].ad_vfs[j], c.want[j]) << c.line << " ch " << j;
    }
    cards_reset_for_test();
    load("[CardType3]\nName=X\nncda=8\nda_mv_fs=500 0\n\n");
    // A zero after the first value is filled from channel 0 by the tidy step (8 outputs).
    EXPECT_EQ(cards_table()[3].da_vfs[1], 0.5);
    EXPECT_EQ(cards_table()[3].da_vfs[7], 0.5);
}

// The mask is read as hex whether or not "0x" is present, in either case, after leading blanks; in
// "1-2" the minus is passed over, giving 0x12, and an empty value gives 0.
TEST_F(Cards, RateMaskIsHexWithOrWithoutPrefix) {
    struct Case {
        const char* line;
        int32_t want;
    };
    const Case cases[] = {
        {"gdsr=0x1FFFF", 0x1FFFF}, {"gdsr=1FFFF", 0x1FFFF}, {"gdsr= 0x1ffff", 0x1FFFF},
        {"GDSR=ab", 0xAB},         {"gdsr=1-2", 0x12},      {"gdsr=", 0},
    };
    for (const Case& c : cases) {
        cards_reset_for_test();
        load(std::string("[CardType0]\nName=Default\n") + c.line + "\n\n");
        EXPECT_EQ(cards_table()[0].gdsr, c.want) << c.line;
    }
}

TEST_F(Cards, PlacesOutsideTheTableAreNeverStored) {
    // Place 25 and place -1 are dropped, place 19 is stored, yet the count stays 11 because places
    // 11 to 18 are empty and the count stops at the first empty one.
    load("[CardType25]\nName=Far Away\nbits=24\n\n[CardType-1]\nName=Negative\n\n"
         "[CardType19]\nName=Last Place\n\n");
    for (int i = 0; i < IO_CARD_PLACES; ++i) {
        EXPECT_STRNE(cards_table()[i].Name, "Far Away") << i;
        EXPECT_STRNE(cards_table()[i].Name, "Negative") << i;
    }
    EXPECT_STREQ(cards_table()[19].Name, "Last Place");
    EXPECT_EQ(cards_tidy(), 11);
}

TEST_F(Cards, IntegerKeysAndLongNames) {
    // Headers and keys match in any case, signs and leading blanks are accepted ("-0" is 0, "+6"
    // is 6), the name is cut to 39 characters, and a line of only blanks closes the section like
    // an empty one.
    load("[cardtype4]\n"
         "NAME=A name that is much longer than the thirty-nine places it may take\n"
         "bits=20\nleft= -0\nnbps=3\nncad= 2\nncda=+6\n   \n");
    const io_card& c = cards_table()[4];
    EXPECT_EQ(std::string(c.Name), std::string("A name that is much longer than the thi"));
    EXPECT_EQ(c.bits, 20);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.nbps, 3);
    EXPECT_EQ(c.ncad, 2);
    EXPECT_EQ(c.ncda, 6);
}

// Numbers outside what a card can be: one line of a valid section changed per row. The value is
// not used (the field stays 0, as when the line is missing), the rest of the section is stored,
// and no other place is touched; "Default" in place 0 above all.
TEST_F(Cards, OutOfRangeNumbersAreNotUsed) {
    const std::string head = "[CardType11]\nName=Lab Card\n";
    const std::string body = "bits=24\nleft=8\nnbps=4\nncad=2\nncda=2\ngdsr=0x1FFFF\n"
                             "ad_mv_fs=2660\nda_mv_fs=2560\n";
    // The place rows would land in place 0 or 11 if the number were cut to 32 or 64 bits (2^32 to
    // 0, 2^64 + 11 and -2^32 + 11 to 11), so their being dropped shows the range is checked on the
    // full number.
    struct Case {
        const char* what;
        const char* from;                          // line of the valid section to change...
        const char* to;                            // ...into this
        bool stored;                               // the section still lands in place 11
        int32_t bits, left, nbps, ncad, ncda, gdsr;
        double ad0, da0;
    } cases[] = {
        {"valid", "", "", true, 24, 8, 4, 2, 2, 0x1FFFF, 2.66, 2.56},
        {"place 2^32 (wrapped to 0)", "[CardType11]", "[CardType4294967296]",
         false, 0, 0, 0, 0, 0, 0, 0.0, 0.0},
        {"place 2^64 + 11", "[CardType11]", "[CardType18446744073709551627]",
         false, 0, 0, 0, 0, 0, 0, 0.0, 0.0},
        {"place 20", "[CardType11]", "[CardType20]",
         false, 0, 0, 0, 0, 0, 0, 0.0, 0.0},
        {"place -2^32 + 11", "[CardType11]", "[CardType-4294967285]",
         false, 0, 0, 0, 0, 0, 0, 0.0, 0.0},
        {"no place number", "[CardType11]", "[CardType]",
         false, 0, 0, 0, 0, 0, 0, 0.0, 0.0},
        {"bits 99999999999", "bits=24", "bits=99999999999", true, 0, 8, 4, 2, 2, 0x1FFFF, 2.66,
         2.56},
        {"bits 33", "bits=24", "bits=33", true, 0, 8, 4, 2, 2, 0x1FFFF, 2.66, 2.56},
        {"bits -24", "bits=24", "bits=-24", true, 0, 8, 4, 2, 2, 0x1FFFF, 2.66, 2.56},
        {"left 32", "left=8", "left=32", true, 24, 0, 4, 2, 2, 0x1FFFF, 2.66, 2.56},
        {"nbps 9", "nbps=4", "nbps=9", true, 24, 8, 0, 2, 2, 0x1FFFF, 2.66, 2.56},
        {"ncad 33", "ncad=2", "ncad=33", true, 24, 8, 4, 0, 2, 0x1FFFF, 2.66, 2.56},
        {"ncda -1", "ncda=2", "ncda=-1", true, 24, 8, 4, 2, 0, 0x1FFFF, 2.66, 2.56},
        {"gdsr of 36 bits", "gdsr=0x1FFFF", "gdsr=0x10001FFFF", true, 24, 8, 4, 2, 2, 0, 2.66,
         2.56},
        {"ad_mv_fs 9.2e15", "ad_mv_fs=2660", "ad_mv_fs=9200000000000000", true, 24, 8, 4, 2, 2,
         0x1FFFF, 0.0, 2.56},
        {"ad_mv_fs beyond long", "ad_mv_fs=2660", "ad_mv_fs=99999999999999999999", true, 24, 8, 4,
         2, 2, 0x1FFFF, 0.0, 2.56},
        {"one of the list too large", "ad_mv_fs=2660", "ad_mv_fs=2660 100001", true, 24, 8, 4, 2,
         2, 0x1FFFF, 0.0, 2.56},
        {"da_mv_fs -100001", "da_mv_fs=2560", "da_mv_fs=-100001", true, 24, 8, 4, 2, 2, 0x1FFFF,
         2.66, 0.0},
    };
    // Each row swaps one line of the valid text for its bad form; the "valid" row has an empty
    // `from` and loads the text unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cards_reset_for_test();
        std::string text = head + body + "\n";
        if (c.from[0]) {
            const size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string(c.from).size(), c.to);
        }
        load(text);
        const io_card* t = cards_table();
        // Place 0 is checked on every row because the wrapped place numbers would otherwise
        // overwrite "Default".
        EXPECT_STREQ(t[0].Name, "Default");
        EXPECT_EQ(t[0].bits, 16);
        EXPECT_EQ(t[0].ad_vfs[0], 2.66);
        for (int i = 1; i < IO_CARD_PLACES; ++i)
            if (i != 11) {
                EXPECT_STRNE(t[i].Name, "Lab Card") << i;
            }
        if (!c.stored) {
            EXPECT_EQ(t[11].Name[0], '\0');
            continue;
        }
        EXPECT_STREQ(t[11].Name, "Lab Card");
        EXPECT_EQ(t[11].bits, c.bits);
        EXPECT_EQ(t[11].left, c.left);
        EXPECT_EQ(t[11].nbps, c.nbps);
        EXPECT_EQ(t[11].ncad, c.ncad);
        EXPECT_EQ(t[11].ncda, c.ncda);
        EXPECT_EQ(t[11].gdsr, c.gdsr);
        // A bad value in a millivolt list drops the whole list: "2660 100001" leaves channel 0 at
        // 0.0 even though 2660 alone is in range.
        EXPECT_DOUBLE_EQ(t[11].ad_vfs[0], c.ad0);
        EXPECT_DOUBLE_EQ(t[11].da_vfs[0], c.da0);
    }
    // The limits themselves are values a card may have.
    cards_reset_for_test();
    // The limits are inclusive; gdsr FFFFFFFF fills all 32 bits and so reads back as -1, and
    // -100000 and 100000 mV give -100 and 100 V, the latter repeated to channel 7.
    load("[CardType19]\nName=Edge\nbits=32\nleft=31\nnbps=8\nncad=32\nncda=0\n"
         "gdsr=FFFFFFFF\nad_mv_fs=-100000 100000\n\n");
    const io_card& e = cards_table()[19];
    EXPECT_EQ(e.bits, 32);
    EXPECT_EQ(e.left, 31);
    EXPECT_EQ(e.nbps, 8);
    EXPECT_EQ(e.ncad, 32);
    EXPECT_EQ(e.gdsr, -1);
    EXPECT_EQ(e.ad_vfs[0], -100.0);
    EXPECT_EQ(e.ad_vfs[7], 100.0);
}

// A NUL byte ends the text of its line only: the line after it is read as a line of its own.
TEST_F(Cards, ANulByteEndsOnlyItsOwnLine) {
    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the NUL bytes; the line holding only a NUL still
    // closes section 11 as a blank line would, or the following header would have dropped it.
    load("[CardType11]\nName=Nul Card\0 ignored\nbits=24\nncad=2\0\nncda=6\n\0\n"
         "[CardType12]\nName=Next\n\n"s);
    const io_card* t = cards_table();
    EXPECT_STREQ(t[11].Name, "Nul Card");
    EXPECT_EQ(t[11].bits, 24);
    EXPECT_EQ(t[11].ncad, 2);
    EXPECT_EQ(t[11].ncda, 6);
    EXPECT_STREQ(t[12].Name, "Next");
}

TEST_F(Cards, AVeryLongLineCountsOnce) {
    // The rest of an over-long line is dropped, not read as further lines: read as a line of its
    // own it would close the section early and lose the "bits" that follows.
    const std::string long_name = "Name=" + std::string(3000, 'L');
    load("[CardType11]\n" + long_name + "\nbits=24\n\n");
    // Same 39-character cap as in IntegerKeysAndLongNames.
    EXPECT_EQ(std::string(cards_table()[11].Name), std::string(39, 'L'));
    EXPECT_EQ(cards_table()[11].bits, 24);
}

TEST_F(Cards, CrLfLinesAndTrailingBlanks) {
    // The CR before each LF and the blanks after the name are stripped, and "\r\n" alone counts as
    // the blank line that stores the section.
    load("[CardType11]\r\nName=Windows Card  \r\nbits=24\r\n\r\n");
    EXPECT_STREQ(cards_table()[11].Name, "Windows Card");
    EXPECT_EQ(cards_table()[11].bits, 24);
}

TEST_F(Cards, ConfigPathFromTheEnvironment) {
    char buf[300];
    // With neither variable set the fixed default path is returned; TULM_CFG overrides it and
    // TULM.CFG overrides both.
    EXPECT_STREQ(cards_config_path(buf, sizeof buf), "/etc/tulm/tulm.cfg");
    setenv("TULM_CFG", "/b/tulm.cfg", 1);
    EXPECT_STREQ(cards_config_path(buf, sizeof buf), "/b/tulm.cfg");
    setenv("TULM.CFG", "/a/tulm.cfg", 1);
    EXPECT_STREQ(cards_config_path(buf, sizeof buf), "/a/tulm.cfg");
    const std::string longp = "/" + std::string(400, 'x');
    setenv("TULM.CFG", longp.c_str(), 1);
    // A 401-character path comes back cut to 255 characters, although the buffer has room for 299.
    EXPECT_EQ(std::string(cards_config_path(buf, sizeof buf)).size(), 255u);
}

// The file named by TULM_CFG feeds an opened device: device 1, named "lab interface 2", comes out
// with 24 bits instead of Default's 16, ad 5000 mV gives 5.0 V on input 1, and the list "3000
// 1500" gives 1.5 V on output 1.
TEST_F(Cards, TheLibraryLoadsTheConfiguredFileAtInitialisation) {
    write("[CardType11]\nName=Lab Interface\nbits=24\nnbps=4\nncad=2\nncda=2\n"
          "ad_mv_fs=5000\nda_mv_fs=3000 1500\n\n");
    setenv("TULM_CFG", path.c_str(), 1);
    fake_reset();
    fake(0).names = {"Onboard", "lab interface 2"};
    fake_install(1);
    EXPECT_EQ(io_find_card(1), 1);
    ASSERT_EQ(io_open(1, 2, 2, 44100.0), 0);
    const io_device* d = io_dev_record(1);
    EXPECT_EQ(d->bits, 24);
    EXPECT_EQ(d->ad_vfs[1], 5.0);
    EXPECT_EQ(d->da_vfs[1], 1.5);
    io_card c;
    EXPECT_EQ(io_card_info(0, &c), 0);
    // The fake backend is reset again so its names and installed devices do not reach other tests.
    fake_reset();
}

}  // namespace
