// kedrotool's command line and its outputs: getopt_long's forms of every option (--set=K=V,
// --version and --help on every command, "--", clear errors for unknown options and missing
// values); an output never replaces an existing file without --force, never one of the command's
// inputs (by its own name, a hard link or a symbolic link), never writes through a link planted
// at its name, never touches a directory, FIFO or device, must carry its command's extension, and
// is created 0600 whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool/tool_run.h"

namespace {

using namespace tool_test;

// A sweep file of the simulated subject (rec.swp), its average (rec.ABR) and the INI file.
void make_files(const fs::path& dir) {
    abr_e2e::write_ini(dir, {});
    ToolRun r = run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "60", "--sweeps", "400", "-o", "rec.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "--set", "Wt_Av=0", "-o", "rec.ABR"});
    ASSERT_EQ(r.status, 0) << r.err;
}

unsigned mode_of(const fs::path& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

bool is_link(const fs::path& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(KedrotoolOptions, EveryFormOfTheOptionsAndEveryMistakeHasItsAnswer) {
    const fs::path dir = e2e_dir();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;            // expected in standard output (status 0) or error
    };
    const Case cases[] = {
        {{"--version"}, 0, "1.32"},
        {{"info", "--version"}, 0, "1.32"},
        {{"reaverage", "--version"}, 0, "1.32"},
        {{"export", "--version"}, 0, "1.32"},
        {{"render", "--version"}, 0, "1.32"},
        {{"simulate", "--version"}, 0, "1.32"},
        {{"info", "--help"}, 0, "Usage: kedrotool info"},
        {{"reaverage", "-h"}, 0, "Usage: kedrotool reaverage"},
        {{"export", "--help"}, 0, "Usage: kedrotool export"},
        {{"render", "--help"}, 0, "Usage: kedrotool render"},
        {{"simulate", "--help"}, 0, "Usage: kedrotool simulate"},
        // The help comes whatever stands before it, as long as that parses.
        {{"render", "x.ABR", "--help"}, 0, "Usage: kedrotool render"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"simulate", "--bogus", "-o", "a.swp"}, 2, "unknown option --bogus"},
        {{"simulate", "-q", "-o", "a.swp"}, 2, "unknown option -q"},
        {{"info", "--bogus=3", "x.ABR"}, 2, "unknown option --bogus"},
        {{"info", "--json=yes", "x.ABR"}, 2, "--json takes no value"},
        {{"render", "x.ABR", "-o"}, 2, "-o wants a value"},
        {{"render", "x.ABR", "-o", "x.png", "--entry"}, 2, "--entry wants a value"},
        {{"reaverage", "x.swp", "-o", "x.ABR", "--set"}, 2, "--set wants a value"},
        // Options a command does not take are unknown to it.
        {{"info", "-o", "x.csv", "x.ABR"}, 2, "unknown option -o"},
        {{"export", "x.ABR", "--set", "sets=3", "-o", "x.csv"}, 2, "unknown option --set"},
        {{"info", "--force", "x.ABR"}, 2, "unknown option --force"},
        // After "--" a name that starts with '-' is a file, not an option.
        {{"info", "--", "-missing.ABR"}, 1, "-missing.ABR"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(dir, c.args);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << ": " << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << line << ": " << r.out << r.err;
    }
}

// --set KEY=VALUE, --set=KEY=VALUE, the long names of -i and -o and options after the file all
// give the same file; a value with a line break is refused before anything is read.
TEST(KedrotoolOptions, SetTakesBothFormsAndRefusesLineBreaks) {
    const fs::path dir = e2e_dir();
    abr_e2e::write_ini(dir, {});
    const std::vector<std::vector<std::string>> forms = {
        {"simulate", "-i", "kedro.ini", "--set", "size=512", "--level", "60", "--sweeps", "40", "-o", "a.swp"},
        {"simulate", "--ini=kedro.ini", "--set=size=512", "--level=60", "--sweeps=40", "--output=b.swp"},
    };
    for (const auto& args : forms) {
        const ToolRun r = run_tool(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const ToolRun a = run_tool(dir, {"info", "a.swp"}), b = run_tool(dir, {"info", "b.swp"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("512"), std::string::npos) << a.out;
    EXPECT_EQ(slurp(dir / "a.swp").size(), slurp(dir / "b.swp").size());
    EXPECT_EQ(a.out.substr(a.out.find('\n')), b.out.substr(b.out.find('\n')));

    for (const char* bad : {"sweeps=10\n[SYSTEM]\nDSP_code=hw:0", "Label=x\r[ABR]", "sweeps=10\n"}) {
        const ToolRun r = run_tool(dir, {"simulate", "-i", "kedro.ini", "--set", bad, "--level", "60",
                                         "--sweeps", "40", "-o", "c.swp"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("line break"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "c.swp"));
    }
}

// Each case starts from the same files; `setup` plants what the case needs, `untouched` names a
// file whose bytes must stay as they were.
TEST(KedrotoolOutputs, ExistingFilesInputsLinksAndSpecialFilesAreNeverWrittenOver) {
    const fs::path dir = e2e_dir();
    make_files(dir);
    ASSERT_FALSE(HasFailure());
    std::ofstream(dir / "victim.txt") << "someone else's file\n";
    std::ofstream(dir / "old.ABR") << "an older recording\n";
    std::ofstream(dir / "old.csv") << "an older export\n";
    fs::copy_file(dir / "rec.ABR", dir / "same.png");         // an ABR file under a picture's name
    fs::copy_file(dir / "kedro.ini", dir / "ini.swp");        // an INI file under a sweep file's name
    ASSERT_EQ(link((dir / "rec.ABR").c_str(), (dir / "hard.png").c_str()), 0);
    fs::create_symlink("rec.ABR", dir / "sym.png");
    fs::create_symlink("rec.swp", dir / "sym.swp");
    fs::create_symlink("victim.txt", dir / "planted.csv");
    fs::create_symlink("not-yet.txt", dir / "dangling.csv");
    fs::create_symlink("/dev/null", dir / "device.csv");
    fs::create_directory(dir / "folder.png");
    ASSERT_EQ(mkfifo((dir / "fifo.csv").c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* text;            // in standard error when the status is not 0
        const char* untouched;       // a file whose bytes stay as they were ("" none)
    };
    const Case cases[] = {
        {"an existing output", {"reaverage", "rec.swp", "-o", "old.ABR"}, 1, "--force", "old.ABR"},
        {"an existing export", {"export", "rec.ABR", "-o", "old.csv"}, 1, "exists", "old.csv"},
        {"the input by its own name", {"render", "same.png", "-o", "same.png", "--force"}, 1, "same file", "same.png"},
        {"the INI file by its own name", {"simulate", "-i", "ini.swp", "--level", "60", "--sweeps", "40", "-o", "ini.swp", "--force"},
         1, "same file", "ini.swp"},
        {"the input through a hard link", {"render", "rec.ABR", "-o", "hard.png", "--force"}, 1, "same file", "rec.ABR"},
        {"the input through a symbolic link", {"render", "rec.ABR", "-o", "sym.png", "--force"}, 1, "same file", "rec.ABR"},
        {"an input named through a link", {"export", "sym.png", "-o", "rec.csv"}, 0, "", "rec.ABR"},
        {"a planted link", {"export", "rec.ABR", "-o", "planted.csv"}, 1, "exists", "victim.txt"},
        {"a dangling planted link", {"export", "rec.ABR", "-o", "dangling.csv"}, 1, "exists", ""},
        {"a link to a device", {"export", "rec.ABR", "-o", "device.csv", "--force"}, 1, "not a regular file", ""},
        {"a FIFO", {"export", "rec.ABR", "-o", "fifo.csv", "--force"}, 1, "not a regular file", ""},
        {"a directory", {"render", "rec.ABR", "-o", "folder.png", "--force"}, 1, "is a directory", ""},
        {"render to an ABR name", {"render", "rec.ABR", "-o", "rec2.ABR"}, 2, ".png", "rec.ABR"},
        {"reaverage to a sweep file name", {"reaverage", "rec.swp", "-o", "rec.swp"}, 2, ".abr", "rec.swp"},
        {"reaverage to a picture", {"reaverage", "rec.swp", "-o", "x.png"}, 2, ".abr", ""},
        {"simulate to an ABR name", {"simulate", "--level", "60", "--sweeps", "40", "-o", "x.ABR"}, 2, ".swp", ""},
        {"export to text", {"export", "rec.ABR", "-o", "x.txt"}, 2, ".csv, .json, .edf or .wav", ""},
        {"export without an extension", {"export", "rec.ABR", "-o", "csv"}, 2, ".wav", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = *c.untouched ? slurp(dir / c.untouched) : "";
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        }
        if (*c.untouched) {
            EXPECT_EQ(slurp(dir / c.untouched), before);
        }
        EXPECT_EQ(leftover_temporaries(dir), std::vector<std::string>{});
    }
    // Nothing was made under the refused names, and the planted things are as they were.
    for (const char* name : {"rec2.ABR", "x.png", "x.ABR", "x.txt", "csv", "not-yet.txt"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(is_link(dir / "planted.csv"));
    EXPECT_TRUE(is_link(dir / "dangling.csv"));
    EXPECT_TRUE(is_link(dir / "sym.png"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.csv"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
}

// --force replaces a file and a planted link (the link itself, never what it leads to).
TEST(KedrotoolOutputs, ForceReplacesTheNameNotWhatALinkLeadsTo) {
    const fs::path dir = e2e_dir();
    make_files(dir);
    ASSERT_FALSE(HasFailure());
    std::ofstream(dir / "victim.txt") << "someone else's file\n";
    std::ofstream(dir / "old.ABR") << "an older recording\n";
    fs::create_symlink("victim.txt", dir / "planted.csv");
    fs::create_symlink("not-yet.txt", dir / "dangling.csv");

    ToolRun r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "--force", "-o", "old.ABR"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(abr_e2e::load(dir / "old.ABR").ok);
    EXPECT_EQ(mode_of(dir / "old.ABR"), 0600u);
    for (const char* name : {"planted.csv", "dangling.csv"}) {
        SCOPED_TRACE(name);
        r = run_tool(dir, {"export", "rec.ABR", "-o", name, "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(is_link(dir / name));
        EXPECT_EQ(slurp(dir / name).rfind("time [ms],", 0), 0u);
    }
    EXPECT_EQ(slurp(dir / "victim.txt"), "someone else's file\n");
    EXPECT_FALSE(fs::exists(dir / "not-yet.txt"));
    EXPECT_EQ(leftover_temporaries(dir), std::vector<std::string>{});
}

// Recordings and their exports are patient data: every output is 0600, under umask 000 too.
TEST(KedrotoolOutputs, EveryOutputIsPrivateWhateverTheUmask) {
    const fs::path dir = e2e_dir();
    abr_e2e::write_ini(dir, {});
    const mode_t saved = umask(0);
    const std::vector<std::vector<std::string>> runs = {
        {"simulate", "-i", "kedro.ini", "--level", "60", "--sweeps", "400", "-o", "rec.swp"},
        {"reaverage", "rec.swp", "-i", "kedro.ini", "--set", "Wt_Av=0", "-o", "rec.ABR"},
        {"render", "rec.ABR", "-i", "kedro.ini", "-o", "rec.png"},
        {"export", "rec.ABR", "-o", "rec.csv"},
        {"export", "rec.ABR", "-o", "rec.json"},
        {"export", "rec.ABR", "-o", "rec.edf"},
        {"export", "rec.ABR", "-o", "rec.wav"},
    };
    for (const auto& args : runs) {
        const std::string out = args.back();
        SCOPED_TRACE(out);
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(dir / out), 0600u);
    }
    umask(saved);
}

}  // namespace
