// End-to-end: what killed runs left in the working folder. At start-up a complete recording under
// a temporary name is offered (kept under the next dated name, or removed), the other temporary
// files of the program's writers are removed with a message, and nothing else is touched: not
// files of the same pattern that are not the program's (another owner's mode, a link, a folder),
// and nothing at all while another run holds the folder.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abr_run.h"
#include "files/folder_lock.h"
#include "frame/leftovers.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

constexpr const char* kLeftRecording = "out.abr.Ab12Cd";

// A finished recording of 3 pairs (a real test, saved), moved to a temporary name as a run killed
// between writing and naming it leaves it; then the program's other temporary files and files of
// the same pattern that are not its own.
void prepare_folder(const fs::path& dir) {
    write_ini(dir, {{"sets", "3"}});
    const SavedTest t = run_saved(dir, "");
    ASSERT_EQ(t.file.r.pairs, 3);
    const std::vector<std::string> saved = dated_abr(dir);
    ASSERT_EQ(saved.size(), 1u);
    fs::rename(dir / saved[0], dir / kLeftRecording);
    for (const char* name : {"out.bin.Zz9Yy8", "kedro.cnt.Qq1Ww2", "texts.log.a1b2c3", "rec.swp.XyZ123",
                             "out.abr.Ee5Ff6"}) {
        std::ofstream(dir / name) << "part of a file";
        fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::ofstream(dir / "shared.abr.GgHhIi") << "made by someone else";        // mode 0644
    fs::permissions(dir / "shared.abr.GgHhIi", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    std::ofstream(dir / "notes.txt.JjKkLl") << "not a kind the program writes";
    fs::permissions(dir / "notes.txt.JjKkLl", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("shared.abr.GgHhIi", dir / "link.abr.MmNnOo");
    fs::create_directory(dir / "folder.abr.PpQqRr");
    std::ofstream(dir / "out.abr.Short") << "five letters: not a temporary name";
    fs::permissions(dir / "out.abr.Short", fs::perms::owner_read | fs::perms::owner_write);
}

const std::vector<std::string> kProgramsLeftovers = {"kedro.cnt.Qq1Ww2", "out.abr.Ab12Cd", "out.abr.Ee5Ff6",
                                                     "out.bin.Zz9Yy8", "rec.swp.XyZ123", "texts.log.a1b2c3"};
const std::vector<std::string> kNotTheProgramsFiles = {"shared.abr.GgHhIi", "notes.txt.JjKkLl", "link.abr.MmNnOo",
                                                       "folder.abr.PpQqRr", "out.abr.Short"};

TEST(LeftoversE2E, TheProgramsTemporaryFilesAreFoundAndNothingElse) {
    const fs::path dir = e2e_dir();
    prepare_folder(dir);
    EXPECT_EQ(leftovers_find(dir.string()), kProgramsLeftovers);
    EXPECT_TRUE(leftover_is_recording((dir / kLeftRecording).string()));
    EXPECT_FALSE(leftover_is_recording((dir / "out.abr.Ee5Ff6").string()));   // torn
    EXPECT_FALSE(leftover_is_recording((dir / "out.bin.Zz9Yy8").string()));   // not a recording
}

struct Answer {
    const char* key;                 // to "Keep it under a dated name?"
    bool kept;                       // a dated recording afterwards
    const char* then;                // the script's answer to what follows
};

TEST(LeftoversE2E, ARecordingIsOfferedAndTheRestRemoved) {
    const Answer answers[] = {{"y", true, "until File is saved in\nkey Enter\n"}, {"n", false, ""}};
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.key);
        const fs::path dir = e2e_dir(a.kept ? "LeftoversKept" : "LeftoversDeclined");
        prepare_folder(dir);
        const KedroRun r = run_kedro(dir, std::string("until Keep it under a dated name?\nkey ") + a.key +
                                              "\n" + a.then + "until left by earlier runs removed.\nkey Enter\n"
                                              "wait 300\nkey Ctrl+C\n",
                                     {"-i", "kedro.ini"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GE(count_with(r, kLeftRecording), 1);
        // Removed: every temporary file, the recording too when it was declined.
        EXPECT_EQ(count_with(r, a.kept ? "5 temporary files left by earlier runs removed."
                                       : "6 temporary files left by earlier runs removed."), 1);
        for (const std::string& n : kProgramsLeftovers) EXPECT_FALSE(fs::exists(dir / n)) << n;
        for (const std::string& n : kNotTheProgramsFiles) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / n))) << n;
        const std::vector<std::string> saved = dated_abr(dir);
        ASSERT_EQ(saved.size(), a.kept ? 1u : 0u);
        if (a.kept) {
            const Loaded l = load(dir / saved[0]);
            ASSERT_TRUE(l.ok);
            EXPECT_EQ(l.r.pairs, 3);
            EXPECT_GE(count_with(r, saved[0]), 1);     // "File is saved in" the dated name
        }
    }
}

// A run that holds the folder (here: the test, with the lock a run takes) keeps its files: the
// program asks nothing and removes nothing.
TEST(LeftoversE2E, NothingIsTouchedWhileAnotherRunUsesTheFolder) {
    const fs::path dir = e2e_dir();
    prepare_folder(dir);
    const int fd = open((dir / kFolderLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    const KedroRun r = run_kedro(dir, "until Limit\nwait 300\nkey Ctrl+C\n", {"-i", "kedro.ini"});
    close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_with(r, "Keep it under a dated name?"), 0);
    EXPECT_EQ(count_with(r, "removed"), 0);
    for (const std::string& n : kProgramsLeftovers) EXPECT_TRUE(fs::exists(dir / n)) << n;
}

}  // namespace
