// platform/amp_platform.cpp -- posix_spawn and SDL's clipboard behind the amplifier control.
#include "platform/amp_platform.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Passed to posix_spawn so that the child gets this process's environment, including PATH for
// wine.
extern char** environ;

namespace {

struct AmpPlatformState {
    // A finished child is reaped with WNOHANG at the next start. One that is still running is left
    // alone and its id is overwritten.
    pid_t child;                          // the control program last started, or 0
};

AmpPlatformState g_ampp = {0};

bool is_regular(const char* name) {
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// A Windows program starts with the two bytes "MZ".
bool is_windows_program(const char* name) {
    // The file is opened only to peek at its first two bytes. O_CLOEXEC keeps this descriptor out
    // of any child spawned meanwhile.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char head[2] = {};
    // A file shorter than two bytes counts as not a Windows program.
    const bool mz = ::read(fd, head, 2) == 2 && head[0] == 'M' && head[1] == 'Z';
    ::close(fd);
    return mz;
}

// The first executable "wine" on a PATH-style list; empty when none.
std::string find_wine(const char* path) {
    if (!path) return "";
    std::string list(path);
    size_t start = 0;
    // The `<=` also tries the part after the last colon. An empty part means the working folder:
    // "/usr/bin:" tries "/usr/bin/wine", then "./wine".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/wine";
        if (is_regular(candidate.c_str()) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

int amp_file_exists(const char* name) { return is_regular(name); }

int amp_start_hidden(const char* name) {
    if (g_ampp.child > 0) ::waitpid(g_ampp.child, nullptr, WNOHANG);
    const char* path = std::getenv("PATH");
    // With PATH unset, the empty list still yields one empty entry, so "./wine" is tried.
    const pid_t pid = spawn_hidden(name, path ? path : "");
    if (pid < 0) return -1;
    g_ampp.child = pid;
    return 0;
}

int amp_clipboard_put(const char* text) { return SDL_SetClipboardText(text) == 0 ? 0 : -1; }

int amp_clipboard_get(char* out, size_t cap) {
    if (!SDL_HasClipboardText()) return 0;
    char* text = SDL_GetClipboardText();
    if (!text) return 0;
    // Text longer than cap - 1 is cut off, and the call still reports 1.
    std::snprintf(out, cap, "%s", text);
    SDL_free(text);
    return 1;
}

// SDL answers the clipboard's requests from other programs only while it reads its events.
void amp_wait_ms(int ms) {
    // Negative times count as 0. The do-while still pumps events once and sleeps 10 ms.
    const Uint64 end = SDL_GetTicks64() + (Uint64)(ms > 0 ? ms : 0);
    do {
        SDL_PumpEvents();
        SDL_Delay(10);
    } while (SDL_GetTicks64() < end);
}

// Aggregate initialisation: the order must follow AmpPlatform's members.
const AmpPlatform kSdlAmp = {amp_file_exists, amp_start_hidden, amp_clipboard_put,
                             amp_clipboard_get, amp_wait_ms};

}  // namespace

const AmpPlatform* sdl_amp_platform() { return &kSdlAmp; }

pid_t spawn_hidden(const char* name, const char* path) {
    if (!is_regular(name)) return -1;
    std::string program;
    // The "./" prefix makes the child get a path to the file in the working folder, both as the
    // program to run and as wine's argument.
    std::string local = std::strchr(name, '/') ? std::string(name) : "./" + std::string(name);
    if (is_windows_program(name)) {
        program = find_wine(path);
        if (program.empty()) return -1;
    } else if (::access(name, X_OK) == 0) {
        program = local;
    } else {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // All three standard streams of the child go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv_wine[] = {program.data(), local.data(), nullptr};
    char* argv_self[] = {program.data(), nullptr};
    // When the program is the file itself, argv holds only its name. Otherwise wine gets the file
    // as its one argument.
    char** argv = program == local ? argv_self : argv_wine;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}
