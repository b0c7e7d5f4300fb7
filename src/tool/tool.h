// tool/tool.h -- kedrotool, the program without a window: the subcommands' entry points, the exit
// codes, the settings it runs with (-i INI and --set KEY=VALUE read through the INI reader), the
// output files written under a temporary name and renamed only when complete, the JSON writer
// and the progress bar.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int kToolOk = 0;
constexpr int kToolFailed = 1;      // a bad file or a failed write (one line on stderr)
constexpr int kToolUsage = 2;       // a usage error

// The whole program: argv[1] the subcommand.
int tool_main(int argc, char** argv);

int tool_info(int argc, char** argv);
int tool_reaverage(int argc, char** argv);
int tool_export(int argc, char** argv);
int tool_render(int argc, char** argv);
int tool_simulate(int argc, char** argv);

// ---- the command line of a command ----------------------------------------------------------------

// The options several commands share; a command names those it takes.
enum ToolSharedOption : unsigned {
    TOOL_OPT_INI = 1,        // -i INI
    TOOL_OPT_SET = 2,        // --set KEY=VALUE, repeatable
    TOOL_OPT_OUT = 4,        // -o OUT
};
constexpr unsigned kAllShared = TOOL_OPT_INI | TOOL_OPT_SET | TOOL_OPT_OUT;

// One option of a command's own: a flag (value null) or an option with a value.
struct ToolOption {
    const char* name;        // "--json", "-r" ...; an option with a value also takes "-rVALUE"
    bool* flag;              // set to true when given (flags)
    std::string* value;      // the value given (options with a value)
};

struct ToolArgs {
    std::string ini, output;
    std::vector<std::string> sets;
    std::vector<std::string> files;      // the arguments that are no options, in order
};

constexpr int kToolGoOn = -1;     // tool_parse: the command goes on

// Reads argv[1..argc) of `command` (argv[0] the command's name): --help or -h prints `help` on
// standard output; the shared options named by `shared` and the command's own `options` fill
// *out; an unknown option or one without its value is a usage error (the message is printed).
// Returns kToolGoOn, or the command's exit status: kToolOk after the help, kToolUsage.
int tool_parse(const char* command, const char* help, int argc, char** argv, unsigned shared,
               const ToolOption* options, size_t option_count, ToolArgs* out);
template <size_t N>
int tool_parse(const char* command, const char* help, int argc, char** argv, unsigned shared,
               const ToolOption (&options)[N], ToolArgs* out) {
    return tool_parse(command, help, argc, argv, shared, options, N, out);
}

// "kedrotool: <file>: <what>" on stderr; returns kToolFailed.
int tool_fail(const std::string& file, const std::string& what);
// "kedrotool <command>: <what>" and the hint to --help on stderr; returns kToolUsage.
int tool_usage(const char* command, const std::string& what);

// The settings in force: the built-in defaults, then the INI file (when ini is not empty), then
// each "KEY=VALUE" in the order given, as lines of the INI file would set them. 0; or kToolUsage
// for an unknown key or a malformed pair, kToolFailed for an INI file that cannot be read (the
// message is printed).
int tool_settings(const char* command, const std::string& ini, const std::vector<std::string>& sets);

// An output file written whole or not at all: the data goes to a temporary name beside `path`,
// commit() renames it into place; destruction without commit() removes the temporary.
class ToolOutput {
public:
    explicit ToolOutput(std::string path);
    ~ToolOutput();
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;
    const std::string& temp() const { return temp_; }
    const std::string& path() const { return path_; }
    // Opens the temporary for writing (stdio). Null when it cannot be created.
    FILE* open();
    // Closes the stdio stream (when open) and renames. 0, or -1 (the temporary is removed).
    int commit();
private:
    std::string path_, temp_;
    FILE* f_ = nullptr;
    bool done_ = false;
};

// The lower-case extension of a path without the dot ("" when none).
std::string tool_extension(const std::string& path);

// A small JSON writer: objects and arrays nest, commas are placed, strings escaped, non-finite
// numbers written as null.
class JsonOut {
public:
    explicit JsonOut(FILE* f) : f_(f) {}
    void begin_object(const char* key = nullptr);
    void end_object();
    void begin_array(const char* key = nullptr);
    void end_array();
    void str(const char* key, const std::string& v);
    void num(const char* key, double v);
    void integer(const char* key, long long v);
    void boolean(const char* key, bool v);
    void value(double v);                 // an array element
private:
    void sep(const char* key);
    void quoted(const std::string& s);
    FILE* f_;
    std::vector<bool> first_{true};
};

// A progress bar on stderr, drawn only when stderr is a terminal; quiet otherwise.
class Progress {
public:
    Progress(const char* what, int64_t total);
    ~Progress();
    void update(int64_t done);
private:
    const char* what_;
    int64_t total_;
    int last_ = -1;
    bool shown_;
};
