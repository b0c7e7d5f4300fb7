// tests/tulm/audio_server.cpp -- see audio_server.h.
#include "tulm/audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tulm/tulm.h"

// Gives the audio tests their JACK helpers: a silenced client opener that checks whether a server
// answers, a private jackd on the dummy driver that start launches and waits for, stop and
// kill_now to end it, a scoped environment that points JACK clients at that server, and a polling
// loop bounded by the hang guard. stop and kill_now return at once while pid is zero or below, so
// they only act on a server that start spawned.
extern char** environ;

namespace {
// Swallows JACK's error and info messages so a missing server leaves no noise in the test output.
void silent(const char*) {}
}  // namespace

jack_client_t* test_jack_client(const char* server) {
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    jack_status_t st{};
    // JackNoStartServer keeps a failed open from launching a server; with a name, JackServerName
    // makes the extra argument the server to join.
    const int opt = JackNoStartServer | (server ? JackServerName : 0);
    return server ? jack_client_open("kedro-test", static_cast<jack_options_t>(opt), &st, server)
                  : jack_client_open("kedro-test", static_cast<jack_options_t>(opt), &st);
}

bool test_jack_reachable() {
    jack_client_t* c = test_jack_client(nullptr);
    if (c == nullptr) return false;
    jack_client_close(c);
    return true;
}

bool test_jack_required() {
    const char* r = std::getenv("KEDRO_REQUIRE_JACK");
    return r != nullptr && std::strcmp(r, "1") == 0;
}

bool TestJackd::start(int rate, int period) {
    name = "kedro_test_" + std::to_string(getpid());
    const std::string r = std::to_string(rate);
    const std::string p = std::to_string(period);
    const char* argv[] = {"jackd", "-n", name.c_str(), "--no-realtime", "-d", "dummy",
                          "-r", r.c_str(), "-p", p.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, "jackd", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        pid = -1;
        return false;
    }
    // Tries a client every 100 ms for up to kTestHangGuardS seconds; if none connects, the spawned
    // process is stopped and start fails.
    for (int i = 0; i < kTestHangGuardS * 10; ++i) {
        if (jack_client_t* c = test_jack_client(name.c_str())) {
            jack_client_close(c);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return false;
}

void TestJackd::stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Gives the server 50 tries of 100 ms, five seconds, to exit on SIGTERM, then forces SIGKILL;
    // waitpid reaps it either way.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

void TestJackd::kill_now() {
    if (pid <= 0) return;
    // No SIGTERM grace here: the server vanishes abruptly under any running transfer.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

namespace {
const char* const k_server_vars[2] = {"JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER"};
}  // namespace

TestServerEnv::TestServerEnv(const std::string& name) {
    // Records which variables existed and their values, so the destructor restores each or unsets
    // it.
    for (int i = 0; i < 2; ++i) {
        const char* v = std::getenv(k_server_vars[i]);
        had[i] = v != nullptr;
        if (had[i]) old[i] = v;
    }
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

TestServerEnv::~TestServerEnv() {
    for (int i = 0; i < 2; ++i) {
        if (had[i]) setenv(k_server_vars[i], old[i].c_str(), 1);
        else unsetenv(k_server_vars[i]);
    }
}

int test_run_until(int dev, int total) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(kTestHangGuardS);
    int done = 0;
    while (Clock::now() < until) {
        done = io_poll(dev);
        // A negative poll, such as a lost device, ends the wait at once; otherwise the last count
        // is returned when the guard expires.
        if (done < 0 || done >= total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done;
}
