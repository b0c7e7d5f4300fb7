// print/print_screen.cpp -- the screen print and the Printer form.
// A file port is written through a private temporary file beside it and renamed into place, so a
// failed print leaves the old file and a new one is readable by its owner only (screens show
// patient names). A "!" port gets a private temporary file made by mkstemp, handed to the
// operator's command by its quoted name and removed when the command returns.
#include "print/print_screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/regular_file.h"
#include "config/settings.h"
#include "print/print_writers.h"
#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/form.h"

namespace {

constexpr int kTitleChars = 79;
constexpr int kPortChars = 80;            // characters the form edits of the port

struct PrintState {
    char title[kTitleChars + 1];          // the EPS title line
};

PrintState g_print = {};

MenuItem g_form[] = {
    {"Printer &Port :", g_settings.Port, FIELD_STRING, kPortChars, 0, 1, nullptr},
    {"Printer &Type =", &g_settings.Type, FIELD_CHOICE, 0, 0, 1, nullptr},
    {"&Orientation =", &g_settings.Orient, FIELD_CHOICE, 0, 0, 1, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr},
};

// Writes the picture in the configured language. 0, or -1 on a write error.
int write_print_file(FILE* f, const PrintPicture& pic) {
    const int orient = g_settings.Orient.index;
    switch (g_settings.Type.index) {
        case PRINTER_POSTSCRIPT: return write_eps(f, pic, 0, orient, g_print.title, std::time(nullptr));
        case PRINTER_PCL: return write_pcl(f, pic, orient);
        case PRINTER_PNG: return write_png_print(f, pic);
        default: return write_eps(f, pic, 1, orient, g_print.title, std::time(nullptr));
    }
}

// The folder for the temporary file of a "!" port: $TMPDIR when set, else /tmp.
const char* temp_folder() {
    const char* t = std::getenv("TMPDIR");
    return (t && t[0]) ? t : "/tmp";
}

// Writes the picture for the command of a "!" port into a new private temporary file, whose
// name goes to `tmp`. 0 when the file is complete; otherwise -1 and no file is left.
int print_for_command(const PrintPicture& pic, char (&tmp)[kReplacePathMax]) {
    if (std::snprintf(tmp, sizeof tmp, "%s/kedro-print-XXXXXX", temp_folder()) >= (int)sizeof tmp)
        return -1;
    const int fd = mkstemp(tmp);          // new file, mode 0600
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(tmp);
        return -1;
    }
    const int written = write_print_file(f, pic);
    if (std::fclose(f) != 0 || written != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

// Runs the port's command on the temporary file, then removes the file. The command's result is
// not examined.
void run_port_command(const char* tmp) {
    char line[2 * kReplacePathMax + 512];
    if (print_command_line(g_settings.Port, tmp, line, sizeof line) == 0) {
        const int status = std::system(line);
        (void)status;
    }
    unlink(tmp);
}

// Writes the picture to the file port: complete or not at all.
void print_to_file(const PrintPicture& pic, const char* port) {
    ReplaceFile out;
    if (replace_begin(&out, port) != 0) return;
    if (write_print_file(out.f, pic) != 0) {
        replace_abort(&out);
        return;
    }
    replace_commit(&out);
}

}  // namespace

void set_print_title(const char* title) {
    std::snprintf(g_print.title, sizeof g_print.title, "%s", title ? title : "");
}

const char* print_title() { return g_print.title; }

int print_command_line(const char* port, const char* file, char* out, size_t cap) {
    const char* bang = std::strchr(port, '!');
    if (!bang || cap == 0) return -1;
    size_t n = 0;
    auto put = [&](const char* s, size_t len) {
        if (n + len >= cap) return false;
        std::memcpy(out + n, s, len);
        n += len;
        return true;
    };
    bool ok = put(bang + 1, std::strlen(bang + 1)) && put(" '", 2);
    // Inside single quotes the shell takes every character as it is except the quote itself,
    // which closes the quoting, is written escaped, and opens it again.
    for (const char* p = file; ok && *p; p++)
        ok = *p == '\'' ? put("'\\''", 4) : put(p, 1);
    ok = ok && put("' > /dev/null", 13);
    if (!ok) {
        out[0] = 0;
        return -1;
    }
    out[n] = 0;
    return 0;
}

namespace {

void print_screen_to(const char* port) {
    const char* label = g_settings.Label;
    const int len = (int)std::strlen(label);
    if (len > 0) {
        menu_bar_clear();
        int fg, bg;
        get_colours(&fg, &bg);
        const int chars = screen_metrics.field_chars;
        set_colours(15, 1);
        screen_metrics.field_chars = len + 1;
        text_printf(4, screen_metrics.text_offset, "%s", label);
        screen_metrics.field_chars = chars;
        set_colours(fg, bg);
    }
    poll_event();                         // the window shows what is printed
    flush_lines();
    PrintPicture pic;
    canvas_size(&pic.width, &pic.height);
    pic.pixels = canvas_pixels();
    const bool command = std::strchr(g_settings.Port, '!') != nullptr;
    char tmp[kReplacePathMax];
    bool handed = false;
    if (pic.pixels && pic.width > 0 && pic.height > 0) {
        if (command) handed = print_for_command(pic, tmp) == 0;
        else print_to_file(pic, port);
    }
    // The label's cell reaches below the text line, so the whole bar row under it is cleared.
    if (len > 0)
        fill_box(4, 0, screen_metrics.char_width * len + 4, screen_metrics.row_height - 1,
                 colour_scheme.background);
    if (handed) run_port_command(tmp);
    menu_bar_draw(nullptr);
}

}  // namespace

void print_screen() { print_screen_to(g_settings.Port); }

int print_batch_port(const char* port, int index, char* out, size_t cap) {
    if (!port || cap == 0) return -1;
    if (std::strchr(port, '!')) {
        if (std::snprintf(out, cap, "%s", port) >= (int)cap) return -1;
        return 0;
    }
    const char* slash = std::strrchr(port, '/');
    const char* dot = std::strrchr(port, '.');
    if (!dot || (slash && dot < slash) || dot == (slash ? slash + 1 : port)) dot = port + std::strlen(port);
    const int stem = (int)(dot - port);
    if (std::snprintf(out, cap, "%.*s-%03d%s", stem, port, index, dot) >= (int)cap) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

void print_screen_numbered(int index) {
    char port[sizeof g_settings.Port + 16];
    if (print_batch_port(g_settings.Port, index, port, sizeof port) != 0) return;
    print_screen_to(port);
}

int printer_setup(int x, int y) { return menu_open(x, y, g_form); }

MenuItem* printer_form() { return g_form; }

void print_reset_for_test() { g_print = PrintState{}; }
