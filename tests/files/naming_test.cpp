#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include "files/naming.h"
#include "support/temp_dir.h"

namespace {

// Every test runs in a fresh directory with a fixed date and zeroed counters.
class Naming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        naming_reset_for_test();
    }
    void TearDown() override { naming_reset_for_test(); }
    TempDir dir;
};

std::string name_for(int value) {
    char seq[3];
    if (value < 100) std::snprintf(seq, sizeof seq, "%02d", value);
    else std::snprintf(seq, sizeof seq, "%c%c", 'A' + (value - 100) / 26, 'A' + (value - 100) % 26);
    return std::string("10C14A") + seq + ".ABR";
}

// Sets a file's modification time to noon local time of the given date.
void touch_on(const char* path, int year, int month, int day) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    struct utimbuf u;
    u.actime = u.modtime = mktime(&t);
    ASSERT_EQ(utime(path, &u), 0);
}

}  // namespace

TEST_F(Naming, FirstNameOfTheDay) {
    naming_set_today_for_test(2011, 0, 5);
    char name[kDatedNameMax];
    int counter = 0;
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 0);
    EXPECT_STREQ(name, "11A05A00.ABR");
    EXPECT_EQ(counter, 0);
    naming_set_today_for_test(2009, 11, 31);
    EXPECT_EQ(dated_name('B', "TMP", name, &counter), 0);
    EXPECT_STREQ(name, "09L31B00.TMP");
}

TEST_F(Naming, SkipsNamesThatExist) {
    naming_set_today_for_test(2010, 2, 14);
    dir.write(name_for(5), "");
    dir.write(name_for(6), "");
    char name[kDatedNameMax];
    int counter = 5;
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 0);
    EXPECT_STREQ(name, "10C14A07.ABR");
    EXPECT_EQ(counter, 7);
}

TEST_F(Naming, LettersFollowTheHundredNumbers) {
    naming_set_today_for_test(2010, 2, 14);
    for (int v = 0; v <= 99; v++) dir.write(name_for(v), "");
    char name[kDatedNameMax];
    int counter = 0;
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 0);
    EXPECT_STREQ(name, "10C14AAA.ABR");
    EXPECT_EQ(counter, 100);
}

TEST_F(Naming, CounterStartsTheSearch) {
    naming_set_today_for_test(2010, 2, 14);
    char name[kDatedNameMax];
    int counter = 150;  // 150 - 100 = 50 = 1 * 26 + 24
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 0);
    EXPECT_STREQ(name, "10C14ABY.ABR");
    EXPECT_EQ(counter, 150);
    counter = -3;  // a negative counter searches from the start
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 0);
    EXPECT_STREQ(name, "10C14A00.ABR");
    EXPECT_EQ(counter, 0);
}

TEST_F(Naming, AllTakenGivesNumberSigns) {
    naming_set_today_for_test(2010, 2, 14);
    for (int v = 0; v <= kLastSequence; v++) dir.write(name_for(v), "");
    EXPECT_TRUE(file_exists("10C14AZZ.ABR"));
    char name[kDatedNameMax];
    int counter = 0;
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 1);
    EXPECT_STREQ(name, "10C14A##.ABR");
    EXPECT_EQ(counter, 0);
    // Beyond the last code there is nothing to search either.
    std::remove("10C14A00.ABR");
    counter = kLastSequence + 1;
    EXPECT_EQ(dated_name('A', "ABR", name, &counter), 1);
}

TEST(ReplaceExtension, Cases) {
    struct Case { const char* in; const char* ext; const char* out; };
    const Case cases[] = {
        {"x.y.abr", "log", "x.log"},
        {"11A05A00.ABR", "swp", "11A05A00.swp"},
        {"noext", "dat", "noext.dat"},
        {"./data.d/x.abr", "log", "./data.d/x.log"},
        {"..\\in.dir\\x", "log", "..\\in.dir\\x.log"},
        {"x.", "log", "x.log"},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_EQ(replace_extension(buf, sizeof buf, c.ext), 0) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    char small[8] = "abc.d";
    EXPECT_EQ(replace_extension(small, sizeof small, "long"), 1);
    EXPECT_STREQ(small, "abc.d");
    EXPECT_EQ(replace_extension(small, sizeof small, "log"), 0);  // "abc.log" + zero fits 8
    EXPECT_STREQ(small, "abc.log");
}

TEST_F(Naming, DateText) {
    naming_set_today_for_test(2011, 0, 5);
    char buf[16];
    date_text(buf, sizeof buf);
    EXPECT_STREQ(buf, "05-Jan-11");
    naming_set_today_for_test(2000, 11, 24);
    date_text(buf, sizeof buf);
    EXPECT_STREQ(buf, "24-Dec-00");
    int m, d, y;
    today(&m, &d, &y);
    EXPECT_EQ(m, 11);
    EXPECT_EQ(d, 24);
    EXPECT_EQ(y, 0);
}

TEST_F(Naming, TodayFollowsTheClock) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    int m, d, y;
    today(&m, &d, &y);
    EXPECT_EQ(m, t.tm_mon);
    EXPECT_EQ(d, t.tm_mday);
    EXPECT_EQ(y, t.tm_year % 100);
}

TEST_F(Naming, CountersRoundTrip) {
    file_counters() = FileCounters{7, 123};
    write_counters();
    EXPECT_EQ(read_file("kedro.cnt"), "    7   123");
    file_counters() = FileCounters{0, 0};
    EXPECT_EQ(read_counters(), 0);
    EXPECT_EQ(file_counters().abr, 7);
    EXPECT_EQ(file_counters().cal, 123);
}

TEST_F(Naming, CounterFileReading) {
    dir.write("kedro.cnt", "-4 9\n");
    EXPECT_EQ(read_counters(), 0);
    EXPECT_EQ(file_counters().abr, 0);
    EXPECT_EQ(file_counters().cal, 9);
    dir.write("kedro.cnt", "12 junk");
    EXPECT_EQ(read_counters(), 1);  // incomplete: nothing taken
    EXPECT_EQ(file_counters().abr, 0);
    EXPECT_EQ(file_counters().cal, 9);
    std::remove("kedro.cnt");
    EXPECT_EQ(read_counters(), 1);
}

TEST_F(Naming, FailedWriteKeepsTheOldCounters) {
    dir.write("kedro.cnt", "    3     4");
    // The new file cannot be made (a directory has its name): skipped, old file intact.
    ASSERT_EQ(mkdir("kedro.cnt.new", 0700), 0);
    file_counters() = FileCounters{8, 9};
    write_counters();
    EXPECT_EQ(read_file("kedro.cnt"), "    3     4");
}

TEST_F(Naming, StartupContinuesOnlyTheSameDay) {
    naming_set_today_for_test(2011, 0, 5);
    dir.write("kedro.cnt", "   12     3");
    touch_on("kedro.cnt", 2011, 0, 5);
    file_counters() = FileCounters{99, 99};
    counters_startup();
    EXPECT_EQ(file_counters().abr, 12);
    EXPECT_EQ(file_counters().cal, 3);

    touch_on("kedro.cnt", 2011, 0, 4);  // yesterday's counters start a new day at 0
    counters_startup();
    EXPECT_EQ(file_counters().abr, 0);
    EXPECT_EQ(file_counters().cal, 0);

    std::remove("kedro.cnt");
    file_counters() = FileCounters{5, 5};
    counters_startup();
    EXPECT_EQ(file_counters().abr, 0);
    EXPECT_EQ(file_counters().cal, 0);
}
