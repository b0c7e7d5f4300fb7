// frame/cmdline.cpp -- the command line, the program's directory and the batch list files.
#include "frame/cmdline.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include "config/line_reader.h"
#include "config/regular_file.h"
#include "files/naming.h"
#include "config/version.h"
#include "config/settings.h"

namespace {

const char* const kUsage[] = {
    "usage:  kedro [-options] [filename ...]",
    "options:",
    "    -b      batch peak report of each file",
    "    -c      run calibration mode",
    "    -f F    process multiple ABR files from file F",
    "    -h      print this text",
    "    -i F    use file F to initialize defaults",
    "    -l F    process multiple SWP files from file F",
    "    -m      monochrome graphics mode",
    "    -p      print files in batch mode",
    "    -P F    playback sweep file F",
    "    -r      record sweep using data file name (-rN: window N >= 640 pixels wide)",
    "    -R F    record sweep file F",
    "    -v      version",
    "If filenames are specified program begins in batch mode.",
};
// One line per option that parse_args takes, besides the three lines around them.
static_assert(sizeof kUsage / sizeof kUsage[0] == 15);

constexpr int kRunRecord = 1;        // Run_mode "RECORD TO DISK"
constexpr int kRunPlayBack = 2;      // Run_mode "PLAY BACK FROM DISK"

struct CmdlineState {
    CommandLine cl;                  // what the command line chose
    FILE* sweep_list;                // the open -l list, or null
};

CmdlineState make_initial() {
    CmdlineState s{};
    std::strcpy(s.cl.ini_name, "kedro.ini");
    s.cl.run_mode = -1;
    return s;
}
CmdlineState g_cmd = make_initial();

// Copies src into dst when it fits; otherwise tells the operator and leaves dst alone. A cut
// name would silently refer to some other file.
bool copy_name(char* dst, size_t cap, const char* src, const char* what, FILE* err) {
    if (std::strlen(src) + 1 > cap) {
        std::fprintf(err, "kedro: %s name too long (at most %zu characters): %s\n", what, cap - 1,
                     src);
        return false;
    }
    std::strcpy(dst, src);
    return true;
}

// Creates the temporary list file under a free dated name, without ever opening a file that
// appeared after the name was chosen. Returns the open file or null.
FILE* create_temp_list(CommandLine& cl) {
    int counter = 0;
    for (int tries = 0; tries <= kLastSequence; tries++) {
        if (dated_name('B', "TMP", cl.temp_list, &counter) != 0) {
            errno = EEXIST;                  // all of the day's names are taken
            return nullptr;
        }
        int fd = open(cl.temp_list, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "w");
            if (!f) close(fd);
            return f;
        }
        if (errno != EEXIST) return nullptr;
        counter++;
    }
    return nullptr;
}

// The process is about to end without a main loop: the list would only be left behind.
// The name is cleared either way: a file of that name that this run did not create (another
// instance's list) must never be deleted at exit.
void drop_temp_list(FILE* list) {
    if (list) {
        std::fclose(list);
        unlink(g_cmd.cl.temp_list);
    }
    g_cmd.cl.temp_list[0] = '\0';
}

}  // namespace

CommandLine& command_line() { return g_cmd.cl; }

void print_usage(FILE* out) {
    for (const char* line : kUsage) std::fprintf(out, "%s\n", line);
}

int next_sweep_file() {
    FILE* f = g_cmd.sweep_list;
    if (!f) return 0;
    char line[kListLineMax + 1];     // the rest of an over-long line is skipped
    while (read_text_line(f, line, sizeof line)) {
        if (static_cast<unsigned char>(line[0]) <= ' ') continue;
        size_t len = 0;
        while (static_cast<unsigned char>(line[len]) > ' ' && line[len] != 0x7f) len++;
        line[len] = '\0';
        if (!copy_name(g_settings.Record_File, sizeof g_settings.Record_File, line, "sweep file",
                       stderr))
            continue;
        return 1;
    }
    std::fclose(f);
    g_cmd.sweep_list = nullptr;
    return 0;
}

int parse_args(int argc, char** argv, FILE* out, FILE* err) {
    CommandLine& cl = g_cmd.cl;
    set_program_dir(argc > 0 ? argv[0] : nullptr);
    // The name is chosen now (the search starts at "00" every run); the file appears only when
    // the first data file name is written.
    int counter = 0;
    dated_name('B', "TMP", cl.temp_list, &counter);
    FILE* list = nullptr;
    bool list_failed = false;
    int written = 0;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a[0] == '-') {
            // Only the second character counts: "-pX" is "-p".
            bool stop = false;
            switch (a[1]) {
                case 'P':
                case 'R':
                    cl.run_mode = a[1] == 'P' ? kRunPlayBack : kRunRecord;
                    if (next) {
                        copy_name(cl.record_file, sizeof g_settings.Record_File, next,
                                  "sweep file", err);
                        stop = true;
                    }
                    break;
                case 'b': cl.batch_peaks = true; break;
                case 'c': cl.cavity_mode = true; break;
                case 'f':
                    if (next) {
                        copy_name(cl.list_file, sizeof cl.list_file, next, "list file", err);
                        i++;
                    }
                    break;
                case 'i':
                    if (next) {
                        if (copy_name(cl.ini_name, sizeof cl.ini_name, next, "INI file", err))
                            cl.ini_given = true;
                        i++;
                    }
                    break;
                case 'l':
                    if (next) {
                        cl.run_mode = kRunPlayBack;
                        cl.sweep_list = true;
                        if (g_cmd.sweep_list) std::fclose(g_cmd.sweep_list);
                        g_cmd.sweep_list = open_text_file(next);
                        if (!g_cmd.sweep_list)
                            std::fprintf(err, "kedro: cannot open the sweep file list %s: %s\n",
                                         next, text_file_error_text(errno));
                        if (next_sweep_file())
                            std::strcpy(cl.record_file, g_settings.Record_File);
                        stop = true;
                    }
                    break;
                case 'm': cl.monochrome = true; break;
                case 'p': cl.print_batch = true; break;
                case 'r':
                    cl.record_with_name = true;
                    cl.run_mode = kRunRecord;
                    break;
                case 'v':
                    drop_temp_list(list);
                    print_banner(err);
                    return kArgsExit;
                default:
                    drop_temp_list(list);
                    print_usage(out);
                    return kArgsExit;
            }
            if (stop) break;
            continue;
        }
        if (std::strpbrk(a, "*?")) continue;  // an unexpanded wildcard names no file
        if (std::strlen(a) > static_cast<size_t>(kListLineMax)) {
            std::fprintf(err, "kedro: file name too long (at most %d characters): %s\n",
                         kListLineMax, a);
            continue;
        }
        // The list holds one name a line: a line break inside a name would turn it into two
        // other names, neither of them the file the operator named.
        if (std::strpbrk(a, "\n\r")) {
            std::fprintf(err, "kedro: file name with a line break skipped\n");
            continue;
        }
        if (!list) {
            list = create_temp_list(cl);
            if (!list) {
                // Without the list the names would be dropped: the run cannot do what was asked.
                std::fprintf(err, "kedro: cannot create the list of the files named (%s): %s\n",
                             cl.temp_list, std::strerror(errno));
                cl.temp_list[0] = '\0';
                return kArgsFail;
            }
        }
        if (std::fprintf(list, "%s\n", a) < 0) list_failed = true;
        written++;
    }
    if (list && (std::fclose(list) != 0 || list_failed)) {
        std::fprintf(err, "kedro: cannot write the list of the files named (%s): %s\n",
                     cl.temp_list, std::strerror(errno));
        unlink(cl.temp_list);
        cl.temp_list[0] = '\0';
        return kArgsFail;
    }
    if (written == 0) cl.temp_list[0] = '\0';
    return kArgsContinue;
}

bool args_end_at_once(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-') continue;
        const bool has_next = i + 1 < argc;
        switch (a[1]) {
            case 'P': case 'R': case 'l':
                if (has_next) return false;     // the scan stops at the name
                break;
            case 'f': case 'i':
                if (has_next) i++;              // the name is not an option
                break;
            case 'b': case 'c': case 'm': case 'p': case 'r':
                break;
            default:
                return true;                    // -v, or the usage text
        }
    }
    return false;
}

void cmdline_apply_overrides() {
    const CommandLine& cl = g_cmd.cl;
    if (cl.run_mode >= 0) g_settings.Run_mode.index = cl.run_mode;
    size_t n = std::strlen(cl.record_file);
    if (n > 0 && n < sizeof g_settings.Record_File)  // parse_args let only fitting names in
        std::memcpy(g_settings.Record_File, cl.record_file, n + 1);
}

void cmdline_cleanup() {
    if (g_cmd.cl.temp_list[0]) {
        unlink(g_cmd.cl.temp_list);
        g_cmd.cl.temp_list[0] = '\0';
    }
    if (g_cmd.sweep_list) {
        std::fclose(g_cmd.sweep_list);
        g_cmd.sweep_list = nullptr;
    }
}

void cmdline_cleanup_from_signal() {
    if (g_cmd.cl.temp_list[0]) unlink(g_cmd.cl.temp_list);
}

void cmdline_reset_for_test() {
    if (g_cmd.sweep_list) std::fclose(g_cmd.sweep_list);
    g_cmd = make_initial();
}
