// End-to-end: quitting, with ^C or by closing the window, in each state an operator quits from
// (in the check fit, after a test, in a review, after a list run), twenty times each, on a real X
// server (a virtual one, Xvfb) when it is installed, else with SDL's dummy driver: every run ends
// with status 0 and nothing of the X server's errors on stderr.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abr_run.h"
#include "review/review_fixture.h"

using namespace abr_e2e;

namespace {

// A virtual X server of the test's own, on a display it picks itself (-displayfd); stopped by
// its pid when the suite ends.
class VirtualX : public ::testing::Environment {
public:
    static std::string display;
    static pid_t pid;
    static bool start() {
        if (pid > 0) return true;
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fd[2];
        if (pipe(fd) != 0) return false;
        const pid_t child = fork();
        if (child == 0) {
            close(fd[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            const std::string out = std::to_string(fd[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", out.c_str(), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fd[1]);
        char buf[32] = {};
        ssize_t n = 0;
        for (ssize_t r; (r = read(fd[0], buf + n, sizeof buf - 1 - size_t(n))) > 0;) {
            n += r;
            if (std::memchr(buf, '\n', size_t(n))) break;
        }
        close(fd[0]);
        if (child < 0 || n <= 0) return false;
        pid = child;
        display = ":" + std::string(buf, std::strcspn(buf, "\n"));
        return true;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);              // our own server only
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};
std::string VirtualX::display;
pid_t VirtualX::pid = -1;
[[maybe_unused]] const auto* const g_virtual_x = ::testing::AddGlobalTestEnvironment(new VirtualX);

struct QuitState {
    const char* name;
    void (*prepare)(const fs::path& dir);
    const char* reach;           // the script up to the state
    std::vector<std::string> args;
};

void test_ini(const fs::path& dir) { write_ini(dir, {{"PQM_Stop", "3"}, {"Min_Sets", "3"}, {"sets", "6"}}); }

void list_ini(const fs::path& dir) {
    write_ini(dir, {{"List", "clicks.lst"}, {"Min_Sets", "1000"}, {"sets", "2"}});
    std::ofstream(dir / "clicks.lst") << "; Stimulus_Type = 0\n80 0.1 40\n";
}

void recording(const fs::path& dir) {
    write_ini(dir, {});
    review_test::AbrSpec a;
    a.last_name = "Quitting";
    review_test::write_abr((dir / "rec.abr").string(), a);
}

const QuitState kStates[] = {
    {"check_fit", test_ini, "until Limit\nkey T\nkey A\nuntil dBnHL =\nwait 100\n", {"-i", "kedro.ini"}},
    {"after_a_test", test_ini,
     "until Limit\nkey T\nkey A\nuntil dBnHL =\nwait 100\nkey Enter\nuntil Save the file\nkey n\nwait 200\n",
     {"-i", "kedro.ini"}},
    {"review", recording, "until Name:  Quitting\nwait 100\n", {"-i", "kedro.ini", "rec.abr"}},
    {"after_a_list_run", list_ini,
     "until Limit\nkey T\nkey A\nuntil dBnHL =\nwait 100\nkey Enter\n"
     "until Save the BIN and CAL files?\nkey n\nwait 300\n",
     {"-i", "kedro.ini"}},
};

class Quit : public ::testing::TestWithParam<QuitState> {};

TEST_P(Quit, EndsWithStatus0AndNoXErrorEveryTime) {
    const QuitState& s = GetParam();
    const bool x = VirtualX::start();
    EnvList env = {{"KEDRO_SCRIPT", "script.txt"}};
    if (x) env.insert(env.end(), {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", VirtualX::display}});
    // ^C, or the end of the script, which closes the window as its close button does.
    const char* const endings[] = {"key Ctrl+C\n", ""};
    for (const char* ending : endings) {
        for (int i = 0; i < 20; i++) {
            SCOPED_TRACE(std::string(s.name) + (*ending ? " ^C" : " close") + " #" + std::to_string(i + 1));
            const fs::path dir = e2e_dir((std::string("Quit_") + s.name).c_str());
            s.prepare(dir);
            std::ofstream(dir / "script.txt") << s.reach << ending;
            std::vector<std::string> args = s.args;
            const HeadlessExit r = run_headless(dir, env, 120, "kedro", [&args] { exec_kedro(args); });
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
            ASSERT_EQ(r.err.find("BadWindow"), std::string::npos) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, Quit, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<QuitState>& i) { return std::string(i.param.name); });

}  // namespace
