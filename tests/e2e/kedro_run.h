// Runs the real kedro program (or another child of the test on the SDL window) headless in a
// directory of its own with a KEDRO_SCRIPT and reads back its exit status, standard error and
// KEDRO_TEXTLOG, for end-to-end tests.
#pragma once
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct LoggedText {
    int x, y, fg, bg;                    // pixels, palette indices
    std::string text;
};

struct KedroRun {
    int status = -1;                     // exit status, -1 when it did not end by itself
    std::string err;                     // standard error
    std::vector<LoggedText> texts;       // the text log, in drawing order
};

// A directory of the given name under the build tree, emptied (the test's name by default).
inline std::filesystem::path e2e_dir(const char* name = nullptr) {
    namespace fs = std::filesystem;
    if (!name) name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path dir = fs::path(KEDRO_BINARY_DIR) / "e2e" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Exit status and standard error of one headless child process.
struct HeadlessExit {
    int status = -1;                     // exit status, -1 when it did not end by itself
    std::string err;                     // standard error
    bool timed_out = false;              // killed at the deadline: nothing was read
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// How long a headless run may take before the test calls it a hang: long enough that only a hang
// reaches it on a loaded machine, short enough to end under CTest's limit of 600 s.
constexpr int kHeadlessHangGuardS = 540;

// Forks a child that works in `dir` with SDL's dummy drivers and the variables of `env`, writes
// its standard error to dir/stderr.txt and then runs `body`, which must end the child (exec or
// _exit). Waits at most timeout_s seconds; a child still running then is killed (it is ours) and
// the test fails, naming the child as `what`.
template <class Body>
HeadlessExit run_headless(const std::filesystem::path& dir, const EnvList& env, int timeout_s,
                          const char* what, Body body) {
    const std::string err_path = (dir / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A script's `until` waits as long as the test does: a loaded machine may take minutes.
        setenv("KEDRO_SCRIPT_UNTIL_S", std::to_string(kHeadlessHangGuardS).c_str(), 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (!freopen(err_path.c_str(), "w", stderr)) _exit(121);
        body();
        _exit(122);
    }
    HeadlessExit r;
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        if (waitpid(pid, &st, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);                      // our own child only
            waitpid(pid, &st, 0);
            ADD_FAILURE() << what << " did not end within " << timeout_s << " s";
            r.timed_out = true;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    std::stringstream ss;
    ss << std::ifstream(err_path).rdbuf();
    r.err = ss.str();
    return r;
}

// In the child: replaces it with the kedro program, given `args` after its name.
inline void exec_kedro(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string bin = KEDRO_BIN;
    argv.push_back(bin.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KEDRO_BIN, argv.data());
}

// The program run by `body` in a child in dir with the script and a text log; its exit status,
// standard error and the texts it drew.
template <typename Body>
KedroRun run_kedro_with(const std::filesystem::path& dir, const std::string& script, Body body,
                        int timeout_s = kHeadlessHangGuardS) {
    std::ofstream(dir / "script.txt") << script;
    const EnvList env = {{"KEDRO_SCRIPT", "script.txt"}, {"KEDRO_TEXTLOG", "texts.log"}};
    const HeadlessExit done = run_headless(dir, env, timeout_s, "kedro", body);
    KedroRun r;
    if (done.timed_out) return r;
    r.status = done.status;
    r.err = done.err;
    std::ifstream in(dir / "texts.log");
    for (std::string line; std::getline(in, line);) {
        LoggedText t = {};
        std::istringstream ls(line);
        std::string field;
        int* nums[] = {&t.x, &t.y, &t.fg, &t.bg};
        bool ok = true;
        for (int* n : nums) {
            if (!std::getline(ls, field, '\t')) { ok = false; break; }
            *n = std::atoi(field.c_str());
        }
        if (!ok) continue;
        std::getline(ls, t.text);                    // the rest, tabs already made blanks
        r.texts.push_back(t);
    }
    return r;
}

inline KedroRun run_kedro(const std::filesystem::path& dir, const std::string& script,
                          std::vector<std::string> args = {}, int timeout_s = kHeadlessHangGuardS) {
    return run_kedro_with(dir, script, [&args] { exec_kedro(args); }, timeout_s);
}
