// tool/tool.cpp -- kedrotool's dispatch, help, messages, settings, output files, JSON writer and
// progress bar (see tool.h).
#include "tool/tool.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/ini.h"
#include "config/line_reader.h"
#include "config/paths.h"
#include "config/regular_file.h"
#include "config/settings.h"
#include "config/version.h"
#include "files/safe_file.h"
#include "tulm/sim.h"

namespace {

// Written to standard output when help is asked for and to standard error with any other usage
// error.
constexpr const char* kUsage =
    "Usage: kedrotool COMMAND [OPTIONS]\n"
    "KEDRO recordings without the window.\n"
    "\n"
    "Commands:\n"
    "  info FILE...          what a KEDRO file holds (--json for JSON)\n"
    "  reaverage SWEEPFILE   average a sweep file again into an ABR file\n"
    "  export FILE -o OUT    a recording as .csv, .json, .edf or .wav\n"
    "  render FILE -o OUT.png  the review screen of a recording as a picture\n"
    "  simulate -o OUT.swp   a sweep file from the simulated subject\n"
    "\n"
    "kedrotool COMMAND --help describes a command; kedrotool --version prints the version.\n"
    "An output is never written over an existing file unless --force is given, and never over\n"
    "one of the command's inputs. Exit status: 0 done, 1 a bad file, an output that may not be\n"
    "replaced or a failed write, 2 a usage error.\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};
// Matched exactly against argv[1]; the command gets argv shifted by one, so its own argv[0] is the
// command name, which getopt_long skips.
constexpr Command kCommands[] = {
    {"info", tool_info},         {"reaverage", tool_reaverage}, {"export", tool_export},
    {"render", tool_render},     {"simulate", tool_simulate},
};

// Indexed by section - 1, with section from 1 to 4 as tool_settings passes it to ini_key.
constexpr const char* kSectionNames[] = {"[SYSTEM]", "[PRINTER]", "[ABR]", "[TONE]"};

}  // namespace

int tool_main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kToolUsage;
    }
    // Run before any command so that later lookups relative to the program's folder have it.
    set_program_dir(argv[0]);
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return kToolOk;
    }
    if (cmd == "--version") {
        tool_print_version();
        return kToolOk;
    }
    for (const Command& c : kCommands)
        if (cmd == c.name) return c.run(argc - 1, argv + 1);
    // An unknown first argument that starts with '-' and is longer than one character is reported
    // as an option, anything else as a command.
    if (cmd.size() > 1 && cmd[0] == '-') std::fprintf(stderr, "kedrotool: unknown option '%s'\n", cmd.c_str());
    else std::fprintf(stderr, "kedrotool: unknown command '%s'\n", cmd.c_str());
    std::fputs(kUsage, stderr);
    return kToolUsage;
}

void tool_print_version() { std::printf("kedrotool (%s)\n", kBannerLines[0]); }

namespace {

// getopt_long's codes for what is not a letter: the shared long options, then the command's own
// long options from kOwnLong on.
enum : int {
    // Codes below 256 are short option letters; shared long-only options start at 256; a command's
    // own long option k has kOptOwnLong + k, so k is found again by subtraction.
    kNonOption = 1,          // an argument that is no option ("-" as the first optstring letter)
    kOptSet = 256,
    kOptForce,
    kOptVersion,
    kOptOwnLong = 512,
};

// The name of the option getopt_long just stopped at, as the user wrote it.
std::string offending(int code, char** argv, const std::vector<option>& longs) {
    // Codes from 1 to 255 are short option letters, so they print as "-x".
    if (code > 0 && code < 256) return std::string("-") + char(code);
    // A code with no matching long option, such as 0, falls through to the argument text itself.
    for (const option& o : longs)
        if (o.name && o.val == code && code != 0) return std::string("--") + o.name;
    // The argument getopt_long just consumed; "--colour=red" is cut at '=' to give "--colour".
    const char* a = argv[optind - 1];
    const std::string text = a ? a : "";
    const size_t eq = text.find('=');
    return eq == std::string::npos ? text : text.substr(0, eq);
}

}  // namespace

// Returns kToolGoOn when the command should go on, kToolOk after help or version has been printed,
// and a usage status after the message. Files keep their command-line order.
int tool_parse(const char* command, const char* help, int argc, char** argv, unsigned shared,
               const ToolOption* options, size_t option_count, ToolArgs* out) {
    // "-": arguments that are no options come in order as code 1, whatever POSIXLY_CORRECT says;
    // ":": a missing value is told apart from an unknown option.
    std::string shorts = "-:h";
    // Help and version are accepted by every command, whatever shared set it asks for.
    std::vector<option> longs = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, kOptVersion}};
    if (shared & TOOL_OPT_INI) {
        shorts += "i:";
        longs.push_back({"ini", required_argument, nullptr, 'i'});
    }
    if (shared & TOOL_OPT_SET) longs.push_back({"set", required_argument, nullptr, kOptSet});
    if (shared & TOOL_OPT_OUT) {
        shorts += "o:";
        longs.push_back({"output", required_argument, nullptr, 'o'});
        longs.push_back({"force", no_argument, nullptr, kOptForce});
    }
    // An own option named "--x" becomes a long option with code kOptOwnLong + k; any other is
    // taken as "-x" and adds its letter, with ':' when it takes a value. In render, "--entry" gets
    // code 512 and "-r" adds "r:".
    for (size_t k = 0; k < option_count; k++) {
        const ToolOption& o = options[k];
        const int arg = o.value ? required_argument : no_argument;
        if (o.name[0] == '-' && o.name[1] == '-') {
            longs.push_back({o.name + 2, arg, nullptr, kOptOwnLong + int(k)});
        } else {
            shorts += o.name[1];
            if (o.value) shorts += ':';
        }
    }
    // getopt_long needs the all-null terminator at the end of the table.
    longs.push_back({nullptr, 0, nullptr, 0});

    // A fresh scan (the tests run several commands in one process).
    optind = 0;
    // getopt_long prints nothing itself; every error is reported here through tool_usage with the
    // command's name.
    opterr = 0;
    int code;
    while ((code = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
        switch (code) {
        case kNonOption: out->files.push_back(optarg); continue;
        case 'h': std::fputs(help, stdout); return kToolOk;
        case kOptVersion: tool_print_version(); return kToolOk;
        case 'i': out->ini = optarg; continue;
        case 'o': out->output = optarg; continue;
        case kOptSet: out->sets.push_back(optarg); continue;
        case kOptForce: out->force = true; continue;
        case ':': return tool_usage(command, offending(optopt, argv, longs) + " wants a value");
        case '?': {
            // A known long flag given "=VALUE" comes back with its own code in optopt.
            const std::string name = offending(optopt, argv, longs);
            // For example "--force=yes" comes back here and is reported as taking no value rather
            // than as unknown.
            if (optopt >= 256) return tool_usage(command, name + " takes no value");
            return tool_usage(command, "unknown option " + name);
        }
        default: break;
        }
        // Matches the code against each own option; a flag option is set true, a value option
        // keeps its last occurrence.
        for (size_t k = 0; k < option_count; k++) {
            const ToolOption& o = options[k];
            const bool is_long = o.name[0] == '-' && o.name[1] == '-';
            if (code != (is_long ? kOptOwnLong + int(k) : int(static_cast<unsigned char>(o.name[1])))) continue;
            if (o.flag) *o.flag = true;
            if (o.value) *o.value = optarg;
        }
    }
    // After "--" the rest are files, even when they start with '-'.
    for (int i = optind; i < argc; i++) out->files.push_back(argv[i]);
    // The INI file is looked for as the program looks for its own (a bare name also in the
    // program's folder, on PATH and among the installed examples).
    if (!out->ini.empty() && out->ini.size() < kPathMax) {
        char found[kPathMax];
        std::snprintf(found, sizeof found, "%s", out->ini.c_str());
        if (find_file(found, sizeof found) == 1) out->ini = found;
    }
    return kToolGoOn;
}

// Every failure goes to standard error prefixed with the file it concerns, and the status is
// always kToolFailed.
int tool_fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "kedrotool: %s: %s\n", file.c_str(), what.c_str());
    return kToolFailed;
}

int tool_usage(const char* command, const std::string& what) {
    std::fprintf(stderr, "kedrotool %s: %s (kedrotool %s --help)\n", command, what.c_str(), command);
    return kToolUsage;
}

// Defaults first, then the INI file, then each --set in order, so the last --set of a key wins.
// Each pair is written as a one-key INI file and read through the same reader, so it is parsed
// exactly as it would be from a file.
int tool_settings(const char* command, const std::string& ini, const std::vector<std::string>& sets) {
    settings_defaults();
    sim_register_ini_section();
    // Each pair becomes one line of an INI file: a line break in it would add lines (and sections)
    // of its own, so the values are looked at before anything is read.
    for (const std::string& kv : sets)
        if (kv.find_first_of("\r\n") != std::string::npos)
            return tool_usage(command, "a --set value must be one line: '" + kv.substr(0, kv.find_first_of("\r\n")) +
                                           "' is followed by a line break");
    if (!ini.empty() && read_ini_file(ini.c_str(), g_settings) != 0)
        return tool_fail(ini, std::string("cannot read the INI file: ") + text_file_error_text(errno));
    for (const std::string& kv : sets) {
        const size_t eq = kv.find('=');
        // Rejects both "KEY" with no '=' and "=VALUE" with an empty key.
        if (eq == std::string::npos || eq == 0) return tool_usage(command, "--set wants KEY=VALUE, not '" + kv + "'");
        const std::string key = kv.substr(0, eq);
        int section = 0;
        // The first of the four sections that knows the key takes it.
        for (int s = 1; s <= 4 && !section; s++)
            if (ini_key(s, key.c_str()) > 0) section = s;
        if (!section) return tool_usage(command, "no setting is called '" + key + "'");
        // mkstemp rewrites the X's in place, so name then holds the real temporary path.
        char name[] = "/tmp/kedrotool-set-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return tool_fail(name, std::strerror(errno));
        // For a key found in section 3 this gives "[ABR]\nKEY = VALUE\n".
        const std::string text = std::string(kSectionNames[section - 1]) + "\n" + key + " = " +
                                 kv.substr(eq + 1) + "\n";
        // A short write counts as failure.
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        const int rc = written ? read_ini_file(name, g_settings) : 1;
        // Removed whether or not the read succeeded.
        unlink(name);
        if (rc != 0) return tool_fail(name, "cannot pass the setting through the INI reader");
    }
    return kToolOk;
}

// ---- output files ------------------------------------------------------------------------------

namespace {

// Device and inode together identify one file, whatever path reached it.
std::pair<unsigned long long, unsigned long long> identity(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs a folder, so that a rename in it survives a crash.
int sync_folder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int rc = fsync(fd);
    // errno is kept across close, so the caller's strerror describes the fsync.
    const int e = errno;
    close(fd);
    errno = e;
    return rc;
}

}  // namespace

// commit sets done_ before any of its own steps, so the temporary is unlinked here only when
// commit never ran; commit removes it itself on failure.
ToolOutput::~ToolOutput() {
    if (f_) std::fclose(f_);
    if (fd_ >= 0) close(fd_);
    if (!done_ && !temp_.empty()) unlink(temp_.c_str());
}

int ToolOutput::fail(const std::string& what) { return tool_fail(path_, what); }

// What is at the output's name now: nothing, or something that may be replaced. kToolOk or the
// status after the message.
int ToolOutput::check_name() {
    struct stat st;
    if (lstat(path_.c_str(), &st) != 0) return kToolOk;
    // Through a link too: the file a link leads to counts as the output's.
    struct stat target;
    const bool resolves = stat(path_.c_str(), &target) == 0;
    if (resolves) {
        // Compared by identity, so another path to an input is refused even with --force.
        for (size_t k = 0; k < inputs_.size(); k++)
            if (identity(target) == inputs_[k])
                return fail("is the same file as the input " + input_names_[k] + ": choose another output name");
        if (S_ISDIR(target.st_mode)) return fail(file_error_text(EISDIR));
        if (!S_ISREG(target.st_mode)) return fail(file_error_text(kNotRegularErrno));
    }
    // Any existing regular file, or a link to one, needs --force.
    if (!force_) return fail("exists (give --force to replace it)");
    return kToolOk;
}

// The extension is compared case-insensitively. Listed extensions read like
// {"csv","json","edf","wav"} giving ".csv, .json, .edf or .wav". Inputs that are empty or cannot
// be stat'ed are not recorded.
int ToolOutput::check(const char* command, const ToolArgs& args, const std::vector<const char*>& extensions,
                      const std::vector<std::string>& inputs) {
    path_ = args.output;
    force_ = args.force;
    std::string wanted;
    bool known = false;
    const std::string ext = tool_extension(path_);
    for (size_t k = 0; k < extensions.size(); k++) {
        known |= ext == extensions[k];
        wanted += std::string(k == 0 ? "" : k + 1 == extensions.size() ? " or " : ", ") + "." + extensions[k];
    }
    // The hint uses the part of the list before the first comma: for {"png"} that is "-o OUT.png".
    if (path_.empty()) return tool_usage(command, "no output file (-o OUT" + wanted.substr(0, wanted.find(',')) + ")");
    if (!known) return tool_usage(command, "the output's extension must be " + wanted + ", not '" + path_ + "'");
    for (const std::string& in : inputs) {
        struct stat st;
        if (in.empty() || stat(in.c_str(), &st) != 0) continue;
        inputs_.push_back(identity(st));
        input_names_.push_back(in);
    }
    return check_name();
}

int ToolOutput::create() {
    // Beside the output, so that the rename stays within one file system.
    std::string name = path_ + ".XXXXXX";
    // O_NOFOLLOW keeps the temporary from being opened through a link.
    fd_ = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return fail(std::string("cannot be created: ") + std::strerror(errno));
    temp_ = name;
    // mkstemp's mode is 0600 less the umask: made exactly 0600 (recordings are patient data).
    if (fchmod(fd_, 0600) != 0) return fail(std::string("cannot be created: ") + std::strerror(errno));
    return kToolOk;
}

// The stream sits on a duplicate, so fd_ stays open for the sync and identity checks after the
// stream is closed; later calls return the same stream.
FILE* ToolOutput::open() {
    if (f_) return f_;
    const int fd = dup_fd();
    if (fd < 0) return nullptr;
    f_ = fdopen(fd, "wb");
    if (!f_) close(fd);
    return f_;
}

// -1 when no temporary has been created.
int ToolOutput::dup_fd() const { return fd_ < 0 ? -1 : fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

// For writers that open the temporary by name: their descriptor must lead to the same regular file
// still at that name, and a duplicate of it then replaces fd_, so commit syncs exactly what they
// wrote. The writer's own descriptor stays theirs to close.
int ToolOutput::adopt(int writer_fd) {
    struct stat theirs{}, now{};
    if (fd_ < 0 || writer_fd < 0 || fstat(writer_fd, &theirs) != 0 || lstat(temp_.c_str(), &now) != 0 ||
        identity(theirs) != identity(now) || !S_ISREG(now.st_mode))
        return fail("the temporary file " + temp_ + " was replaced while it was written; nothing stored");
    const int fd = fcntl(writer_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("cannot be written: ") + std::strerror(errno));
    close(fd_);
    fd_ = fd;
    return kToolOk;
}

// In order: flush and close the stream, fsync, confirm the temporary's name still leads to fd_'s
// file, check the output name again, rename, sync the folder. A second call fails.
int ToolOutput::commit() {
    if (fd_ < 0 || done_) return fail("cannot be written");
    done_ = true;
    int rc = kToolOk;
    std::string why;
    if (f_) {
        // ferror also catches write errors from earlier calls that fflush alone would not report.
        bool ok = std::fflush(f_) == 0 && std::ferror(f_) == 0;
        if (!ok) why = std::strerror(errno);
        ok = std::fclose(f_) == 0 && ok;
        f_ = nullptr;
        if (!ok) rc = fail("cannot be written" + (why.empty() ? "" : ": " + why));
    }
    // The writers that take a name opened the temporary again: whatever they wrote is the file
    // behind fd_ as long as nobody swapped the name meanwhile.
    struct stat mine{}, now{};
    const bool known = fstat(fd_, &mine) == 0;
    if (rc == kToolOk && fsync(fd_) != 0) rc = fail(std::string("cannot be written: ") + std::strerror(errno));
    if (rc == kToolOk && (!known || lstat(temp_.c_str(), &now) != 0 || identity(mine) != identity(now) ||
                          !S_ISREG(now.st_mode)))
        rc = fail("the temporary file " + temp_ + " was replaced while it was written; nothing stored");
    // The name is looked at again: something may have appeared there since the work began.
    if (rc == kToolOk) rc = check_name();
    if (rc == kToolOk) {
        // Without --force the rename refuses an existing name, so a file that appeared after the
        // last check is kept and EEXIST is reported as existing.
        const int moved = force_ ? std::rename(temp_.c_str(), path_.c_str()) : rename_no_replace(temp_.c_str(), path_.c_str());
        if (moved != 0)
            rc = fail(errno == EEXIST ? "exists (give --force to replace it)"
                                      : std::string("cannot be written: ") + std::strerror(errno));
    }
    // The folder is synced only after the rename, so the new name is what gets made durable.
    if (rc == kToolOk && sync_folder(folder_of(path_)) != 0)
        rc = fail(std::string("written, but its folder cannot be synced: ") + std::strerror(errno));
    close(fd_);
    fd_ = -1;
    if (rc != kToolOk && !temp_.empty()) {
        // Removed only while it is still the file this object made.
        struct stat st;
        if (known && lstat(temp_.c_str(), &st) == 0 && identity(st) == identity(mine)) unlink(temp_.c_str());
    }
    return rc;
}

// Only a dot after the last slash counts, and the result is lowercased: "dir.v2/OUT.PNG" gives
// "png", "dir.v2/out" gives "" and "out." gives "".
std::string tool_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// ---- JSON ----------------------------------------------------------------------------------------

void JsonOut::sep(const char* key) {
    // The back of first_ stands for the innermost open object or array, so a comma goes before
    // every element except the first in it.
    if (!first_.back()) std::fputc(',', f_);
    first_.back() = false;
    if (key) {
        quoted(key);
        std::fputc(':', f_);
    }
}

void JsonOut::quoted(const std::string& s) {
    std::fputc('"', f_);
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') std::fprintf(f_, "\\%c", c);
        else if (c < 0x20) std::fprintf(f_, "\\u%04x", c);
        else std::fputc(c, f_);
    }
    std::fputc('"', f_);
}

void JsonOut::begin_object(const char* key) {
    sep(key);
    std::fputc('{', f_);
    first_.push_back(true);
}
// No separator is written before a closing brace; popping returns to the enclosing container's
// comma state.
void JsonOut::end_object() {
    first_.pop_back();
    std::fputc('}', f_);
}
void JsonOut::begin_array(const char* key) {
    sep(key);
    std::fputc('[', f_);
    first_.push_back(true);
}
void JsonOut::end_array() {
    first_.pop_back();
    std::fputc(']', f_);
}
void JsonOut::str(const char* key, const std::string& v) {
    sep(key);
    quoted(v);
}
void JsonOut::num(const char* key, double v) {
    sep(key);
    // JSON has no NaN or infinity, so those are written as null; %.9g keeps nine significant
    // digits.
    if (std::isfinite(v)) std::fprintf(f_, "%.9g", v);
    else std::fputs("null", f_);
}
void JsonOut::integer(const char* key, long long v) {
    sep(key);
    std::fprintf(f_, "%lld", v);
}
void JsonOut::boolean(const char* key, bool v) {
    sep(key);
    std::fputs(v ? "true" : "false", f_);
}
// An array element, written with no key.
void JsonOut::value(double v) { num(nullptr, v); }

// ---- progress ------------------------------------------------------------------------------------

Progress::Progress(const char* what, int64_t total) : what_(what), total_(total) {
    // Drawn only on a terminal and for a positive total, which also keeps update from dividing by
    // zero.
    shown_ = isatty(STDERR_FILENO) && total > 0;
}

Progress::~Progress() {
    // Ends the bar's line only if a bar was drawn.
    if (shown_ && last_ >= 0) std::fputc('\n', stderr);
}

void Progress::update(int64_t done) {
    if (!shown_) return;
    // For example 3 of 8 gives 37; the bar is redrawn only when the percentage changes, so at most
    // 101 times.
    const int pct = int(std::clamp<int64_t>(done * 100 / total_, 0, 100));
    if (pct == last_) return;
    last_ = pct;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    // Filled cells are pct * 40 / 100, so 37% fills 14 of the 40.
    for (int i = 0; i < kWidth; i++) bar[i] = i < pct * kWidth / 100 ? '#' : '.';
    bar[kWidth] = 0;
    // The carriage return draws each bar over the last on the same line.
    std::fprintf(stderr, "\r%s [%s] %3d%%", what_, bar, pct);
    std::fflush(stderr);
}
