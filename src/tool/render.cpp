// tool/render.cpp -- `kedrotool render`: the review screen of a recording drawn headless by the
// program's own loaders and drawing code (review/review_display.h) onto a canvas of the size the
// program's -r option gives its window, then written as a PNG (print/png_out.h) under a
// temporary name and renamed into place. ABR and CAL files show as the Edit menu shows them; a
// BIN file shows the entry asked for.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/buffers.h"
#include "config/notify.h"
#include "config/settings.h"
#include "print/png_out.h"
#include "screen/psf_font.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "tool/describe.h"
#include "tool/tool.h"

namespace {

// Printed to standard output by tool_parse when -h or --help is given; the option letters and
// names in it must match the options array in tool_render and the shared options tool_parse adds.
constexpr const char* kHelp =
    "Usage: kedrotool render FILE [-i INI] [--set KEY=VALUE]... [--entry K] [-r WIDTH]\n"
    "                       [--force] -o OUT.png\n"
    "Draws the review screen of an ABR, CAL or BIN file as the program shows it, without a\n"
    "window, and writes it as a PNG picture. The display settings (Xrange, Yrange, polarity,\n"
    "offsets, colours of the traces, amplifier gain) are the settings'.\n"
    "  -i INI           read the settings from this INI file (else the built-in defaults)\n"
    "  --set KEY=VALUE  set one INI key after the file (repeatable)\n"
    "  --entry K        the entry of a BIN file to show, from 1 (default 1)\n"
    "  -r WIDTH         the screen width in pixels, at least 640 (default 1024); the height is\n"
    "                   three quarters of it, as the program's -r option makes its window\n"
    "  -o OUT.png       the picture to write (written whole or not at all)\n"
    "  --force          replace OUT.png when it exists (never the file shown or the INI file)\n"
    "The screen font is KEDRO_FONT, else the console font the program uses.\n";

// The -r bounds that whole_number enforces; with the 3:4 height the canvas runs from 640x480 to
// 4096x3072.
constexpr int kMinWidth = 640;
constexpr int kMaxWidth = 4096;

// The size client_size reports, set from -r before the canvas opens; the defaults match the
// default -r of 1024.
int g_width = 1024, g_height = 768;
// Stands in for a real window's client area: the drawing code gets its size through the window
// host, so layout follows -r exactly.
void client_size(int* w, int* h) {
    *w = g_width;
    *h = g_height;
}
// There is no window, so title requests from the drawing code are dropped.
void no_title(const char*) {}
const WindowHost kHost = {client_size, no_title};

// What the loaders tell the operator goes to standard error as one line per text.
std::string g_told;
// Collects the text rather than printing it: it reaches standard error only through tool_fail when
// the recording cannot be shown. Empty lines are skipped and texts are joined by one space, so two
// notices "A" and "B" give "A B".
void tell(const Notice& notice) {
    for (int i = 0; i < notice.count; i++) {
        if (!*notice.lines[i]) continue;
        if (!g_told.empty()) g_told += ' ';
        g_told += notice.lines[i];
    }
}

// Accepts only a base-10 whole number filling the whole text and within [lo, hi]: "800" gives 800,
// "800px" fails on the trailing text, "300" fails the 640 floor, and an empty text fails although
// strtol would read 0.
bool whole_number(const std::string& text, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Canvas, font and window host for the whole command; closed again on every way out.
struct Screen {
    // psf_load fills this, and canvas_set_font is given its address, so it has to outlive the
    // canvas; the destructor clears the font pointer before the struct goes.
    CanvasFont font{};
    // Set only once canvas_open has run, so a failed font load returns without undoing a host,
    // font or sink that were never set.
    bool open = false;
    // Undoes the setup in reverse, so every return after the canvas opens, whether usage error,
    // load failure or write failure, leaves no host, font or notice sink pointing into this
    // command.
    ~Screen() {
        if (!open) return;
        canvas_close();
        set_window_host(nullptr);
        canvas_set_font(nullptr);
        notify_set_sink(nullptr);
    }
};

}  // namespace

// Checks the options, the output name and the settings before touching the recording, then
// classifies the file, draws the status screen, loads the recording onto it and writes the canvas
// through ToolOutput.
int tool_render(int argc, char** argv) {
    std::string entry_text, width_text;
    const ToolOption options[] = {{"--entry", nullptr, &entry_text}, {"-r", nullptr, &width_text}};
    ToolArgs args;
    if (const int rc = tool_parse("render", kHelp, argc, argv, kAllShared, options, &args); rc != kToolGoOn)
        return rc;
    // A single FILE is taken; any further positional argument is a usage error.
    if (args.files.size() > 1) return tool_usage("render", "one file only");
    const std::string input = args.files.empty() ? "" : args.files[0];
    const std::string& output = args.output;
    long width = 1024, entry = 1;
    if (!width_text.empty() && !whole_number(width_text, kMinWidth, kMaxWidth, &width))
        return tool_usage("render", "-r wants a width of " + std::to_string(kMinWidth) + " to " +
                                        std::to_string(kMaxWidth) + " pixels, not '" + width_text + "'");
    // The cap only bounds the number; whether the entry exists is checked once the BIN file has
    // been read.
    if (!entry_text.empty() && !whole_number(entry_text, 1, 1000000, &entry))
        return tool_usage("render", "--entry wants an entry number from 1, not '" + entry_text + "'");
    // Tested after the number options, so a bad -r or --entry is reported even when FILE is
    // missing.
    if (input.empty()) return tool_usage("render", "no file named");
    ToolOutput out;
    // The output must end in .png and may not be the recording or the INI file, even through
    // another path; an existing name is refused here unless --force is given.
    if (const int rc = out.check("render", args, {"png"}, {input, args.ini})) return rc;
    // Loaded before anything is drawn, because the display settings the screen shows come from
    // them.
    if (const int rc = tool_settings("render", args.ini, args.sets)) return rc;

    std::string why;
    const ToolFileKind kind = tool_file_kind(input, &why);
    if (kind == KIND_UNKNOWN) return tool_fail(input, why);
    if (kind != KIND_ABR && kind != KIND_CAL && kind != KIND_BIN)
        return tool_fail(input, std::string("a ") + tool_kind_name(kind) +
                                    " has no review screen (ABR, CAL and BIN files have)");
    // calloc hands the working stores out zeroed.
    if (buffers_alloc([](size_t n) { return std::calloc(1, n); }) != 0)
        return tool_fail(input, "not enough memory for the working stores");

    Screen screen;
    // An empty KEDRO_FONT counts as unset.
    const char* font_path = std::getenv("KEDRO_FONT");
    if (!font_path || !*font_path) font_path = DEFAULT_FONT_PATH;
    char font_why[256];
    if (psf_load(font_path, &screen.font, font_why, sizeof font_why) != 0)
        return tool_fail(font_path, std::string("cannot load the screen font: ") + font_why);
    g_width = int(width);
    // Three quarters of the width, as for the program's window: 1024 gives 768 and 800 gives 600.
    g_height = int(width * 3 / 4);
    set_window_host(&kHost);
    canvas_set_font(&screen.font);
    notify_set_sink(tell);
    screen_defaults();
    canvas_open();
    // From here on the destructor closes the canvas on every way out.
    screen.open = true;
    // The status screen the recording is drawn into, laid out for this size as the program's.
    layout_screen();
    draw_status_panels();

    bool shown = false;
    if (kind == KIND_ABR) {
        shown = open_abr(input.c_str());
    } else if (kind == KIND_CAL) {
        shown = open_cal(input.c_str());
    } else if (bin_read(input.c_str())) {
        // For example --entry 5 on a file of 3 entries is a usage error, not a failed file.
        if (entry > bin_entries())
            return tool_usage("render", input + " has " + std::to_string(bin_entries()) + " entries, not " +
                                            std::to_string(entry));
        shown = open_bin_entry(int(entry));
    }
    // The loaders' own notices are the reason when there are any.
    if (!shown) return tool_fail(input, g_told.empty() ? "cannot be shown" : g_told);

    // The PNG goes to a temporary 0600 file beside OUT.png, not to OUT.png itself.
    if (const int rc = out.create()) return rc;
    FILE* f = out.open();
    if (!f || png_write_canvas_to(f) != 0)
        return tool_fail(output, std::string("cannot be written: ") + std::strerror(errno ? errno : EIO));
    // Only here does the picture take its name, after a flush, a sync and a fresh check of the
    // name.
    return out.commit();
}
