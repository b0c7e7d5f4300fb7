// app/file_chooser.cpp -- the Open File form, the file list and its preview, the file dialog (see
// file_chooser.h).
#include "app/file_chooser.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/menu_tree.h"
#include "calib/bin_file.h"
#include "config/choice.h"
#include "config/clock.h"
#include "config/paths.h"
#include "config/regular_file.h"
#include "files/sweep_file.h"
#include "files/token_file.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/form.h"
#include "screen/menu.h"

// The environment handed to the file dialog program by posix_spawnp.
extern char** environ;

namespace {

// Plain-key codes that the list loop compares with get_event's result, next to the named KEY_ and
// MOUSE_ codes.
constexpr int kEsc = 27, kTab = 9, kEnter = 13;
// The selected name is drawn in the preview colours, so it stands out against the list's own
// colours.
constexpr int kListFg = 15, kListBg = 2, kPreviewFg = 0, kPreviewBg = 15;
// Panel widths in character cells; open_file multiplies them by screen_metrics.char_width.
constexpr int kListColumns = 27, kPreviewColumns = 28;
// Longest first line kept from the dialog's output; the buffer holds one more byte for the
// terminator.
constexpr int kBrowseLineMax = 1023;
// Indexed by the File Type choice; set_name_to_pattern clamps the index to 0..3 before using it.
constexpr const char* kPatterns[4] = {"*.ABR", "*.BIN", "*.CAL", "*.SWP"};

// Single global state; g_form points at name and type, so the form rows edit these fields in
// place.
struct ChooserState {
    char name[kPathMax];                 // the name field; the row edits its first 127 characters
    char prefix[kPathMax];               // directory of the last name typed, "/" at its end
    MenuChoice type;                     // ABR BIN CAL SWP
    // open_file compares this with the name field to decide whether the list keeps its position or
    // starts again at the top.
    std::string last_pattern;            // the name field when the list was last searched
    ChooserList list;
    // Element k is list entry first + k, so absolute indices must have l.first subtracted before
    // they are used here.
    std::vector<std::string> window;     // the names first .. end - 1, whole
    // A separate copy, so the loader gets the accepted path even if the name field is edited
    // again.
    char pending[kPathMax];              // the accepted file, for the deferred loader
    int pending_type;
};
// The type starts at index 0, and its labels are in the same order as kPatterns.
ChooserState g_chooser = {{}, {}, {0, {"ABR", "BIN", "CAL", "SWP", nullptr}}, {}, {}, {}, {}, 0};

// ---- names and matching ------------------------------------------------------------------------

// The directory part of a name ("" or ending in "/") and the part after it.
std::string dir_part(const char* name) {
    // "/data/x.abr" gives "/data/", with the slash kept, so a file name can be appended directly;
    // a name without a slash gives "".
    const char* slash = std::strrchr(name, '/');
    return slash ? std::string(name, size_t(slash - name + 1)) : std::string();
}
const char* file_part(const char* name) {
    // "/data/x.abr" gives "x.abr"; with no slash the whole name is the pattern.
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The files of the name field's directory that match its last part, letter case aside, in name
// order (letter case aside too). Directories are not offered.
std::vector<std::string> matching_names(const char* field) {
    std::vector<std::string> names;
    const std::string dir = dir_part(field);
    const char* pattern = file_part(field);
    // A field ending in "/" leaves no pattern, so no names are offered and open_file shows its
    // warning.
    if (!pattern[0]) return names;
    // A name with no directory part is searched in the working directory.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        // FNM_PERIOD keeps names that begin with a dot out unless the pattern itself begins with
        // one; FNM_CASEFOLD matches letters in either case.
        if (fnmatch(pattern, e->d_name, FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
        const std::string full = dir + e->d_name;
        struct stat st;
        // stat follows links, so a link to a file is offered and a link to a directory is not;
        // entries that stat cannot read are skipped.
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    // Sorted without regard to case, with ties broken by byte order, so "A.ABR" comes before
    // "a.abr" and the order is always the same.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

// Searches again and keeps the names of the visible window only. Returns the count.
int fetch_window() {
    ChooserList& l = g_chooser.list;
    std::vector<std::string> all = matching_names(g_chooser.name);
    l.count = int(all.size());
    // end is at least 1 even when count is 0, so loops over first..end - 1 also check count or the
    // window's size. For example, first 0 with count 0 gives end 1 and an empty window.
    l.end = std::max(1, std::min(l.first + CHOOSER_VISIBLE, l.count));
    g_chooser.window.clear();
    // The names are moved out of the temporary vector, which is discarded afterwards.
    for (int i = l.first; i < l.end && i < l.count; i++) g_chooser.window.push_back(std::move(all[size_t(i)]));
    return l.count;
}

std::string chosen_path() {
    const ChooserList& l = g_chooser.list;
    // selected is an absolute index; an index outside the window gives an empty path.
    const int i = l.selected - l.first;
    if (i < 0 || i >= int(g_chooser.window.size())) return std::string();
    return dir_part(g_chooser.name) + g_chooser.window[size_t(i)];
}

// ---- preview ----------------------------------------------------------------------------------

using PreviewLines = char[CHOOSER_PREVIEW_LINES][CHOOSER_PREVIEW_CHARS + 1];

// The format attribute lets the compiler check each call's arguments against its format string.
void set_line(PreviewLines& out, int i, const char* format, ...) __attribute__((format(printf, 3, 4)));
void set_line(PreviewLines& out, int i, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Every line is padded or cut to exactly CHOOSER_PREVIEW_CHARS, so drawing it covers the
    // previous preview's text completely.
    std::snprintf(out[i], CHOOSER_PREVIEW_CHARS + 1, "%-*.*s", CHOOSER_PREVIEW_CHARS,
                  CHOOSER_PREVIEW_CHARS, text);
}

void subject_lines(const PatientRecord& p, PreviewLines& out) {
    set_line(out, 0, "Last Name : %-14s", p.last_name);
    set_line(out, 1, "First Name: %-14s", p.first_name);
    // An ear of 0 is shown as a blank, not as a terminator inside the line.
    set_line(out, 2, "Ear: %c, ID: %-14s", p.ear ? p.ear : ' ', p.id);
    set_line(out, 3, "Comment: %-17s", p.comment);
}

void swp_preview(const char* path, PreviewLines& out) {
    SwpResult why = SWP_OK;
    SweepFile* sf = swp_open_play(path, &why);
    if (!sf) {
        // A file that cannot be opened or read is reported differently from one that opens but
        // fails the SWP checks.
        set_line(out, 0, "%-26s", why == SWP_CANT_OPEN || why == SWP_READ_FAILED
                                      ? "Can't open the file." : "Not a valid SWP file.");
        return;
    }
    const SwpHeader& h = sf->header;
    const int v = h.version;
    // i counts the lines written: every version gets the first two lines, and version 2 and
    // version 3 add more lines after them.
    int i = 0;
    set_line(out, i++, "SW%d record file.        ", v);
    set_line(out, i++, "Level: %.1f dB", double(h.check_level));
    if (v >= 2) set_line(out, i++, "SP at %d", h.single_point);
    if (v >= 3) {
        set_line(out, i++, "Len: %d, Swp/set: %d", h.points, h.sweeps);
        set_line(out, i++, "Rate: %d Hz    ", int(h.rate_hz));
    }
    // The file is closed only on this path, because a failed open returned no SweepFile.
    swp_close(sf);
}

void token_preview(const char* path, PreviewLines& out) {
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(path, TF_READ_ONLY, &why);
    if (!tf) {
        set_line(out, 0, "%-26s", why == TF_OPEN_CANT_OPEN ? "Can't open the file." : "Not a valid ABR file.");
        return;
    }
    // A file that opens is described only when its ident and its "ABR" type both match; otherwise
    // it is reported as not valid.
    if (tf->header.ident != kTfIdent || std::strcmp(tf->header.type, "ABR") != 0)
        set_line(out, 0, "%-26s", "Not a valid ABR file.");
    else
        subject_lines(tf->params.patient, out);
    tf_close(tf);
}

void bin_preview(const char* path, PreviewLines& out) {
    const int fd = open_regular_fd(path);
    if (fd < 0) {
        set_line(out, 0, "%-26s", "Can't open the file.");
        return;
    }
    uint8_t raw[kBinHeaderBytes];
    size_t got = 0;
    // read may return fewer bytes than asked for, so the loop keeps reading until the header is
    // full, the file ends or an error occurs.
    while (got < sizeof raw) {
        const ssize_t n = read(fd, raw + got, sizeof raw - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    BinHeader h;
    // The six bytes compared are "KEDRO" and its terminating zero. got is checked first so that
    // bytes never read are not compared, and a short file fails before it is decoded.
    if (got < 6 || std::memcmp(raw, "KEDRO", 6) != 0 || got < sizeof raw ||
        bin_header_decode(raw, &h) != 0) {
        set_line(out, 0, "%s", "Not a valid BIN file.");
        return;
    }
    subject_lines(h.patient, out);
}

// ---- the list panels ----------------------------------------------------------------------------

struct ListPanels {
    Panel list, preview;
    // These record whether push_window saved the background, so close_panels pops exactly the
    // windows that were pushed.
    bool list_saved, preview_saved;
    int list_text_x, preview_text_x;
};

void draw_names(const ListPanels& p) {
    const ChooserList& l = g_chooser.list;
    int fg, bg;
    get_colours(&fg, &bg);
    const int chars = screen_metrics.field_chars;
    // Rows are drawn with a field width of CHOOSER_SHOWN_CHARS + 1; the previous width and colours
    // are put back afterwards.
    screen_metrics.field_chars = CHOOSER_SHOWN_CHARS + 1;
    for (int i = l.first; i < l.end; i++) {
        const size_t k = size_t(i - l.first);
        if (k >= g_chooser.window.size()) break;
        if (i == l.selected) set_colours(kPreviewFg, kPreviewBg);
        else set_colours(kListFg, kListBg);
        // Window row r is drawn at top + text_offset * (1 + r), with the text one character width
        // inside the panel.
        text_printf(p.list_text_x + screen_metrics.char_width,
                    p.list.top + screen_metrics.text_offset * (1 + i - l.first), "%-*.*s",
                    CHOOSER_SHOWN_CHARS, CHOOSER_SHOWN_CHARS, g_chooser.window[k].c_str());
    }
    screen_metrics.field_chars = chars;
    set_colours(fg, bg);
}

void show_preview(const ListPanels& p) {
    PreviewLines lines;
    // The chosen file is opened and read each time the preview is shown.
    chooser_preview_lines(chosen_path().c_str(), g_chooser.type.index, lines);
    int fg, bg;
    get_colours(&fg, &bg);
    const int chars = screen_metrics.field_chars;
    screen_metrics.field_chars = CHOOSER_PREVIEW_CHARS + 1;
    set_colours(kPreviewFg, kPreviewBg);
    for (int i = 0; i < CHOOSER_PREVIEW_LINES; i++)
        text_printf(p.preview_text_x, p.list.top + screen_metrics.text_offset * (1 + i), "%s", lines[i]);
    screen_metrics.field_chars = chars;
    set_colours(fg, bg);
}

void close_panels(const ListPanels& p) {
    // The preview was pushed last, so it is popped first to keep the window stack in order.
    if (p.preview_saved) pop_window();
    if (p.list_saved) pop_window();
    g_chooser.window.clear();
}

// Waits up to the preview time for an event; true when one came.
bool event_within_preview_time() {
    const int64_t start = monotonic_ms();
    // Polls every 5 ms. A pending quit counts as an event, so the loop moves on at once instead of
    // reading a file for the preview.
    while (!poll_event()) {
        if (quit_requested()) return true;
        if (monotonic_ms() - start >= CHOOSER_PREVIEW_MS) return false;
        usleep(5000);
    }
    return true;
}

// ---- the deferred loaders ---------------------------------------------------------------------

void run_loader(int) {
    // Each loader in menu_work is optional; a null loader makes the accepted file do nothing.
    const MenuWork& w = menu_work();
    const char* path = g_chooser.pending;
    switch (g_chooser.pending_type) {
    case CHOOSER_ABR: if (w.open_abr) w.open_abr(path); break;
    case CHOOSER_BIN: if (w.bin_read) w.bin_read(path); break;
    case CHOOSER_CAL: if (w.open_cal) w.open_cal(path); break;
    case CHOOSER_SWP: if (w.open_swp) w.open_swp(path); break;
    default: break;
    }
}

// ---- the form -----------------------------------------------------------------------------------

void set_name_to_pattern() {
    const int t = std::max(0, std::min(3, int(g_chooser.type.index)));
    const std::string name = std::string(g_chooser.prefix) + kPatterns[t];
    std::snprintf(g_chooser.name, sizeof g_chooser.name, "%s", name.c_str());
}

// Passing true gives the preview panel and makes acceptance hand the file to the deferred loader.
int row_open_file(void*&) { return open_file(true); }
int row_type(void*&) {
    set_name_to_pattern();
    return 0;
}
int row_name(void*&) {
    // The typed name gets its extension cut and its directory stored as the prefix for later
    // patterns.
    normalise_name(g_chooser.name, g_chooser.prefix, sizeof g_chooser.prefix);
    return 0;
}
int row_browse(void*&) { return browse_file(); }

// menu_open reads rows up to the all-null row.
MenuItem g_form[] = {
    {"&Open File", nullptr, FIELD_NONE, 0, 0, 1, row_open_file},
    {"File &Type =", &g_chooser.type, FIELD_CHOICE, 0, 0, 1, row_type},
    {"File &Name :=", g_chooser.name, FIELD_STRING, CHOOSER_NAME_CHARS, 0, 1, row_name},
    {"&Browse...", nullptr, FIELD_NONE, 0, 0, 1, row_browse},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr},
};

}  // namespace

void normalise_name(char* name, char* prefix, size_t prefix_cap) {
    const size_t n = std::strlen(name);
    size_t i = n;
    while (i > 0 && name[i - 1] != '.' && name[i - 1] != '/') i--;
    if (i > 0 && name[i - 1] == '.') {
        const size_t dot = i - 1;
        // A dot that begins a name ("/data/.hidden") starts no extension.
        const bool starts_name = dot == 0 || name[dot - 1] == '/';
        // An extension longer than three letters is cut to three; for example "/d/x.abrx" becomes
        // "/d/x.abr". dot + 4 lies inside the string because the extension is longer than 3.
        if (!starts_name && n - dot - 1 > 3) name[dot + 4] = '\0';
    }
    std::snprintf(prefix, prefix_cap, "%s", dir_part(name).c_str());
}

int open_file_form() {
    // Each opening of the form replaces the name field with the prefix and the type's pattern.
    set_name_to_pattern();
    return menu_open(menu_bar_x(2), 2 * screen_metrics.row_height, g_form);
}

int open_file(bool from_form) {
    ChooserList& l = g_chooser.list;
    // A changed name field starts the list at its top; an unchanged one reopens the list at the
    // last position.
    if (g_chooser.last_pattern != g_chooser.name) {
        l.first = l.selected = 0;
        g_chooser.last_pattern = g_chooser.name;
    }
    if (fetch_window() == 0) {
        decide(0, 2, "Warning, File not found!", "Press any key or mouse to continue");
        // Tells the caller to return to the name field so another name can be typed.
        return CHOOSER_EDIT_NAME;
    }
    // The list reopens where it was; a shorter list brings the position back inside it.
    if (l.first >= l.count) {
        // For example, if first was 40 and only 30 names remain, first becomes 30 -
        // CHOOSER_VISIBLE (at least 0), which keeps a full window when there are enough names.
        l.first = std::max(0, l.count - CHOOSER_VISIBLE);
        fetch_window();
    }
    l.selected = std::max(l.first, std::min(l.selected, l.end - 1));

    const int cw = screen_metrics.char_width, to = screen_metrics.text_offset;
    ListPanels p{};
    p.list.left = menu_bar_x(2);
    p.list.top = 6 * screen_metrics.row_height;
    p.list.right = p.list.left + cw * kListColumns;
    p.list.bottom = p.list.top + CHOOSER_VISIBLE * to;
    set_panel_colours(&p.list, kListFg, kListBg);
    p.list_saved = push_window(&p.list) != 0;
    p.list_text_x = draw_panel(&p.list);
    // Only the form shows a preview panel, placed 20 pixels to the right of the list.
    if (from_form) {
        p.preview.left = p.list.right + 20;
        p.preview.right = p.preview.left + cw * kPreviewColumns;
        p.preview.top = p.list.top;
        p.preview.bottom = p.preview.top + CHOOSER_PREVIEW_LINES * to;
        set_panel_colours(&p.preview, kPreviewFg, kPreviewBg);
        p.preview_saved = push_window(&p.preview) != 0;
        p.preview_text_x = draw_panel(&p.preview);
    }

    bool accepted = false;
    while (!accepted) {
        draw_names(p);
        // The preview is drawn only after CHOOSER_PREVIEW_MS pass with no event, so fast key
        // scrolling does not open every file it passes.
        if (from_form && !event_within_preview_time()) show_preview(p);
        const int e = get_event();
        bool scrolled = false;
        switch (e) {
        case KEY_QUIT: close_panels(p); return 0;
        case kEsc: close_panels(p); return 0;
        case kTab: close_panels(p); return CHOOSER_EDIT_NAME;
        case kEnter: accepted = true; break;
        case MOUSE_LEFT: {
            int mx = 0, my = 0;
            mouse_position(&mx, &my);
            const Panel& b = p.list;
            // Only a click strictly inside the list panel selects a name; a click anywhere else
            // closes the list.
            if (mx > b.left && mx < b.right && my > b.top && my < b.bottom) {
                // The clicked row is derived from the y offset; for example, top 96, text_offset
                // 16, my 130 and first 5 give row 2 + 5 = 7.
                const int r = (my - b.top) / to + l.first;
                if (r < l.end) {
                    // The first click selects a row and a second click on the same row accepts it.
                    if (r == l.selected) accepted = true;
                    l.selected = r;
                }
            } else {
                close_panels(p);
                return 0;
            }
            break;
        }
        case KEY_UP:
            if (l.selected > l.first) {
                l.selected--;
            } else {
                // On the top row the window scrolls up one row; at entry 0 it stays where it is.
                l.first = std::max(l.first - 1, 0);
                l.selected = l.first;
                scrolled = true;
            }
            break;
        case KEY_DOWN:
            if (l.selected < l.end - 1) {
                l.selected++;
            } else {
                // On the bottom row the window grows by one up to count, and first follows so the
                // window keeps its size.
                l.end = std::min(l.end + 1, l.count);
                l.first = std::max(l.end - CHOOSER_VISIBLE, 0);
                l.selected = l.end - 1;
                scrolled = true;
            }
            break;
        case KEY_PGUP:
            // The first PgUp goes to the window's top row and the next one moves back a page; PgDn
            // works the same way downward.
            if (l.selected == l.first) {
                l.first = std::max(l.first - CHOOSER_VISIBLE, 0);
                scrolled = true;
            }
            l.selected = l.first;
            break;
        case KEY_PGDN:
            if (l.selected == l.end - 1) {
                l.end = std::min(l.end + CHOOSER_VISIBLE, l.count);
                l.first = std::max(l.end - CHOOSER_VISIBLE, 0);
                scrolled = true;
            }
            l.selected = l.end - 1;
            break;
        case KEY_HOME: l.selected = l.first; break;
        case KEY_END: l.selected = l.end - 1; break;
        case KEY_CTRL_HOME:
            l.first = l.selected = 0;
            scrolled = true;
            break;
        case KEY_CTRL_END:
            // fetch_window then works out end again from the new first.
            l.first = std::max(l.count - CHOOSER_VISIBLE, 0);
            l.selected = l.count - 1;
            scrolled = true;
            break;
        default: break;
        }
        if (scrolled) {
            // The directory is searched again for the new window; files may have come or gone.
            if (fetch_window() == 0) {
                close_panels(p);
                return 0;
            }
            l.selected = std::max(l.first, std::min(l.selected, l.end - 1));
            // The panel is redrawn before draw_names writes the new window into it.
            draw_panel(&p.list);
        }
    }

    // Accepted: the name field holds the whole path of the chosen file.
    const std::string path = chosen_path();
    std::snprintf(g_chooser.name, sizeof g_chooser.name, "%s", path.c_str());
    // From the form, the file is loaded later by run_loader; other callers read the path from the
    // name field.
    if (from_form) {
        std::snprintf(g_chooser.pending, sizeof g_chooser.pending, "%s", path.c_str());
        g_chooser.pending_type = g_chooser.type.index;
        menu_defer(run_loader);
    }
    close_panels(p);
    return CHOOSER_ACCEPTED;
}

int browse_file() {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 copy made onto stdout does not
    // carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char prog[] = "zenity", a1[] = "--file-selection", a2[] = "--title=Select Data File";
    char* argv[] = {prog, a1, a2, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write end so that read sees end of file once the dialog exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        // ENOENT means the program was not found on PATH; any other failure returns without a
        // message.
        if (rc == ENOENT)
            decide(0, 3, "The file dialog needs the program zenity,",
                   "which the Debian package \"zenity\" provides.",
                   "Press any key or mouse to continue");
        return 0;
    }
    // The first line only; the rest of the output is read and dropped so the dialog can end.
    char line[kBrowseLineMax + 1];
    size_t len = 0;
    bool line_done = false;
    char buf[512];
    // Reading continues after the first line so the child is never blocked on a full pipe.
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !line_done; i++) {
            if (buf[i] == '\n') line_done = true;
            else if (len < kBrowseLineMax) line[len++] = buf[i];
        }
    }
    close(out[0]);
    int status = 0;
    // Reaps the child, retrying if a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    line[len] = '\0';
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';
    // Empty output leaves the name field unchanged; otherwise the path is cut to
    // CHOOSER_NAME_CHARS.
    if (len > 0)
        std::snprintf(g_chooser.name, sizeof g_chooser.name, "%.*s", CHOOSER_NAME_CHARS, line);
    return 0;
}

void chooser_preview_lines(const char* path, int type, char out[CHOOSER_PREVIEW_LINES][CHOOSER_PREVIEW_CHARS + 1]) {
    // The array parameter has decayed to a pointer to rows, so it is viewed again as the whole
    // array type.
    PreviewLines& lines = *reinterpret_cast<PreviewLines*>(out);
    // Every line is blanked first, so lines a preview does not write show empty.
    for (int i = 0; i < CHOOSER_PREVIEW_LINES; i++) set_line(lines, i, "%s", "");
    switch (type) {
    case CHOOSER_SWP: swp_preview(path, lines); break;
    case CHOOSER_BIN: bin_preview(path, lines); break;
    // ABR, CAL and any other type index are read as token files.
    default: token_preview(path, lines); break;
    }
}

char* chooser_name_field() { return g_chooser.name; }
const char* chooser_prefix() { return g_chooser.prefix; }
int chooser_type() { return g_chooser.type.index; }
ChooserList chooser_list() { return g_chooser.list; }

// Clears only the chooser's state; the form table and patterns are constant.
void chooser_reset_for_test() {
    g_chooser.name[0] = g_chooser.prefix[0] = g_chooser.pending[0] = '\0';
    g_chooser.type.index = 0;
    g_chooser.last_pattern.clear();
    g_chooser.list = ChooserList{};
    g_chooser.window.clear();
    g_chooser.pending_type = 0;
}
