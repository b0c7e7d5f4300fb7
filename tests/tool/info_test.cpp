// kedrotool info and the program's command line: a recording and its sweep file described as text
// and as JSON (read back with Python's JSON parser), the help of each command, and the exit codes.
#include <gtest/gtest.h>

#include "tool/tool_run.h"

namespace {

using namespace tool_test;

// Records three set pairs live, then describes the ABR file and its sweep file in one call. The
// sweep file holds two sets per pair, so 3 pairs must show as sets: 6.
TEST(KedrotoolInfo, DescribesARecordingAndItsSweepFile) {
    const fs::path dir = e2e_dir();
    const std::string abr = record_live(dir, 3);
    ASSERT_FALSE(abr.empty());
    const ToolRun r = run_tool(dir, {"info", abr, "rec.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"kind: ABR", "kind: sweep file", "set_pairs: 3", "sets: 6", "rate_hz: 32000",
                             "points: 1024", "channels: B", "sweeps_per_set: 20", "version: 6",
                             "stop_reason: Terminated because max. sweeps reached."})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    const ToolRun j = run_tool(dir, {"info", "--json", abr, "rec.swp"});
    ASSERT_EQ(j.status, 0) << j.err;
    std::ofstream(dir / "info.json") << j.out;
    // The JSON is checked by Python's own parser rather than by searching the text, so malformed
    // output makes the command exit non-zero and fails the assertion below.
    const std::string cmd = "cd '" + dir.string() + "' && python3 -c 'import json; d = json.load(open(\"info.json\")); "
                            "print(len(d), d[0][\"kind\"], d[0][\"set_pairs\"], d[1][\"sets\"], d[0][\"patient\"][\"ear\"])' > parsed.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream parsed(slurp(dir / "parsed.txt"));
    int n = 0, pairs = 0, sets = 0;
    std::string kind;
    // print separates its values with spaces, so stream extraction reads them in order: d[0] is
    // the ABR file and d[1] the sweep file, as given on the command line.
    parsed >> n >> kind >> pairs >> sets;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(kind, "ABR");
    EXPECT_EQ(pairs, 3);
    EXPECT_EQ(sets, 6);
}

// Help exits 0, usage mistakes exit 2 and unreadable files exit 1, each naming the offending word
// or file.
TEST(KedrotoolInfo, HelpUsageAndBadFilesHaveTheirExitCodes) {
    const fs::path dir = e2e_dir();
    std::ofstream(dir / "text.ABR") << "not a recording";
    // Starts with the SW6 tag of a version-6 sweep file but stops long before a full header.
    std::ofstream(dir / "cut.swp") << "SW6" << '\0' << "short";
    // on_stdout picks the stream to search: help is printed to standard output, and errors to
    // standard error.
    struct Case { std::vector<std::string> args; int status; const char* text; bool on_stdout; };
    const Case cases[] = {
        {{"--help"}, 0, "reaverage", true},
        {{"info", "--help"}, 0, "--json", true},
        {{"reaverage", "--help"}, 0, "--set KEY=VALUE", true},
        {{"export", "--help"}, 0, ".edf", true},
        {{}, 2, "Usage", false},
        {{"frobnicate"}, 2, "frobnicate", false},
        {{"info"}, 2, "no file", false},
        {{"info", "--bogus", "x"}, 2, "--bogus", false},
        {{"info", "text.ABR"}, 1, "text.ABR", false},
        {{"info", "cut.swp"}, 1, "cut.swp", false},
        {{"info", "absent.ABR"}, 1, "absent.ABR", false},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << r.err;
        EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
