// End-to-end: nothing outside the program can hold it. A JACK server that accepts connections
// and never answers (a listening Unix socket where libjack looks for the server the environment
// names, never read) neither delays a test on the simulated subject nor the offline tool; the
// device count gives up on it with a message; and one SIGTERM ends the program, whether it is
// waiting for the operator or blocked in a system call (a printer command that never returns).
// The limits below are generous: only a hang reaches them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abr_run.h"
#include "files/sweep_file.h"
#include "support/mute_jack.h"
#include "tool/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

std::string file_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How a child ended: exited with a status, or killed by a signal, or not at all in time.
struct Ending {
    bool ended = false;
    int status = -1;                      // exit status when it exited
    int signal = 0;                       // the signal that killed it
};

Ending wait_for(pid_t pid, int seconds) {
    Ending e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            e.ended = true;
            if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
            if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);                   // our own child only
    waitpid(pid, &st, 0);
    return e;
}

// Starts the program in dir with the script and env; returns its pid.
pid_t start_kedro(const fs::path& dir, const std::string& script, const EnvList& env) {
    std::ofstream(dir / "script.txt") << script;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("KEDRO_SCRIPT", "script.txt", 1);
        setenv("KEDRO_TEXTLOG", "texts.log", 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (!freopen("stderr.txt", "w", stderr)) _exit(121);
        exec_kedro({"-i", "kedro.ini"});
        _exit(122);
    }
    return pid;
}

// Waits (at most `seconds`) until the file holds `text`.
bool wait_for_text(const fs::path& file, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (file_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

EnvList mute_env(const MuteJackServer& s) {
    return {{"JACK_DEFAULT_SERVER", s.name}, {"JACK_NO_START_SERVER", "1"}, {"KEDRO_ALSA_PCMS", ""}};
}

// A test on the simulated subject runs and is stored as always: the hung server is never asked.
TEST(HangE2E, ASimulatedTestNeverWaitsOnAHungSoundServer) {
    MuteJackServer server;
    ASSERT_TRUE(server.ok()) << server.path;
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "3"}});
    std::ofstream(dir / "script.txt") << std::string(kToTheTest) +
                                             "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n";
    EnvList env = mute_env(server);
    env.push_back({"KEDRO_SCRIPT", "script.txt"});
    env.push_back({"KEDRO_TEXTLOG", "texts.log"});
    const HeadlessExit done = run_headless(dir, env, 120, "kedro", [] { exec_kedro({"-i", "kedro.ini"}); });
    ASSERT_FALSE(done.timed_out);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(file_text(dir / "texts.log").find("does not answer"), std::string::npos);
    const std::vector<std::string> saved = dated_abr(dir);
    ASSERT_EQ(saved.size(), 1u);
    const Loaded l = load(dir / saved[0]);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 3);
}

// The offline tool makes a simulated recording without ever asking the hung server.
TEST(HangE2E, TheToolNeverWaitsOnAHungSoundServer) {
    MuteJackServer server;
    ASSERT_TRUE(server.ok()) << server.path;
    const fs::path dir = e2e_dir();
    write_ini(dir, {});
    const HeadlessExit done = run_headless(dir, mute_env(server), 120, "kedrotool", [] {
        char* argv[] = {const_cast<char*>(KEDROTOOL_BIN), const_cast<char*>("simulate"),
                        const_cast<char*>("-i"), const_cast<char*>("kedro.ini"),
                        const_cast<char*>("--level"), const_cast<char*>("60"),
                        const_cast<char*>("--sweeps"), const_cast<char*>("100"),
                        const_cast<char*>("-o"), const_cast<char*>("sim.swp"), nullptr};
        if (!freopen("/dev/null", "w", stdout)) _exit(123);
        execv(KEDROTOOL_BIN, argv);
    });
    ASSERT_FALSE(done.timed_out);
    ASSERT_EQ(done.status, 0) << done.err;
    SweepFile* sf = swp_open_play((dir / "sim.swp").c_str());
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(swp_whole_sets(sf), 5);
    swp_close(sf);
}

struct SignalCase {
    const char* what;
    const char* device;                   // DSP_code: "" for the automatic choice
    const char* printer;                  // [PRINTER] Port, "" for none
    const char* script;                   // after the INI is read
    const char* marker;                   // drawn once the program is where the signal should hit
};

// One SIGTERM ends the program (no second one is sent), whatever it was doing: answering the
// operator after the device count gave up on the hung server, or blocked in a call that restarts
// after a signal (system() waiting for a printer command that never ends).
TEST(HangE2E, OneSigtermEndsTheProgram) {
    MuteJackServer server;
    ASSERT_TRUE(server.ok()) << server.path;
    const SignalCase cases[] = {
        {"the count gave up on the server", "", "", "until Limit\nkey T\nkey A\nwait 600000\n", "does not answer"},
        {"blocked in a printer command", "Simulated subject", "!./printer.sh",
         "until Limit\nkey Ctrl+P\nwait 600000\n", "printer started"},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = e2e_dir((std::string("OneSigterm-") + (c.printer[0] ? "printer" : "probe")).c_str());
        write_ini(dir, {});
        std::string ini = file_text(dir / "kedro.ini");
        const size_t at = ini.find("DSP_code = Simulated subject");
        ASSERT_NE(at, std::string::npos);
        ini.replace(at, std::strlen("DSP_code = Simulated subject"), std::string("DSP_code = ") + c.device);
        if (c.printer[0]) {
            const size_t port = ini.find("Port = screen.ps");
            ASSERT_NE(port, std::string::npos);
            ini.replace(port, std::strlen("Port = screen.ps"), std::string("Port = ") + c.printer);
        }
        std::ofstream(dir / "kedro.ini") << ini;
        // The stand-in printer tells the test it runs, then never ends.
        std::ofstream(dir / "printer.sh") << "#!/bin/sh\necho $$ > printer.pid\necho printer started > printer.txt\n"
                                             "exec sleep 600\n";
        fs::permissions(dir / "printer.sh", fs::perms::owner_all);
        const pid_t pid = start_kedro(dir, c.script, mute_env(server));
        const fs::path where = c.printer[0] ? dir / "printer.txt" : dir / "texts.log";
        const bool there = wait_for_text(where, c.marker, 120);
        EXPECT_TRUE(there) << file_text(dir / "stderr.txt");
        kill(pid, SIGTERM);                              // once
        const Ending e = wait_for(pid, 120);
        const std::string pid_text = file_text(dir / "printer.pid");
        if (!pid_text.empty()) kill(std::stoi(pid_text), SIGKILL);   // the stand-in printer we started
        ASSERT_TRUE(e.ended) << "one SIGTERM did not end the program";
        EXPECT_TRUE(e.status == 128 + SIGTERM || e.signal == SIGTERM) << e.status << " " << e.signal;
    }
}

}  // namespace
