// Screen printing in the running program: ^W, the File menu's row and ^P in the bar each hand one
// print to the port's command, with the label over the bar while it is made.
#include <filesystem>
#include <fstream>
#include <string>

#include "kedro_run.h"

namespace fs = std::filesystem;

namespace {

std::string count_lines(const fs::path& p) {
    std::ifstream in(p);
    int n = 0;
    std::string first;
    for (std::string line; std::getline(in, line); n++)
        if (n == 0) first = line;
    return std::to_string(n) + " " + first;
}

TEST(PrintEndToEnd, CtrlWFileRowAndCtrlPEachPrintOnce) {
    const fs::path dir = e2e_dir();
    // The stand-in printer appends the first line of each print it gets.
    // The INI file's port is one word: the command is the script itself.
    std::ofstream(dir / "printer.sh") << "#!/bin/sh\nhead -n 1 \"$1\" >> prints.txt\n";
    fs::permissions(dir / "printer.sh", fs::perms::owner_all);
    std::ofstream(dir / "kedro.ini") << "[PRINTER]\nPort = !./printer.sh\nLabel = Ward 3 Clinic\n";
    const std::string script =
        "until Limit\n"
        "key Ctrl+W\n"
        "key F\nuntil Printer Setup...\nkey P\n"
        "until Ward 3 Clinic\n"
        "key Ctrl+P\n"
        "key Ctrl+C\n";
    const KedroRun run = run_kedro(dir, script, {"-i", "kedro.ini"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_lines(dir / "prints.txt"), "3 %!PS-Adobe-2.0 EPSF-2.0");
    int labels = 0;
    for (const LoggedText& t : run.texts)
        if (t.text == "Ward 3 Clinic" && t.x == 4 && t.fg == 15 && t.bg == 1) labels++;
    EXPECT_EQ(labels, 3);
}

}  // namespace
