// platform/sdl_window.cpp -- the SDL window, the message source and repaint.
// SDL events are turned into the window messages the event layer translates: key-downs carry PC
// scan codes, typed text becomes character messages, and Control letters come from key-downs
// (SDL sends no text for them). Script commands are injected as SDL events, so they take exactly
// the road that real keys and clicks take.
#include "platform/sdl_window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/amp_control.h"
#include "config/regular_file.h"
#include "frame/app.h"
#include "frame/cmdline.h"
#include "frame/startup.h"
#include "platform/amp_platform.h"
#include "platform/harness.h"
#include "print/png_out.h"
#include "screen/psf_font.h"
#include "screen/canvas.h"
#include "screen/events.h"

namespace {

struct Platform {
    SDL_Window* window;
    SDL_Renderer* renderer;               // none when the video driver cannot render (headless)
    SDL_Texture* texture;                 // streaming copy of the canvas, ARGB8888
    int width, height;                    // pixels: the logical screen
    std::vector<uint32_t> shadow;         // width x height ARGB: what the texture holds
    std::deque<WinMessage> messages;      // converted, not yet taken by the event layer
    bool destroyed;                       // a destroy message was sent
    CanvasFont font;
    volatile sig_atomic_t stop_signal;    // SIGTERM or SIGINT received, 0 none
    struct sigaction old_term, old_int;   // what was there before win_entry_with
    struct sigaction old_xfsz;            // the same for SIGXFSZ
    sem_t stop_posted;                    // posted by the handler: the watchdog's clock starts
    bool watchdog_started;                // the watchdog thread exists (one per process)
};

Platform g_platform = {};

// ---- SIGTERM and SIGINT ---------------------------------------------------------------------------

// The first signal asks the program to end the way the close button does: the message source
// reports the window closed at the next look for input, which every wait and every poll of the
// program makes, and the exit runs its cleanup. The handler is installed without SA_RESTART, so a
// system call that blocks the main thread (a read of a device or pipe that never answers) returns
// at once with EINTR instead of waiting on. A call that restarts all the same (the waits inside
// system() and inside libraries), or a signal that reached another thread, is covered by the
// watchdog: when the program has not ended kStopGraceMs after the signal, the temporary list is
// removed and the signal ends the process. Recordings are safe at that point: every file reaches
// its final name complete or not at all, and the next start offers what was left. A second signal
// does the same at once.
constexpr int kStopGraceMs = 20000;

void end_by_signal(int sig) {
    frame_shutdown_from_signal();
    signal(sig, SIG_DFL);
    kill(getpid(), sig);
}

void on_stop_signal(int sig) {
    if (g_platform.stop_signal) {
        end_by_signal(sig);
        return;
    }
    g_platform.stop_signal = sig;
    sem_post(&g_platform.stop_posted);    // async-signal-safe
}

void watchdog() {
    while (sem_wait(&g_platform.stop_posted) != 0) {}
    timespec left = {kStopGraceMs / 1000, (kStopGraceMs % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    end_by_signal(g_platform.stop_signal ? g_platform.stop_signal : SIGTERM);
}

void install_stop_signals() {
    Platform& p = g_platform;
    if (!p.watchdog_started) {
        sem_init(&p.stop_posted, 0, 0);
        // The watchdog never takes the ending signals itself: they should reach the main thread
        // and interrupt what it waits for.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        std::thread(watchdog).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        p.watchdog_started = true;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;                      // no SA_RESTART: a blocked call must give up
    sigaction(SIGTERM, &sa, &p.old_term);
    sigaction(SIGINT, &sa, &p.old_int);
    // A file-size limit must not end the program without a word: the writes then fail with
    // EFBIG and are reported as a full disk is, and the recording keeps its whole sets.
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &p.old_xfsz);
}

void restore_stop_signals() {
    sigaction(SIGTERM, &g_platform.old_term, nullptr);
    sigaction(SIGINT, &g_platform.old_int, nullptr);
    sigaction(SIGXFSZ, &g_platform.old_xfsz, nullptr);
}

// ---- SDL events -> window messages ---------------------------------------------------------------

struct ScanMap {
    SDL_Scancode sdl;
    int pc;                               // PC scan code
};
constexpr ScanMap kScanCodes[] = {
    {SDL_SCANCODE_ESCAPE, SCAN_ESC}, {SDL_SCANCODE_BACKSPACE, SCAN_BACKSPACE},
    {SDL_SCANCODE_TAB, SCAN_TAB}, {SDL_SCANCODE_RETURN, SCAN_ENTER}, {SDL_SCANCODE_KP_ENTER, SCAN_ENTER},
    {SDL_SCANCODE_SPACE, SCAN_SPACE},
    {SDL_SCANCODE_F1, SCAN_F1 + 0}, {SDL_SCANCODE_F2, SCAN_F1 + 1}, {SDL_SCANCODE_F3, SCAN_F1 + 2},
    {SDL_SCANCODE_F4, SCAN_F1 + 3}, {SDL_SCANCODE_F5, SCAN_F1 + 4}, {SDL_SCANCODE_F6, SCAN_F1 + 5},
    {SDL_SCANCODE_F7, SCAN_F1 + 6}, {SDL_SCANCODE_F8, SCAN_F1 + 7}, {SDL_SCANCODE_F9, SCAN_F1 + 8},
    {SDL_SCANCODE_F10, SCAN_F1 + 9},
    {SDL_SCANCODE_HOME, SCAN_HOME}, {SDL_SCANCODE_UP, SCAN_UP}, {SDL_SCANCODE_PAGEUP, SCAN_PGUP},
    {SDL_SCANCODE_LEFT, SCAN_LEFT}, {SDL_SCANCODE_RIGHT, SCAN_RIGHT}, {SDL_SCANCODE_END, SCAN_END},
    {SDL_SCANCODE_DOWN, SCAN_DOWN}, {SDL_SCANCODE_PAGEDOWN, SCAN_PGDN}, {SDL_SCANCODE_INSERT, SCAN_INS},
    {SDL_SCANCODE_DELETE, SCAN_DEL},
};
// The keypad keys are cursor keys while Num Lock is off, as on a PC.
constexpr ScanMap kKeypadCodes[] = {
    {SDL_SCANCODE_KP_7, SCAN_HOME}, {SDL_SCANCODE_KP_8, SCAN_UP}, {SDL_SCANCODE_KP_9, SCAN_PGUP},
    {SDL_SCANCODE_KP_4, SCAN_LEFT}, {SDL_SCANCODE_KP_6, SCAN_RIGHT}, {SDL_SCANCODE_KP_1, SCAN_END},
    {SDL_SCANCODE_KP_2, SCAN_DOWN}, {SDL_SCANCODE_KP_3, SCAN_PGDN}, {SDL_SCANCODE_KP_0, SCAN_INS},
    {SDL_SCANCODE_KP_PERIOD, SCAN_DEL},
};
static_assert(sizeof kKeypadCodes / sizeof kKeypadCodes[0] == 10, "ten keypad cursor keys");

int pc_scan(const SDL_Keysym& k) {
    for (const ScanMap& m : kScanCodes)
        if (m.sdl == k.scancode) return m.pc;
    if (!(k.mod & KMOD_NUM))
        for (const ScanMap& m : kKeypadCodes)
            if (m.sdl == k.scancode) return m.pc;
    return 0;
}

int virtual_key(SDL_Keycode sym) {
    if (sym >= SDLK_a && sym <= SDLK_z) return 'A' + (sym - SDLK_a);
    if (sym >= SDLK_0 && sym <= SDLK_9) return sym;
    switch (sym) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return VKEY_RETURN;
    case SDLK_ESCAPE: return VKEY_ESCAPE;
    case SDLK_TAB: return VKEY_TAB;
    case SDLK_BACKSPACE: return VKEY_BACK;
    case SDLK_SPACE: return VKEY_SPACE;
    default: return VKEY_OTHER;
    }
}

void emit(int type) {
    WinMessage m = {};
    m.type = type;
    g_platform.messages.push_back(m);
}

void emit_destroy() {
    if (g_platform.destroyed) return;       // the close button gives SDL_QUIT as well
    g_platform.destroyed = true;
    emit(WMSG_DESTROY);
}

void convert(const SDL_Event& ev) {
    Platform& p = g_platform;
    WinMessage m = {};
    switch (ev.type) {
    case SDL_QUIT:
        emit_destroy();
        break;
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) emit_destroy();
        else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev.window.event == SDL_WINDOWEVENT_RESIZED) {
            if (ev.window.data1 != p.width || ev.window.data2 != p.height) emit(WMSG_SIZE);
        } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
            canvas_invalidate_all();
            emit(WMSG_PAINT);
        }
        break;
    case SDL_KEYDOWN:
        m.type = WMSG_KEYDOWN;
        m.key = virtual_key(ev.key.keysym.sym);
        m.scan = pc_scan(ev.key.keysym);
        m.ctrl = (ev.key.keysym.mod & KMOD_CTRL) ? 1 : 0;
        m.shift = (ev.key.keysym.mod & KMOD_SHIFT) ? 1 : 0;
        p.messages.push_back(m);
        break;
    case SDL_TEXTINPUT: {
        // UTF-8 in, one character message per Latin-1 character out; others have no code.
        const unsigned char* s = (const unsigned char*)ev.text.text;
        while (*s) {
            unsigned cp = *s++;
            int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
            if (more) cp &= 0x3F >> more;
            while (more-- > 0 && (*s & 0xC0) == 0x80) cp = cp << 6 | (*s++ & 0x3F);
            if (cp == 0 || cp > 255) continue;
            m.type = WMSG_CHAR;
            m.key = (int)cp;
            p.messages.push_back(m);
        }
        break;
    }
    case SDL_MOUSEMOTION:
        m.type = WMSG_MOUSEMOVE;
        m.x = ev.motion.x;
        m.y = ev.motion.y;
        p.messages.push_back(m);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button != SDL_BUTTON_LEFT && ev.button.button != SDL_BUTTON_RIGHT) break;
        m.type = ev.button.button == SDL_BUTTON_LEFT ? WMSG_LBUTTONDOWN : WMSG_RBUTTONDOWN;
        m.x = ev.button.x;
        m.y = ev.button.y;
        p.messages.push_back(m);
        break;
    default:
        break;
    }
}

void drain_sdl() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) convert(ev);
}

// ---- script commands -> SDL events ---------------------------------------------------------------

struct NamedKey {
    SDL_Scancode scan;
    SDL_Keycode sym;
    const char* text;                     // what the key types, or nullptr
};
constexpr NamedKey kNamedKeys[] = {
    {SDL_SCANCODE_RETURN, SDLK_RETURN, nullptr}, {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, nullptr},
    {SDL_SCANCODE_TAB, SDLK_TAB, nullptr}, {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, nullptr},
    {SDL_SCANCODE_SPACE, SDLK_SPACE, " "}, {SDL_SCANCODE_UP, SDLK_UP, nullptr},
    {SDL_SCANCODE_DOWN, SDLK_DOWN, nullptr}, {SDL_SCANCODE_LEFT, SDLK_LEFT, nullptr},
    {SDL_SCANCODE_RIGHT, SDLK_RIGHT, nullptr}, {SDL_SCANCODE_HOME, SDLK_HOME, nullptr},
    {SDL_SCANCODE_END, SDLK_END, nullptr}, {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, nullptr},
    {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, nullptr}, {SDL_SCANCODE_INSERT, SDLK_INSERT, nullptr},
    {SDL_SCANCODE_DELETE, SDLK_DELETE, nullptr},
    {SDL_SCANCODE_F1, SDLK_F1, nullptr}, {SDL_SCANCODE_F2, SDLK_F2, nullptr},
    {SDL_SCANCODE_F3, SDLK_F3, nullptr}, {SDL_SCANCODE_F4, SDLK_F4, nullptr},
    {SDL_SCANCODE_F5, SDLK_F5, nullptr}, {SDL_SCANCODE_F6, SDLK_F6, nullptr},
    {SDL_SCANCODE_F7, SDLK_F7, nullptr}, {SDL_SCANCODE_F8, SDLK_F8, nullptr},
    {SDL_SCANCODE_F9, SDLK_F9, nullptr}, {SDL_SCANCODE_F10, SDLK_F10, nullptr},
};
static_assert(sizeof kNamedKeys / sizeof kNamedKeys[0] == SK_COUNT, "one SDL key per script key name");

void push_key_down(SDL_Scancode scan, SDL_Keycode sym, int ctrl, int shift) {
    SDL_Event ev = {};
    ev.type = SDL_KEYDOWN;
    ev.key.windowID = SDL_GetWindowID(g_platform.window);
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.scancode = scan;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = (Uint16)((ctrl ? KMOD_LCTRL : 0) | (shift ? KMOD_LSHIFT : 0));
    SDL_PushEvent(&ev);
    ev.type = SDL_KEYUP;
    ev.key.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
}

void push_text(int ch) {
    SDL_Event ev = {};
    ev.type = SDL_TEXTINPUT;
    ev.text.windowID = SDL_GetWindowID(g_platform.window);
    char* t = ev.text.text;
    if (ch < 0x80) {
        t[0] = (char)ch;
    } else {
        t[0] = (char)(0xC0 | ch >> 6);
        t[1] = (char)(0x80 | (ch & 0x3F));
    }
    SDL_PushEvent(&ev);
}

// A printable character as the keyboard makes it: the key goes down, then the text arrives
// unless Control is held (SDL types nothing then).
void push_character(int ch, int ctrl, int shift) {
    int base = ch;
    if (ch >= 'A' && ch <= 'Z') { base = ch - 'A' + 'a'; shift = 1; }
    else if (shift && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
    const SDL_Keycode sym = base < 0x80 ? (SDL_Keycode)base : SDLK_UNKNOWN;
    push_key_down(sym != SDLK_UNKNOWN ? SDL_GetScancodeFromKey(sym) : SDL_SCANCODE_UNKNOWN, sym, ctrl, shift);
    // Tab, Enter, Esc and Backspace type nothing: their character comes from the key-down, and
    // a text event as well would give the program the key twice.
    if (!ctrl && ch >= ' ' && ch != 0x7F) push_text(ch);
}

void push_mouse(int x, int y, int right) {
    const Uint32 id = SDL_GetWindowID(g_platform.window);
    SDL_Event ev = {};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = id;
    ev.motion.x = x;
    ev.motion.y = y;
    SDL_PushEvent(&ev);
    ev = SDL_Event{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.windowID = id;
    ev.button.button = (Uint8)(right ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT);
    ev.button.state = SDL_PRESSED;
    ev.button.clicks = 1;
    ev.button.x = x;
    ev.button.y = y;
    SDL_PushEvent(&ev);
    ev.type = SDL_MOUSEBUTTONUP;
    ev.button.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
}

void push_close() {
    SDL_Event ev = {};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = SDL_GetWindowID(g_platform.window);
    ev.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&ev);
}

void inject(const ScriptCommand& c) {
    switch (c.op) {
    case SCRIPT_KEY:
        if (c.key.name == SK_NONE) {
            push_character(c.key.ch, c.key.ctrl, c.key.shift);
        } else {
            const NamedKey& k = kNamedKeys[c.key.name];
            push_key_down(k.scan, k.sym, c.key.ctrl, c.key.shift);
            if (k.text && !c.key.ctrl) push_text(k.text[0]);
        }
        break;
    case SCRIPT_TYPE: {
        const unsigned char* s = (const unsigned char*)c.text.c_str();
        while (*s) {
            int ch = *s++;
            if ((ch & 0xE0) == 0xC0 && (*s & 0xC0) == 0x80) ch = (ch & 0x1F) << 6 | (*s++ & 0x3F);
            else if (ch >= 0x80) continue;      // beyond Latin-1: the program has no code for it
            push_character(ch, 0, 0);
        }
        break;
    }
    case SCRIPT_CLICK:
    case SCRIPT_RCLICK:
        push_mouse(c.x, c.y, c.op == SCRIPT_RCLICK);
        break;
    default:
        break;
    }
}

// ---- the X server at the end ---------------------------------------------------------------------

// Xlib's error record, as <X11/Xlib.h> lays it out (SDL loads libX11 itself; this program does
// not link it).
struct XErrorRecord {
    int type;
    void* display;
    unsigned long resourceid;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};
typedef int (*XErrorFn)(void* display, XErrorRecord* error);
constexpr unsigned char kBadWindow = 3;
constexpr unsigned char kXSendEvent = 25;
XErrorFn g_x_previous = nullptr;

// While the window goes, an event still addressed to it (an input method's answer, a wake-up
// that SDL queued) can reach the server after the window was destroyed. Xlib's default handler
// would print "X Error of failed request: BadWindow ... X_SendEvent" and end the program with
// status 1 after a normal quit; that one error is expected here and ignored, any other goes on
// to the handler that was there.
int late_send_event(void* display, XErrorRecord* error) {
    if (error && error->error_code == kBadWindow && error->request_code == kXSendEvent) return 0;
    return g_x_previous ? g_x_previous(display, error) : 0;
}

void quiet_x_shutdown() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using SetHandler = XErrorFn (*)(XErrorFn);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"))) {
        const XErrorFn before = set(late_send_event);
        if (before != late_send_event) g_x_previous = before;
    }
    dlclose(x11);
}

void shutdown_sdl() {
    Platform& p = g_platform;
    // The input method lets go of the window while it still exists.
    SDL_StopTextInput();
    quiet_x_shutdown();
    amp_set_platform(nullptr);            // the clipboard goes with SDL
    if (p.texture) SDL_DestroyTexture(p.texture);
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    if (p.window) SDL_DestroyWindow(p.window);
    p.texture = nullptr;
    p.renderer = nullptr;
    p.window = nullptr;
    SDL_Quit();
}

// Runs the script while the program waits for input and nothing else is waiting.
void run_script() {
    while (g_platform.messages.empty() && script_active()) {
        ScriptCommand c;
        switch (script_step((long long)SDL_GetTicks64(), &c)) {
        case STEP_INPUT:
            inject(c);
            drain_sdl();
            break;
        case STEP_SHOT:
            flush_lines();
            if (png_write_canvas(c.text.c_str()) != 0) {
                std::fprintf(stderr, "kedro: KEDRO_SCRIPT line %d: cannot write %s: %s\n", c.line,
                             c.text.c_str(), file_error_text(errno));
                frame_shutdown();         // the run ends here: no temporary list left behind
                textlog_close();
                shutdown_sdl();
                std::exit(2);
            }
            break;
        case STEP_END:
            push_close();
            drain_sdl();
            return;
        case STEP_TIMEOUT:
            std::fprintf(stderr, "kedro: KEDRO_SCRIPT line %d: until \"%s\": not drawn within %lld s\n",
                         c.line, c.text.c_str(), script_until_timeout_ms() / 1000);
            frame_shutdown();
            textlog_close();
            shutdown_sdl();
            std::exit(3);
        default:
            return;
        }
    }
}

// ---- the message source --------------------------------------------------------------------------

int source_wait(int timeout_ms) {
    Platform& p = g_platform;
    if (p.stop_signal) emit_destroy();
    drain_sdl();
    if (p.messages.empty()) run_script();
    if (p.messages.empty() && timeout_ms > 0) {
        SDL_Event ev;
        if (SDL_WaitEventTimeout(&ev, timeout_ms)) {
            convert(ev);
            drain_sdl();
        }
    }
    return p.messages.empty() ? 0 : 1;
}

int source_next(WinMessage* msg) {
    while (!source_wait(10)) {}
    *msg = g_platform.messages.front();
    g_platform.messages.pop_front();
    return 1;
}

// Copies the invalid rectangle of the canvas into the texture and shows it.
void source_update() {
    Platform& p = g_platform;
    int x1, y1, x2, y2;
    if (!canvas_take_invalid(&x1, &y1, &x2, &y2)) return;
    const uint8_t* px = canvas_pixels();
    int cw, ch;
    canvas_size(&cw, &ch);
    if (!px || !p.texture || cw != p.width || ch != p.height) return;
    uint32_t rgb[16];
    for (int i = 0; i < 16; i++)
        rgb[i] = 0xFF000000u | (uint32_t)palette[i].r << 16 | (uint32_t)palette[i].g << 8 | palette[i].b;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            p.shadow[(size_t)y * p.width + x] = rgb[px[(size_t)y * p.width + x] & 15];
    const SDL_Rect r = {x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    SDL_UpdateTexture(p.texture, &r, &p.shadow[(size_t)y1 * p.width + x1], p.width * 4);
    SDL_RenderCopy(p.renderer, p.texture, nullptr, nullptr);
    SDL_RenderPresent(p.renderer);
}

void source_keep_size() {
    if (g_platform.window) SDL_SetWindowSize(g_platform.window, g_platform.width, g_platform.height);
}

const MessageSource kSdlSource = {source_wait, source_next, source_update, source_keep_size};

void host_client_size(int* w, int* h) {
    // The window is held at the logical size, so that is the client area.
    *w = g_platform.width;
    *h = g_platform.height;
}

void host_set_title(const char* text) {
    if (g_platform.window) SDL_SetWindowTitle(g_platform.window, text);
}

const WindowHost kSdlHost = {host_client_size, host_set_title};

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool has_display_or_driver() {
    return env_set("SDL_VIDEODRIVER") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

}  // namespace

const MessageSource* sdl_message_source() { return &kSdlSource; }
void sdl_inject(const ScriptCommand& cmd) { inject(cmd); }
void sdl_inject_close() { push_close(); }
void sdl_reset_for_test() {
    g_platform.messages.clear();
    g_platform.destroyed = false;
}

int win_entry(int argc, char** argv) { return win_entry_with(argc, argv, app_main); }

int win_entry_with(int argc, char** argv, ProgramMain program) {
    Platform& p = g_platform;
    // The banner and the usage text need no window: they are answered before any library starts,
    // so nothing else is written (no display probing, no messages of the video libraries).
    if (args_end_at_once(argc, argv)) {
        frame_answer_without_window(argc, argv);
        return 0;
    }
    // Without a display SDL would fall back to an invisible off-screen window and the program
    // would wait for input nobody can give. A driver named in SDL_VIDEODRIVER is taken as asked.
    if (!has_display_or_driver()) {
        std::fprintf(stderr, "kedro: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it "
                             "on a desktop, or set SDL_VIDEODRIVER=dummy to run headless\n");
        return 1;
    }
    // The canvas is 16 colours copied pixel for pixel: SDL's software renderer draws it exactly,
    // and neither the renderer nor the window's framebuffer may load a GPU driver for it.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Our own handlers (SDL's would only queue a quit event that a busy program never reads).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        // The usage text and the banner need no window: answer them even without a display.
        if (frame_answer_without_window(argc, argv)) return 0;
        std::fprintf(stderr, "kedro: cannot open the window: %s\n"
                             "(without a display, set SDL_VIDEODRIVER=dummy)\n", SDL_GetError());
        return 1;
    }
    SDL_Rect desk = {0, 0, 640, 480};
    if (SDL_GetDisplayUsableBounds(0, &desk) != 0) desk.w = 640;
    logical_screen_size(desk.w, argc, argv, &p.width, &p.height);

    const char* font_path = std::getenv("KEDRO_FONT");
    if (!font_path || !*font_path) font_path = DEFAULT_FONT_PATH;
    char why[256];
    if (psf_load(font_path, &p.font, why, sizeof why) != 0) {
        std::fprintf(stderr, "kedro: cannot load the screen font %s: %s\n"
                             "(install the console-setup-linux package, or set KEDRO_FONT to an "
                             "8-pixel-wide PSF console font)\n", font_path, why);
        SDL_Quit();
        return 1;
    }

    // Fixed size, no sizing border; SDL sizes the client area, so no frame correction is needed
    // unless a window manager changed it, which the size check below undoes.
    p.window = SDL_CreateWindow("wmenu", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, p.width, p.height,
                                SDL_WINDOW_HIDDEN);
    if (!p.window) {
        std::fprintf(stderr, "kedro: cannot create the window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_SetWindowResizable(p.window, SDL_FALSE);
    int cw = 0, ch = 0;
    SDL_GetWindowSize(p.window, &cw, &ch);
    if (cw != p.width || ch != p.height) SDL_SetWindowSize(p.window, p.width, p.height);
    p.renderer = SDL_CreateRenderer(p.window, -1, SDL_RENDERER_SOFTWARE);
    if (p.renderer) {
        p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      p.width, p.height);
    }
    p.shadow.assign((size_t)p.width * p.height, 0xFF000000u);
    SDL_ShowWindow(p.window);
    SDL_StartTextInput();

    canvas_set_font(&p.font);
    set_window_host(&kSdlHost);
    set_message_source(&kSdlSource);
    amp_set_platform(sdl_amp_platform());
    set_text_observer(harness_note_text);
    set_area_observer(harness_note_area);
    clear_quit();

    const char* textlog = std::getenv("KEDRO_TEXTLOG");
    if (textlog && *textlog && textlog_open(textlog) != 0) {
        std::fprintf(stderr, "kedro: KEDRO_TEXTLOG: cannot write %s: %s\n", textlog, file_error_text(errno));
        shutdown_sdl();
        return 2;
    }
    const char* layoutlog = std::getenv("KEDRO_LAYOUTLOG");
    if (layoutlog && *layoutlog && layoutlog_open(layoutlog) != 0) {
        std::fprintf(stderr, "kedro: KEDRO_LAYOUTLOG: cannot write %s: %s\n", layoutlog, file_error_text(errno));
        textlog_close();
        shutdown_sdl();
        return 2;
    }
    const char* script = std::getenv("KEDRO_SCRIPT");
    if (script && *script) {
        std::string err;
        if (script_load(script, &err) != 0) {
            std::fprintf(stderr, "kedro: KEDRO_SCRIPT: %s\n", err.c_str());
            textlog_close();
            layoutlog_close();
            shutdown_sdl();
            return 2;
        }
    }

    p.stop_signal = 0;
    install_stop_signals();
    int rc = program(argc, argv);

    set_text_observer(nullptr);
    set_area_observer(nullptr);
    set_message_source(nullptr);
    set_window_host(nullptr);
    canvas_set_font(nullptr);
    if (textlog && *textlog && textlog_close() != 0) {
        // The log lacks texts (a full disk): whoever reads it must not take it as complete.
        std::fprintf(stderr, "kedro: KEDRO_TEXTLOG: writing %s failed: %s\n", textlog, std::strerror(errno));
        if (rc == 0) rc = 2;
    }
    if (layoutlog && *layoutlog && layoutlog_close() != 0) {
        std::fprintf(stderr, "kedro: KEDRO_LAYOUTLOG: writing %s failed: %s\n", layoutlog, std::strerror(errno));
        if (rc == 0) rc = 2;
    }
    shutdown_sdl();
    restore_stop_signals();
    // Ended by a signal, after the cleanup: the status says so, as the shell's would.
    if (p.stop_signal) rc = 128 + p.stop_signal;
    return rc;
}
