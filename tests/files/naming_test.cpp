#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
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
    char seq[12];  // room for any int: the sanitizer build warns of a cut otherwise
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

// Names in the current directory, sorted.
std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR* d = opendir(".");
    if (!d) return names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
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
    // The new file cannot be written (the file size limit stands for a full disk): the old file
    // stays as it was and no temporary file is left.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {4, 4};
        setrlimit(RLIMIT_FSIZE, &small);
        file_counters() = FileCounters{8, 9};
        _exit(write_counters() == -1 && errno == EFBIG ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "write_counters reports the failure";
    EXPECT_EQ(read_file("kedro.cnt"), "    3     4");
    EXPECT_EQ(entries(), std::vector<std::string>{"kedro.cnt"});
}

// Links planted under the counter file's name or under the name the writer once used for its
// new file are never followed: their targets keep their contents, and kedro.cnt becomes a
// private regular file of the program's own.
TEST_F(Naming, CounterFileWriteFollowsNoPlantedLink) {
    const std::string victim = dir.write("victim", "precious");
    const std::string other = dir.write("other", "also precious");
    ASSERT_EQ(symlink(victim.c_str(), "kedro.cnt.new"), 0);
    ASSERT_EQ(symlink(other.c_str(), "kedro.cnt"), 0);
    file_counters() = FileCounters{7, 123};
    EXPECT_EQ(write_counters(), 0);
    EXPECT_EQ(read_file("victim"), "precious");
    EXPECT_EQ(read_file("other"), "also precious");
    struct stat st;
    ASSERT_EQ(lstat("kedro.cnt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file("kedro.cnt"), "    7   123");
    EXPECT_EQ(entries(), (std::vector<std::string>{"kedro.cnt", "kedro.cnt.new", "other", "victim"}));
}

// A kedro.cnt that is not a regular file is neither read (a FIFO would stop the start-up) nor
// written over.
TEST_F(Naming, CounterFileThatIsNoFileIsLeftAlone) {
    ASSERT_EQ(mkfifo("kedro.cnt", 0600), 0);
    // In a child that an alarm ends: a reader that waits for the FIFO must not stop the suite.
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        file_counters() = FileCounters{5, 6};
        _exit(read_counters() == 1 && write_counters() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat st;
    ASSERT_EQ(lstat("kedro.cnt", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(unlink("kedro.cnt"), 0);
    ASSERT_EQ(mkdir("kedro.cnt", 0700), 0);
    EXPECT_EQ(read_counters(), 1);
    EXPECT_EQ(write_counters(), -1);
    EXPECT_EQ(entries(), std::vector<std::string>{"kedro.cnt"});
}

// Counters outside the numbering of a day (0..775) count as 0, however they are written.
TEST_F(Naming, CountersAreRangeChecked) {
    struct Case { const char* text; int rc, abr, cal; };
    const Case cases[] = {
        {"    7   123", 0, 7, 123},
        {"775 775", 0, 775, 775},
        {"776 3", 0, 0, 3},                   // "##" for every name of the day otherwise
        {"99999999999 3", 0, 0, 3},           // once read as 1215752191
        {"2147483648 -2147483649", 0, 0, 0},
        {"-4 9\n", 0, 0, 9},
        {"3 99999999999999999999999", 0, 3, 0},
    };
    for (const Case& c : cases) {
        dir.write("kedro.cnt", c.text);
        file_counters() = FileCounters{-9, -9};
        EXPECT_EQ(read_counters(), c.rc) << c.text;
        EXPECT_EQ(file_counters().abr, c.abr) << c.text;
        EXPECT_EQ(file_counters().cal, c.cal) << c.text;
    }
    // A huge counter in today's file: names start again at 00 instead of "##".
    naming_set_today_for_test(2011, 0, 5);
    dir.write("kedro.cnt", "99999999999     0");
    touch_on("kedro.cnt", 2011, 0, 5);
    counters_startup();
    char name[kDatedNameMax];
    EXPECT_EQ(dated_name('A', "ABR", name, &file_counters().abr), 0);
    EXPECT_STREQ(name, "11A05A00.ABR");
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
