#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "files/naming.h"
#include "frame/cmdline.h"
#include "config/settings.h"
#include "frame/startup.h"
#include "support/temp_dir.h"

namespace {

const char kUsageText[] =
    "usage:  kedro [-options] [filename ...]\n"
    "options:\n"
    "    -b      batch peak report of each file\n"
    "    -c      run calibration mode\n"
    "    -f F    process multiple ABR files from file F\n"
    "    -h      print this text\n"
    "    -i F    use file F to initialize defaults\n"
    "    -l F    process multiple SWP files from file F\n"
    "    -m      monochrome graphics mode\n"
    "    -p      print files in batch mode\n"
    "    -P F    playback sweep file F\n"
    "    -r      record sweep using data file name (-rN: window N >= 640 pixels wide)\n"
    "    -R F    record sweep file F\n"
    "    -v      version\n"
    "If filenames are specified program begins in batch mode.\n";

// Runs parse_args (or frame_startup) in a fresh directory on 5 January 2011 and keeps what it
// wrote to standard output and standard error.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        cmdline_reset_for_test();
        naming_reset_for_test();
        naming_set_today_for_test(2011, 0, 5);
        settings_defaults();
    }
    void TearDown() override {
        cmdline_cleanup();
        cmdline_reset_for_test();
        naming_reset_for_test();
        settings_defaults();
    }
    int run(const std::vector<const char*>& args, bool startup = false) {
        std::vector<std::string> store{"/opt/kedro/kedro"};
        for (const char* a : args) store.emplace_back(a);
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        char* obuf = nullptr;
        char* ebuf = nullptr;
        size_t olen = 0, elen = 0;
        FILE* out = open_memstream(&obuf, &olen);
        FILE* err = open_memstream(&ebuf, &elen);
        int argc = static_cast<int>(store.size());
        int rc = startup ? frame_startup(argc, argv.data(), out, err)
                         : parse_args(argc, argv.data(), out, err);
        std::fclose(out);
        std::fclose(err);
        out_text.assign(obuf, olen);
        err_text.assign(ebuf, elen);
        free(obuf);
        free(ebuf);
        return rc;
    }
    TempDir dir;
    std::string out_text, err_text;
};

}  // namespace

TEST_F(CommandLineTest, DataFilesGoIntoTheTemporaryListWhichIsDeletedAtExit) {
    EXPECT_EQ(run({"a.abr", "b.abr"}), kArgsContinue);
    const CommandLine& cl = command_line();
    EXPECT_STREQ(cl.temp_list, "11A05B00.TMP");
    EXPECT_EQ(read_file("11A05B00.TMP"), "a.abr\nb.abr\n");
    struct stat st;
    ASSERT_EQ(stat("11A05B00.TMP", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    frame_shutdown();
    EXPECT_FALSE(file_exists("11A05B00.TMP"));
    EXPECT_STREQ(cl.temp_list, "");
    frame_shutdown();  // a second exit does no harm
}

TEST_F(CommandLineTest, TemporaryListTakesTheNextFreeName) {
    dir.write("11A05B00.TMP", "someone else's\n");
    EXPECT_EQ(run({"a.abr"}), kArgsContinue);
    EXPECT_STREQ(command_line().temp_list, "11A05B01.TMP");
    EXPECT_EQ(read_file("11A05B00.TMP"), "someone else's\n");
    EXPECT_EQ(read_file("11A05B01.TMP"), "a.abr\n");
}

TEST_F(CommandLineTest, WildcardsAreIgnored) {
    EXPECT_EQ(run({"*.abr", "x?.abr"}), kArgsContinue);
    EXPECT_STREQ(command_line().temp_list, "");
    EXPECT_FALSE(file_exists("11A05B00.TMP"));
}

TEST_F(CommandLineTest, NoNamesMeansNoList) {
    EXPECT_EQ(run({"-c", "-b"}), kArgsContinue);
    EXPECT_STREQ(command_line().temp_list, "");
    EXPECT_TRUE(command_line().cavity_mode);
    EXPECT_TRUE(command_line().batch_peaks);
    EXPECT_FALSE(file_exists("11A05B00.TMP"));
}

TEST_F(CommandLineTest, RecordWithNameEndsOptionProcessing) {
    EXPECT_EQ(run({"-R", "x.swp", "-m", "a.abr"}), kArgsContinue);
    const CommandLine& cl = command_line();
    EXPECT_EQ(cl.run_mode, 1);
    EXPECT_STREQ(cl.record_file, "x.swp");
    EXPECT_FALSE(cl.monochrome);
    EXPECT_STREQ(cl.temp_list, "");
    cmdline_apply_overrides();
    EXPECT_EQ(g_settings.Run_mode.index, 1);
    EXPECT_STREQ(g_settings.Record_File, "x.swp");
}

TEST_F(CommandLineTest, PlayBackWithoutNameKeepsTheRecordFile) {
    EXPECT_EQ(run({"-P"}), kArgsContinue);
    EXPECT_EQ(command_line().run_mode, 2);
    cmdline_apply_overrides();
    EXPECT_EQ(g_settings.Run_mode.index, 2);
    EXPECT_STREQ(g_settings.Record_File, "record.swp");
}

TEST_F(CommandLineTest, ListOptionWithoutArgumentSetsNothing) {
    EXPECT_EQ(run({"-f"}), kArgsContinue);
    EXPECT_STREQ(command_line().list_file, "");
    EXPECT_EQ(out_text, "");
}

TEST_F(CommandLineTest, ListAndIniOptionsConsumeTheirArgument) {
    EXPECT_EQ(run({"-f", "list.txt", "-i", "conf/my.ini", "a.abr"}), kArgsContinue);
    const CommandLine& cl = command_line();
    EXPECT_STREQ(cl.list_file, "list.txt");
    EXPECT_STREQ(cl.ini_name, "conf/my.ini");
    EXPECT_EQ(read_file(cl.temp_list), "a.abr\n");
}

TEST_F(CommandLineTest, OnlyTheSecondCharacterCounts) {
    EXPECT_EQ(run({"-pX", "-monochrome", "-r1280"}), kArgsContinue);
    const CommandLine& cl = command_line();
    EXPECT_TRUE(cl.print_batch);
    EXPECT_TRUE(cl.monochrome);
    EXPECT_TRUE(cl.record_with_name);
    EXPECT_EQ(cl.run_mode, 1);
}

TEST_F(CommandLineTest, UnknownOptionPrintsUsageAndEnds) {
    for (const char* opt : {"-q", "-x", "-", "-Q"}) {
        SCOPED_TRACE(opt);
        cmdline_reset_for_test();
        EXPECT_EQ(run({"a.abr", opt, "b.abr"}), kArgsExit);
        EXPECT_EQ(out_text, kUsageText);
        EXPECT_EQ(err_text, "");
        // The process ends at once, so the list made before the option must not stay behind.
        EXPECT_FALSE(file_exists("11A05B00.TMP"));
        EXPECT_STREQ(command_line().temp_list, "");
    }
}

// The usage text lists exactly the letters the parser takes as options: every letter that does
// something other than print the usage has its line, and no line names a letter that only prints
// the usage. -h prints it on purpose and has a line of its own.
TEST_F(CommandLineTest, UsageListsExactlyTheOptionsTheParserTakes) {
    std::string letters;
    for (char c = 'A'; c <= 'z'; c++)
        if (std::isalpha(static_cast<unsigned char>(c))) letters += c;
    for (char c : letters) {
        SCOPED_TRACE(std::string("-") + c);
        cmdline_reset_for_test();
        const std::string opt = std::string("-") + c;
        const int rc = run({opt.c_str(), "x.lst"});
        const bool prints_usage = rc == kArgsExit && out_text == kUsageText;
        const bool listed = std::string(kUsageText).find("\n    " + opt + " ") != std::string::npos;
        cmdline_cleanup();
        if (c == 'h') {
            EXPECT_TRUE(prints_usage);
            EXPECT_TRUE(listed);
        } else {
            EXPECT_EQ(listed, !prints_usage);
        }
    }
}

TEST_F(CommandLineTest, VersionPrintsTheBannerAndEnds) {
    EXPECT_EQ(run({"-v", "-q"}), kArgsExit);
    EXPECT_EQ(err_text, "KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n");
    EXPECT_EQ(out_text, "");
    // A list of that name made afterwards by another instance is not this run's to delete.
    dir.write("11A05B00.TMP", "other\n");
    frame_shutdown();
    EXPECT_TRUE(file_exists("11A05B00.TMP"));
}

// Names given on the command line are never dropped without a word: when the list cannot be
// made the run stops with the reason.
TEST_F(CommandLineTest, NamesAreNotDroppedWhenTheListCannotBeMade) {
    // A folder that is gone (removed while it is the current directory) takes no new file.
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir("../gone"), 0);
    const int rc = run({"a.abr", "b.abr"});
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(rc, kArgsFail);
    EXPECT_NE(err_text.find("cannot create the list of the files named (11A05B00.TMP)"), std::string::npos)
        << err_text;
    EXPECT_STREQ(command_line().temp_list, "");
}

// A list that cannot be written whole (a full disk; here the file size limit) is removed and
// the run stops with the reason.
TEST_F(CommandLineTest, NamesAreNotDroppedWhenTheListCannotBeWritten) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {4, 4};
        setrlimit(RLIMIT_FSIZE, &small);
        const int rc = run({"first.abr", "second.abr"});
        const bool said = err_text.find("cannot write the list of the files named (11A05B00.TMP)") !=
                          std::string::npos;
        _exit(rc == kArgsFail && said && !file_exists("11A05B00.TMP") ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

// An INI file that is not a file stops the start-up, and the list of the files named goes.
TEST_F(CommandLineTest, StartupRefusesAnIniFileThatIsNoFile) {
    ASSERT_EQ(mkfifo("fifo.ini", 0600), 0);
    ASSERT_EQ(mkdir("folder.ini", 0700), 0);
    for (const char* ini : {"fifo.ini", "folder.ini", "/dev/zero"}) {
        // In a child that an alarm ends: a reader that waits for the FIFO or reads the device
        // for ever must not stop the suite.
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            cmdline_reset_for_test();
            const int rc = run({"-i", ini, "a.abr"}, true);
            const bool said = err_text.find(std::string("kedro: INI file ") + ini + ": ") != std::string::npos;
            _exit(rc == kArgsFail && said && !file_exists("11A05B00.TMP") ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << ini << ": status " << st;
    }
}

// The INI file named with -i must be there and be a text file of a sensible size, and so must the
// list of recordings named with -f; the default kedro.ini may be missing. The settings stay the defaults whenever the start-up refuses.
TEST_F(CommandLineTest, StartupFilesNamedMustBeThere) {
    dir.write("small.ini", "[ABR]\nsweeps = 12\n");
    {
        // Just over the cap, in lines an INI file could hold.
        std::string big;
        while (big.size() <= 1u << 20) big += "; a comment line of an INI file that goes on\n";
        dir.write("big.ini", "[ABR]\nsweeps = 14\n" + big);
    }
    ASSERT_EQ(mkdir("conf", 0700), 0);
    struct Case {
        std::vector<const char*> args;
        int rc;
        const char* said;        // in the message on standard error; null: nothing said
        int sweeps;              // the setting after the start-up
    } cases[] = {
        {{"-i", "missing.ini", "a.abr"}, kArgsFail, "kedro: INI file missing.ini: not found", -1},
        {{"-i", "conf/missing.ini"}, kArgsFail, "kedro: INI file conf/missing.ini: not found", -1},
        {{"-i", "big.ini"}, kArgsFail, "kedro: INI file big.ini: is larger than 1 MiB", -1},
        {{"-i", "small.ini"}, kArgsContinue, nullptr, 12},
        {{"a.abr"}, kArgsContinue, nullptr, -1},                 // no kedro.ini: the defaults
        // The -f list is read as often as the main screen comes back: checked once, at the start.
        {{"-f", "missing.lst"}, kArgsFail, "kedro: list file missing.lst: No such file", -1},
        {{"-f", "big.ini"}, kArgsFail, "kedro: list file big.ini: is larger than 1 MiB", -1},
        {{"-f", "conf"}, kArgsFail, "kedro: list file conf: is a directory", -1},
        {{"-f", "small.ini", "-i", "small.ini"}, kArgsContinue, nullptr, 12},
    };
    const int default_sweeps = g_settings.sweeps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + std::string(" ") + (c.args.size() > 1 ? c.args[1] : ""));
        cmdline_reset_for_test();
        settings_defaults();
        EXPECT_EQ(run(c.args, true), c.rc);
        if (c.said) {
            EXPECT_NE(err_text.find(c.said), std::string::npos) << err_text;
        } else {
            EXPECT_EQ(err_text, "");
        }
        EXPECT_EQ(g_settings.sweeps, c.sweeps < 0 ? default_sweeps : c.sweeps);
        if (c.rc == kArgsFail) {
            EXPECT_FALSE(file_exists("11A05B00.TMP")) << "the list of names stays";
        }
        cmdline_cleanup();
    }
}

TEST_F(CommandLineTest, SweepListGivesNamesOneByOne) {
    dir.write("swp.lst", "\n   \n  indented.swp\nfirst.swp trailing words\n\tx\nsecond.swp\n");
    EXPECT_EQ(run({"-l", "swp.lst", "-c"}), kArgsContinue);
    const CommandLine& cl = command_line();
    EXPECT_FALSE(cl.cavity_mode);  // the rest of the line is ignored
    EXPECT_TRUE(cl.sweep_list);
    EXPECT_EQ(cl.run_mode, 2);
    EXPECT_STREQ(cl.record_file, "first.swp");
    EXPECT_STREQ(g_settings.Record_File, "first.swp");
    EXPECT_EQ(next_sweep_file(), 1);
    EXPECT_STREQ(g_settings.Record_File, "second.swp");
    EXPECT_EQ(next_sweep_file(), 0);
    EXPECT_EQ(next_sweep_file(), 0);  // closed stays closed
    EXPECT_STREQ(g_settings.Record_File, "second.swp");
}

// A NUL byte ends the name on its line; the next line is the next name.
TEST_F(CommandLineTest, SweepListNulEndsOnlyItsOwnLine) {
    using namespace std::string_literals;
    dir.write("nul.lst", "one.swp\0junk\ntwo.swp\n\0three.swp\nfour\0\nfive.swp"s);
    EXPECT_EQ(run({"-l", "nul.lst"}), kArgsContinue);
    EXPECT_STREQ(g_settings.Record_File, "one.swp");
    EXPECT_EQ(next_sweep_file(), 1);
    EXPECT_STREQ(g_settings.Record_File, "two.swp");
    EXPECT_EQ(next_sweep_file(), 1);                 // the line that starts with NUL is empty
    EXPECT_STREQ(g_settings.Record_File, "four");
    EXPECT_EQ(next_sweep_file(), 1);
    EXPECT_STREQ(g_settings.Record_File, "five.swp");
    EXPECT_EQ(next_sweep_file(), 0);
}

TEST_F(CommandLineTest, SweepListThatCannotBeOpened) {
    EXPECT_EQ(run({"-l", "absent.lst"}), kArgsContinue);
    EXPECT_EQ(command_line().run_mode, 2);
    EXPECT_STREQ(command_line().record_file, "");
    EXPECT_NE(err_text.find("absent.lst"), std::string::npos);
    EXPECT_EQ(next_sweep_file(), 0);
}

TEST_F(CommandLineTest, NamesTooLongForTheirFieldAreRefused) {
    std::string long_swp(100, 's');
    EXPECT_EQ(run({"-R", long_swp.c_str()}), kArgsContinue);
    EXPECT_STREQ(command_line().record_file, "");
    EXPECT_NE(err_text.find("too long"), std::string::npos);

    cmdline_reset_for_test();
    std::string long_abr(200, 'a');
    EXPECT_EQ(run({long_abr.c_str(), "ok.abr"}), kArgsContinue);
    EXPECT_EQ(read_file(command_line().temp_list), "ok.abr\n");
}

// The temporary list keeps one name a line, so a name holding a line break cannot be listed:
// written as it is, it would be read back as two names that were never given.
TEST_F(CommandLineTest, NameWithALineBreakIsNotSplitIntoTwo) {
    EXPECT_EQ(run({"a.abr\nz.abr", "b.abr", "c\r.abr"}), kArgsContinue);
    EXPECT_EQ(read_file(command_line().temp_list), "b.abr\n");
    EXPECT_NE(err_text.find("line break"), std::string::npos);
}

TEST_F(CommandLineTest, StartupReadsTheIniAndTheCommandLineWins) {
    dir.write("my.ini", "[ABR]\nsweeps = 9\nRun_mode = 2\nRecord_File = ini.swp\n");
    EXPECT_EQ(run({"-i", "my.ini", "-R", "cmd.swp"}, true), kArgsContinue);
    EXPECT_EQ(g_settings.sweeps, 9);
    EXPECT_EQ(g_settings.Run_mode.index, 1);
    EXPECT_STREQ(g_settings.Record_File, "cmd.swp");
}

TEST_F(CommandLineTest, StartupWithoutOverridesKeepsTheIniValues) {
    dir.write("kedro.ini", "[ABR]\nRun_mode = 2\nRecord_File = ini.swp\n");
    EXPECT_EQ(run({}, true), kArgsContinue);
    EXPECT_EQ(g_settings.Run_mode.index, 2);
    EXPECT_STREQ(g_settings.Record_File, "ini.swp");
}

// The INI rate becomes one the card can run at; before any card is chosen the whole rate table
// answers (30000 is nearest to 32000), and a table rate stays as it is.
TEST_F(CommandLineTest, StartupTakesTheNearestCardRate) {
    dir.write("kedro.ini", "[ABR]\nrate = 30000\n");
    EXPECT_EQ(run({}, true), kArgsContinue);
    EXPECT_EQ(g_settings.rate, 32000);
    dir.write("kedro.ini", "[ABR]\nrate = 48000\n");
    EXPECT_EQ(run({}, true), kArgsContinue);
    EXPECT_EQ(g_settings.rate, 48000);
}

TEST_F(CommandLineTest, StartupStopsOnUsageBeforeReadingTheIni) {
    dir.write("kedro.ini", "[ABR]\nsweeps = 9\n");
    EXPECT_EQ(run({"-z"}, true), kArgsExit);
    EXPECT_EQ(g_settings.sweeps, 20);
    EXPECT_EQ(out_text, kUsageText);
}

TEST(ProgramDir, FromArgv0OrTheRunningExecutable) {
    cmdline_reset_for_test();
    set_program_dir("/opt/kedro/bin/kedro");
    EXPECT_STREQ(program_dir(), "/opt/kedro/bin/");
    set_program_dir("tools\\kedro.exe");
    EXPECT_STREQ(program_dir(), "tools\\");
    set_program_dir("./kedro");
    EXPECT_STREQ(program_dir(), "./");

    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    *(std::strrchr(exe, '/') + 1) = '\0';
    set_program_dir("kedro");
    EXPECT_STREQ(program_dir(), exe);
    cmdline_reset_for_test();
}

// The question asked before any window exists must have parse_args' answer for every command
// line, or the banner would be printed twice, or a start would go on without a window.
TEST_F(CommandLineTest, EndsAtOnceAgreesWithTheParser) {
    const std::vector<std::vector<const char*>> cases = {
        {}, {"a.abr"}, {"-v"}, {"-h"}, {"-"}, {"a.abr", "-q", "b.abr"},
        {"-pX", "-monochrome", "-r1280", "-c", "-b"},
        {"-i", "-v"},                  // -v is the INI file's name
        {"-f", "-v"},                  // and here the list file's
        {"-i"}, {"-f"}, {"-l"}, {"-P"}, {"-R"},
        {"-R", "x.swp", "-v"},         // the scan stops at the sweep file
        {"-P", "x.swp", "-q"},
        {"-l", "no_such_list", "-v"},
        {"-P", "-v"},                  // -v is the sweep file's name: the scan stops there
        {"-m", "-v", "-R", "x.swp"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> store{"/opt/kedro/kedro"};
        std::string shown;
        for (const char* a : args) {
            store.emplace_back(a);
            shown += std::string(" ") + a;
        }
        SCOPED_TRACE(shown);
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        const bool at_once = args_end_at_once(static_cast<int>(store.size()), argv.data());
        cmdline_reset_for_test();
        const int rc = run(args);
        EXPECT_EQ(at_once, rc == kArgsExit);
        cmdline_cleanup();
    }
}
