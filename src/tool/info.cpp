// tool/info.cpp -- `kedrotool info`: what each file holds, as text or JSON.
#include <cstring>
#include <string>
#include <vector>

#include "tool/describe.h"
#include "tool/tool.h"

namespace {

// The usage text handed to tool_parse for `info`.
constexpr const char* kHelp =
    "Usage: kedrotool info [--json] [-i INI] FILE...\n"
    "Describes KEDRO files: ABR and CAL recordings, BIN files, sweep files of every version and\n"
    "stimulus files: kind, version, patient, date, rate, points, channels, sweeps, sets, stop\n"
    "reason and quality measures, the entries of a BIN file.\n"
    "  --json    print one JSON array with an object per file\n"
    "  -i INI    settings for the stop rule (PQM_Stop, OK_Stop); built-in defaults otherwise\n";

}  // namespace

// Every file is described before anything is printed. The first file that fails to be described
// ends the command with that file's code, so no output at all is printed for the other files.
int tool_info(int argc, char** argv) {
    bool json = false;
    const ToolOption options[] = {{"--json", &json, nullptr}};
    ToolArgs args;
    if (const int rc = tool_parse("info", kHelp, argc, argv, TOOL_OPT_INI, options, &args); rc != kToolGoOn)
        return rc;
    const std::vector<std::string>& files = args.files;
    if (files.empty()) return tool_usage("info", "no file named");
    if (const int rc = tool_settings("info", args.ini, {})) return rc;
    std::vector<InfoNode> nodes;
    for (const std::string& f : files) {
        InfoNode n;
        if (const int rc = tool_describe(f, &n)) return rc;
        nodes.push_back(n);
    }
    // With JSON, the output is one array holding every file's tree. As text, a blank line
    // separates one file from the next.
    if (json) {
        JsonOut j(stdout);
        j.begin_array();
        for (const InfoNode& n : nodes) info_print_json(n, j);
        j.end_array();
        std::fputc('\n', stdout);
    } else {
        for (size_t i = 0; i < nodes.size(); i++) {
            if (i) std::fputc('\n', stdout);
            info_print_text(nodes[i], stdout);
        }
    }
    // Flushing makes a write error on stdout show up here, where it is reported as a failure.
    return std::fflush(stdout) == 0 ? kToolOk : tool_fail("stdout", "write failed");
}
