// tool/tool.cpp -- kedrotool's dispatch, help, messages, settings, output files, JSON writer and
// progress bar (see tool.h).
#include "tool/tool.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/ini.h"
#include "config/line_reader.h"
#include "config/settings.h"
#include "tulm/sim.h"

namespace {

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
    "kedrotool COMMAND --help describes a command. Exit status: 0 done, 1 a bad file or a\n"
    "failed write, 2 a usage error.\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};
constexpr Command kCommands[] = {
    {"info", tool_info},         {"reaverage", tool_reaverage}, {"export", tool_export},
    {"render", tool_render},     {"simulate", tool_simulate},
};

constexpr const char* kSectionNames[] = {"[SYSTEM]", "[PRINTER]", "[ABR]", "[TONE]"};

}  // namespace

int tool_main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kToolUsage;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return kToolOk;
    }
    for (const Command& c : kCommands)
        if (cmd == c.name) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "kedrotool: unknown command '%s'\n", cmd.c_str());
    std::fputs(kUsage, stderr);
    return kToolUsage;
}

int tool_parse(const char* command, const char* help, int argc, char** argv, unsigned shared,
               const ToolOption* options, size_t option_count, ToolArgs* out) {
    struct Shared {
        unsigned bit;
        const char* name;
    };
    static constexpr Shared kShared[] = {{TOOL_OPT_INI, "-i"}, {TOOL_OPT_SET, "--set"}, {TOOL_OPT_OUT, "-o"}};
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help, stdout);
            return kToolOk;
        }
        if (a.empty() || a[0] != '-' || a == "-") {
            out->files.push_back(a);
            continue;
        }
        // A value follows as the next argument.
        const bool has_next = i + 1 < argc;
        bool taken = false;
        for (const Shared& sh : kShared) {
            if (!(shared & sh.bit) || a != sh.name) continue;
            if (!has_next) return tool_usage(command, a + " wants a value");
            const std::string v = argv[++i];
            if (sh.bit == TOOL_OPT_INI) out->ini = v;
            else if (sh.bit == TOOL_OPT_SET) out->sets.push_back(v);
            else out->output = v;
            taken = true;
        }
        for (size_t k = 0; k < option_count && !taken; k++) {
            const ToolOption& o = options[k];
            const size_t len = std::strlen(o.name);
            if (o.flag && a == o.name) {
                *o.flag = true;
                taken = true;
            } else if (o.value && a == o.name) {
                if (!has_next) return tool_usage(command, a + " wants a value");
                *o.value = argv[++i];
                taken = true;
            } else if (o.value && len == 2 && a.size() > 2 && a.compare(0, 2, o.name) == 0) {
                *o.value = a.substr(2);          // "-r800"
                taken = true;
            }
        }
        if (!taken) return tool_usage(command, "unknown option " + a);
    }
    return kToolGoOn;
}

int tool_fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "kedrotool: %s: %s\n", file.c_str(), what.c_str());
    return kToolFailed;
}

int tool_usage(const char* command, const std::string& what) {
    std::fprintf(stderr, "kedrotool %s: %s (kedrotool %s --help)\n", command, what.c_str(), command);
    return kToolUsage;
}

int tool_settings(const char* command, const std::string& ini, const std::vector<std::string>& sets) {
    settings_defaults();
    sim_register_ini_section();
    if (!ini.empty() && read_ini_file(ini.c_str(), g_settings) != 0)
        return tool_fail(ini, std::string("cannot read the INI file: ") + text_file_error_text(errno));
    for (const std::string& kv : sets) {
        const size_t eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) return tool_usage(command, "--set wants KEY=VALUE, not '" + kv + "'");
        const std::string key = kv.substr(0, eq);
        int section = 0;
        for (int s = 1; s <= 4 && !section; s++)
            if (ini_key(s, key.c_str()) > 0) section = s;
        if (!section) return tool_usage(command, "no setting is called '" + key + "'");
        char name[] = "/tmp/kedrotool-set-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return tool_fail(name, std::strerror(errno));
        const std::string text = std::string(kSectionNames[section - 1]) + "\n" + key + " = " +
                                 kv.substr(eq + 1) + "\n";
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        const int rc = written ? read_ini_file(name, g_settings) : 1;
        unlink(name);
        if (rc != 0) return tool_fail(name, "cannot pass the setting through the INI reader");
    }
    return kToolOk;
}

// ---- output files ------------------------------------------------------------------------------

ToolOutput::ToolOutput(std::string path) : path_(std::move(path)) {
    temp_ = path_ + ".part-" + std::to_string(getpid());
}

ToolOutput::~ToolOutput() {
    if (f_) std::fclose(f_);
    if (!done_) unlink(temp_.c_str());
}

FILE* ToolOutput::open() {
    f_ = std::fopen(temp_.c_str(), "wb");
    return f_;
}

int ToolOutput::commit() {
    bool ok = true;
    if (f_) {
        ok = std::ferror(f_) == 0;
        ok = std::fclose(f_) == 0 && ok;
        f_ = nullptr;
    }
    if (ok && std::rename(temp_.c_str(), path_.c_str()) == 0) {
        done_ = true;
        return 0;
    }
    unlink(temp_.c_str());
    done_ = true;
    return -1;
}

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
void JsonOut::value(double v) { num(nullptr, v); }

// ---- progress ------------------------------------------------------------------------------------

Progress::Progress(const char* what, int64_t total) : what_(what), total_(total) {
    shown_ = isatty(STDERR_FILENO) && total > 0;
}

Progress::~Progress() {
    if (shown_ && last_ >= 0) std::fputc('\n', stderr);
}

void Progress::update(int64_t done) {
    if (!shown_) return;
    const int pct = int(std::clamp<int64_t>(done * 100 / total_, 0, 100));
    if (pct == last_) return;
    last_ = pct;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; i++) bar[i] = i < pct * kWidth / 100 ? '#' : '.';
    bar[kWidth] = 0;
    std::fprintf(stderr, "\r%s [%s] %3d%%", what_, bar, pct);
    std::fflush(stderr);
}
