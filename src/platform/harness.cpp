// platform/harness.cpp -- script parsing, script timing and the record of drawn texts.
#include "platform/harness.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/line_reader.h"
#include "config/regular_file.h"
#include "screen/canvas.h"

namespace {

constexpr const char* kOpNames[] = {"key", "type", "click", "rclick", "wait", "until", "shot", "quit"};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == SCRIPT_OP_COUNT, "one name per command");

constexpr const char* kKeyNames[] = {
    "Enter", "Esc", "Tab", "Backspace", "Space", "Up", "Down", "Left", "Right", "Home", "End",
    "PgUp", "PgDn", "Ins", "Del", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
};
static_assert(sizeof kKeyNames / sizeof kKeyNames[0] == SK_COUNT, "one name per named key");

struct Harness {
    std::vector<ScriptCommand> commands;
    size_t next;                          // index of the command to run next
    bool loaded, ended;
    long long wait_until_ms;              // end of the running `wait`, -1 none
    long long until_since_ms;             // start of the running `until`, -1 none
    long long until_timeout_ms;           // longest wait of `until`
    std::vector<char> until_met;          // per command: an `until` whose text has been drawn
    FILE* textlog;
    int textlog_errno;                    // first failure writing the text log, 0 none
    FILE* layoutlog;
    int layoutlog_errno;                  // first failure writing the layout log, 0 none
    int layout_w, layout_h;               // pixels: the screen size last written to it
};

Harness g_harness = {{}, 0, false, false, -1, -1, UNTIL_TIMEOUT_MS, {}, nullptr, 0, nullptr, 0, 0, 0};

constexpr const char* kAreaNames[] = {"fill", "frame", "save", "restore"};
static_assert(sizeof kAreaNames / sizeof kAreaNames[0] == AREA_RESTORE + 1, "one name per area kind");

// One record of the layout log; the screen size goes first whenever it changed.
void layout_record(const char* kind, int x1, int y1, int x2, int y2, const char* text) {
    Harness& h = g_harness;
    if (!h.layoutlog) return;
    int w = 0, hh = 0;
    canvas_size(&w, &hh);
    bool ok = true;
    if (w != h.layout_w || hh != h.layout_h) {
        h.layout_w = w;
        h.layout_h = hh;
        ok = std::fprintf(h.layoutlog, "screen\t0\t0\t%d\t%d\n", w - 1, hh - 1) >= 0;
    }
    ok = ok && (text ? std::fprintf(h.layoutlog, "%s\t%d\t%d\t%d\t%d\t%s\n", kind, x1, y1, x2, y2, text)
                     : std::fprintf(h.layoutlog, "%s\t%d\t%d\t%d\t%d\n", kind, x1, y1, x2, y2)) >= 0;
    ok = ok && std::fflush(h.layoutlog) == 0;
    if (!ok && !h.layoutlog_errno) h.layoutlog_errno = errno ? errno : EIO;
}

bool is_input(int op) { return op == SCRIPT_KEY || op == SCRIPT_TYPE || op == SCRIPT_CLICK || op == SCRIPT_RCLICK; }

int parse_int(const char*& p, int* out) {
    while (*p == ' ' || *p == '\t') p++;
    if (!std::isdigit((unsigned char)*p) && *p != '-') return -1;
    char* end;
    const long v = std::strtol(p, &end, 10);
    if (end == p || v < -1000000 || v > 1000000) return -1;
    p = end;
    *out = (int)v;
    return 0;
}

bool rest_is_blank(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    return *p == '\0';
}

int parse_key(const char* p, ScriptKey* key, std::string* err) {
    key->name = SK_NONE;
    key->ch = 0;
    key->ctrl = key->shift = 0;
    for (;;) {
        if (strncasecmp(p, "Ctrl+", 5) == 0 && p[5]) { key->ctrl = 1; p += 5; continue; }
        if (strncasecmp(p, "Shift+", 6) == 0 && p[6]) { key->shift = 1; p += 6; continue; }
        break;
    }
    std::string name(p);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    const unsigned char* u = (const unsigned char*)name.c_str();
    // One character, plain ASCII or a two-byte UTF-8 Latin-1 letter.
    if (name.size() == 1 && u[0] > ' ' && u[0] < 127) { key->ch = u[0]; return 0; }
    if (name.size() == 2 && (u[0] & 0xE0) == 0xC0 && (u[1] & 0xC0) == 0x80) {
        const int cp = (u[0] & 0x1F) << 6 | (u[1] & 0x3F);
        if (cp >= 0xA0 && cp <= 0xFF) { key->ch = cp; return 0; }
    }
    key->name = script_key_name(name.c_str());
    if (key->name != SK_NONE) return 0;
    *err = "unknown key \"" + name + "\"";
    return -1;
}

}  // namespace

int script_key_name(const char* name) {
    for (int i = 0; i < SK_COUNT; i++)
        if (strcasecmp(name, kKeyNames[i]) == 0) return i;
    return SK_NONE;
}


int script_parse_line(const char* line, int lineno, ScriptCommand* cmd, std::string* err) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\0' || *p == '#') return 0;
    const char* word = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    const std::string op(word, (size_t)(p - word));
    // `type` and `until` take the rest of the line after one separating blank, so leading
    // blanks of the text (a right-aligned number, a padded label) are kept.
    const char* verbatim = (*p == ' ' || *p == '\t') ? p + 1 : p;
    while (*p == ' ' || *p == '\t') p++;

    *cmd = ScriptCommand{};
    cmd->line = lineno;
    cmd->op = -1;
    for (int i = 0; i < SCRIPT_OP_COUNT; i++)
        if (strcasecmp(op.c_str(), kOpNames[i]) == 0) cmd->op = i;
    switch (cmd->op) {
    case SCRIPT_KEY:
        if (*p == '\0') { *err = "key needs a key name"; return -1; }
        return parse_key(p, &cmd->key, err) == 0 ? 1 : -1;
    case SCRIPT_TYPE:
    case SCRIPT_UNTIL:
    case SCRIPT_SHOT:
        cmd->text = cmd->op == SCRIPT_SHOT ? p : verbatim;
        if (cmd->op == SCRIPT_SHOT)
            while (!cmd->text.empty() && (cmd->text.back() == ' ' || cmd->text.back() == '\t')) cmd->text.pop_back();
        if (cmd->text.empty()) { *err = op + " needs a text"; return -1; }
        return 1;
    case SCRIPT_CLICK:
    case SCRIPT_RCLICK:
        if (parse_int(p, &cmd->x) || parse_int(p, &cmd->y) || cmd->x < 0 || cmd->y < 0 || !rest_is_blank(p)) {
            *err = op + " needs two pixel positions, X Y";
            return -1;
        }
        return 1;
    case SCRIPT_WAIT:
        if (parse_int(p, &cmd->ms) || cmd->ms < 0 || !rest_is_blank(p)) {
            *err = "wait needs a time in milliseconds";
            return -1;
        }
        return 1;
    case SCRIPT_QUIT:
        if (!rest_is_blank(p)) { *err = "quit takes nothing after it"; return -1; }
        return 1;
    default:
        *err = "unknown command \"" + op + "\"";
        return -1;
    }
}

int script_load(const char* path, std::string* err) {
    Harness& h = g_harness;
    FILE* f = open_text_file(path);
    if (!f) { *err = std::string("cannot open ") + path + ": " + text_file_error_text(errno); return -1; }
    h.commands.clear();
    char* buf = nullptr;                  // whole lines, however long a `type` text is
    size_t cap = 0;
    int lineno = 0, rc = 0;
    while (getline(&buf, &cap, f) >= 0) {
        lineno++;
        ScriptCommand cmd;
        std::string why;
        const int r = script_parse_line(buf, lineno, &cmd, &why);
        if (r < 0) {
            *err = std::string(path) + " line " + std::to_string(lineno) + ": " + why;
            rc = -1;
            break;
        }
        if (r > 0) h.commands.push_back(cmd);
    }
    std::free(buf);
    std::fclose(f);
    if (rc) { h.commands.clear(); return rc; }
    h.next = 0;
    h.loaded = true;
    h.ended = false;
    h.wait_until_ms = h.until_since_ms = -1;
    h.until_met.assign(h.commands.size(), 0);
    // Scripts that drive long runs on a loaded machine (the test suite) may wait longer.
    h.until_timeout_ms = UNTIL_TIMEOUT_MS;
    if (const char* v = std::getenv("KEDRO_SCRIPT_UNTIL_S")) {
        char* end = nullptr;
        const long s = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && s > 0 && s <= 86400) h.until_timeout_ms = s * 1000LL;
    }
    return 0;
}

long long script_until_timeout_ms() { return g_harness.until_timeout_ms; }

int script_active() { return g_harness.loaded && !g_harness.ended; }

int script_step(long long now_ms, ScriptCommand* out) {
    Harness& h = g_harness;
    if (!h.loaded || h.ended) return STEP_IDLE;
    for (;;) {
        if (h.next >= h.commands.size()) { h.ended = true; return STEP_END; }
        const ScriptCommand& c = h.commands[h.next];
        switch (c.op) {
        case SCRIPT_WAIT:
            if (h.wait_until_ms < 0) h.wait_until_ms = now_ms + c.ms;
            if (now_ms < h.wait_until_ms) return STEP_IDLE;
            h.wait_until_ms = -1;
            h.next++;
            continue;
        case SCRIPT_UNTIL: {
            if (h.until_met[h.next]) { h.until_since_ms = -1; h.next++; continue; }
            if (h.until_since_ms < 0) h.until_since_ms = now_ms;
            if (now_ms - h.until_since_ms > h.until_timeout_ms) {
                *out = c;
                h.ended = true;
                return STEP_TIMEOUT;
            }
            return STEP_IDLE;
        }
        case SCRIPT_SHOT:
            *out = c;
            h.next++;
            return STEP_SHOT;
        case SCRIPT_QUIT:
            h.ended = true;
            return STEP_END;
        default:
            // An input event: what it makes the program draw is what the next `until` looks at.
            *out = c;
            h.next++;
            return STEP_INPUT;
        }
    }
}

void harness_note_text(int x, int y, int fg, int bg, const char* text) {
    Harness& h = g_harness;
    if (h.textlog) {
        // One record per line: tabs and line ends inside a text would break the columns.
        std::string t(text);
        for (char& ch : t)
            if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
        const bool ok = std::fprintf(h.textlog, "%d\t%d\t%d\t%d\t%s\n", x, y, fg, bg, t.c_str()) >= 0 &&
                        std::fflush(h.textlog) == 0;
        if (!ok && !h.textlog_errno) h.textlog_errno = errno ? errno : EIO;
    }
    if (h.layoutlog) {
        std::string t(text);
        for (char& ch : t)
            if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
        int x1, y1, x2, y2;
        text_box(x, y, int(t.size()), &x1, &y1, &x2, &y2);
        layout_record("text", x1, y1, x2, y2, t.c_str());
    }
    // Each text is matched as it is drawn against the `until` commands still ahead of the next
    // input command, so however many texts a busy screen draws between two waits, none is missed.
    if (h.loaded && !h.ended) {
        for (size_t k = h.next; k < h.commands.size(); k++) {
            const ScriptCommand& c = h.commands[k];
            if (is_input(c.op) || c.op == SCRIPT_QUIT) break;
            if (c.op == SCRIPT_UNTIL && !h.until_met[k] && std::strstr(text, c.text.c_str())) h.until_met[k] = 1;
        }
    }
}

int textlog_open(const char* path) {
    textlog_close();
    // A new private file replaces an old log; a FIFO or device of that name is refused.
    g_harness.textlog = create_private_file(path);
    g_harness.textlog_errno = 0;
    return g_harness.textlog ? 0 : -1;
}

int textlog_close() {
    Harness& h = g_harness;
    int e = h.textlog_errno;
    if (h.textlog && std::fclose(h.textlog) != 0 && !e) e = errno;
    h.textlog = nullptr;
    h.textlog_errno = 0;
    if (!e) return 0;
    errno = e;
    return -1;
}

void harness_note_area(int kind, int x1, int y1, int x2, int y2) {
    if (kind < 0 || kind > AREA_RESTORE) return;
    layout_record(kAreaNames[kind], x1, y1, x2, y2, nullptr);
}

int layoutlog_open(const char* path) {
    layoutlog_close();
    g_harness.layoutlog = create_private_file(path);
    g_harness.layoutlog_errno = 0;
    g_harness.layout_w = g_harness.layout_h = -1;
    return g_harness.layoutlog ? 0 : -1;
}

int layoutlog_close() {
    Harness& h = g_harness;
    int e = h.layoutlog_errno;
    if (h.layoutlog && std::fclose(h.layoutlog) != 0 && !e) e = errno;
    h.layoutlog = nullptr;
    h.layoutlog_errno = 0;
    if (!e) return 0;
    errno = e;
    return -1;
}

void harness_reset_for_test() {
    textlog_close();
    layoutlog_close();
    Harness& h = g_harness;
    h.commands.clear();
    h.next = 0;
    h.loaded = h.ended = false;
    h.wait_until_ms = h.until_since_ms = -1;
    h.until_met.clear();
}
