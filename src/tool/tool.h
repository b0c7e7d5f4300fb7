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
    TOOL_OPT_INI = 1,        // -i INI (--ini INI)
    TOOL_OPT_SET = 2,        // --set KEY=VALUE, repeatable
    TOOL_OPT_OUT = 4,        // -o OUT (--output OUT) and --force
};
constexpr unsigned kAllShared = TOOL_OPT_INI | TOOL_OPT_SET | TOOL_OPT_OUT;

// One option of a command's own: a flag (value null) or an option with a value. A name of one
// letter ("-r") is a short option (also "-rVALUE"), a longer one ("--entry") a long option (also
// "--entry=VALUE", and any unambiguous abbreviation).
struct ToolOption {
    const char* name;        // "--json", "-r" ...
    bool* flag;              // set to true when given (flags)
    std::string* value;      // the value given (options with a value)
};

struct ToolArgs {
    std::string ini, output;
    bool force = false;                  // --force: an existing output may be replaced
    std::vector<std::string> sets;
    std::vector<std::string> files;      // the arguments that are no options, in order
};

constexpr int kToolGoOn = -1;     // tool_parse: the command goes on

// Reads argv[1..argc) of `command` (argv[0] the command's name) with getopt_long: --help or -h
// prints `help` on standard output, --version the version; the shared options named by `shared`
// and the command's own `options` fill *out; "--" ends the options. An unknown option, one
// without its value or a flag given a value is a usage error (the message is printed). Returns
// kToolGoOn, or the command's exit status: kToolOk after the help or the version, kToolUsage.
int tool_parse(const char* command, const char* help, int argc, char** argv, unsigned shared,
               const ToolOption* options, size_t option_count, ToolArgs* out);
template <size_t N>
int tool_parse(const char* command, const char* help, int argc, char** argv, unsigned shared,
               const ToolOption (&options)[N], ToolArgs* out) {
    return tool_parse(command, help, argc, argv, shared, options, N, out);
}

// "kedrotool <version>" on standard output.
void tool_print_version();

// "kedrotool: <file>: <what>" on stderr; returns kToolFailed.
int tool_fail(const std::string& file, const std::string& what);
// "kedrotool <command>: <what>" and the hint to --help on stderr; returns kToolUsage.
int tool_usage(const char* command, const std::string& what);

// The settings in force: the built-in defaults, then the INI file (when ini is not empty), then
// each "KEY=VALUE" in the order given, as lines of the INI file would set them. 0; or kToolUsage
// for an unknown key, a malformed pair or a value with a line break, kToolFailed for an INI file
// that cannot be read (the message is printed).
int tool_settings(const char* command, const std::string& ini, const std::vector<std::string>& sets);

// An output file written whole or not at all, and never over something it must not replace.
// check() looks at the name before the work starts; create() makes the temporary file beside it
// (an unpredictable name from mkstemp, created exclusively without following a link, mode 0600);
// the data goes there, through open() or fd() or by name; commit() syncs it, renames it into
// place and syncs the folder. Destruction without commit() removes the temporary.
class ToolOutput {
public:
    ToolOutput() = default;
    ~ToolOutput();
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;
    // The output named by args (-o, --force) for `command`: its extension must be one of
    // `extensions` (lower case, without the dot; a usage error otherwise); a name that exists is
    // refused unless --force was given, and always when it is a directory, a FIFO or a device, or
    // when it is the same file as one of `inputs` (by any name or link). kToolOk, or the exit
    // status after the message.
    int check(const char* command, const ToolArgs& args, const std::vector<const char*>& extensions,
              const std::vector<std::string>& inputs);
    // Creates the temporary file. kToolOk, or kToolFailed after the message.
    int create();
    const std::string& temp() const { return temp_; }
    const std::string& path() const { return path_; }
    // A stdio stream on the temporary (owned here, closed by commit()). Null when it cannot be had.
    FILE* open();
    // A descriptor of its own on the temporary (the caller closes it); -1 when it cannot be had.
    int dup_fd() const;
    // For a writer that makes its own private file and moves it onto the temporary's name (the
    // sweep file appears under a name only with its header written): takes the file open as
    // `writer_fd` as the temporary, when that is what the name now holds. kToolOk, or
    // kToolFailed after the message.
    int adopt(int writer_fd);
    // Flushes and syncs the temporary, checks it is still the file create() made and that the
    // name still holds nothing it must not replace, renames it and syncs the folder. kToolOk, or
    // kToolFailed after the message (the temporary is removed).
    int commit();
private:
    int fail(const std::string& what);
    int check_name();
    std::string path_, temp_;
    bool force_ = false;
    std::vector<std::pair<unsigned long long, unsigned long long>> inputs_;  // device, inode
    std::vector<std::string> input_names_;
    int fd_ = -1;                         // the temporary as created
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
