// scripts/check_layers.sh on small trees of its own: a table of floors, a CMakeLists.txt and a few
// sources. Each case breaks one rule (or none) and names what the script must say about it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

// A tree that keeps every rule: config and signal at the ground, files and tulm above them, engine
// (pure) and scope on floor 3 with scope allowed engine, abr on floor 4.
struct Tree {
    // Index 1 is the engine row, 4 is signal and 5 is config, and the cases below replace a row by
    // its index.
    std::string rows[6] = {
        "| 4 | `abr` | the test | engine, scope, files, signal, config |",
        "| 3 | `engine` | the computation | files, signal, config |",
        "| 3 | `scope` | panels | engine, signal, config |",
        "| 2 | `files` | files | signal, config |",
        "| 1 | `signal` | dsp | - |",
        "| 1 | `config` | settings | - |",
    };
    // Each kedro_module line lists under DEPS the same folders its row allows, so the links agree
    // with the table.
    std::string modules =
        "kedro_module(config)\nkedro_module(signal)\nkedro_module(files DEPS signal config)\n"
        "kedro_module(engine DEPS files signal config)\nkedro_module(scope DEPS engine signal config)\n"
        "kedro_module(abr DEPS engine scope files signal config)\n";
    // Includes only folders the engine row allows.
    std::string engine_source = "#include \"files/f.h\"\n#include \"signal/s.h\"\n";
};

struct Result {
    // Stays -1 when the script did not exit normally, as when it was ended by a signal.
    int status = -1;
    std::string out;
};

// Writes a fresh tree into a new temporary directory on each call, runs the script on it and
// returns its exit status with its combined output.
Result check(const Tree& t) {
    TempDir dir;
    // The header and separator rows come first, then the six rows in array order.
    std::string table = "# Layout\n\n| floor | folder | owns | may include |\n|---|---|---|---|\n";
    for (const std::string& r : t.rows) table += r + "\n";
    // Each folder named in a row gets a directory, and docs holds the table.
    for (const char* d : {"docs", "src", "src/abr", "src/engine", "src/scope", "src/files",
                          "src/signal", "src/config"})
        mkdir((dir.path() + "/" + d).c_str(), 0755);
    dir.write("docs/architecture.md", table);
    dir.write("CMakeLists.txt", t.modules);
    dir.write("src/engine/e.cpp", t.engine_source);
    // These sources include only what their rows allow, so a case can break a source rule only
    // through engine_source.
    dir.write("src/scope/p.cpp", "#include \"engine/e.h\"\n#include \"config/c.h\"\n");
    dir.write("src/abr/a.cpp", "#include \"scope/p.h\"\n#include \"engine/e.h\"\n");
    dir.write("src/files/f.h", "#include \"signal/s.h\"\n");
    dir.write("src/signal/s.h", "#pragma once\n");
    dir.write("src/config/c.h", "#pragma once\n");
    // Paths are single-quoted for the shell, and both stdout and stderr go to out.txt.
    const std::string cmd = "bash '" + std::string(KEDRO_SOURCE_DIR) + "/scripts/check_layers.sh' '" +
                            dir.path() + "' >'" + dir.path() + "/out.txt' 2>&1";
    const int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(dir.path() + "/out.txt");
    return r;
}

// A tree that breaks no rule must exit 0 and print nothing at all.
TEST(CheckLayers, ATreeThatKeepsTheFloorsPasses) {
    const Result r = check(Tree{});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(CheckLayers, EachBrokenRuleIsNamed) {
    struct Case {
        const char* what;
        int row;                       // the row replaced (-1: none)
        const char* new_row;
        const char* modules;           // replaces the CMakeLists.txt (null: kept)
        const char* engine_source;     // replaces src/engine/e.cpp (null: kept)
        // Text the output must contain. In the last case the links are expected sorted by name,
        // 'config,files,signal', though the row lists them as files, signal, config.
        const char* said;
    } cases[] = {
        {"a row lets a folder include a higher floor", 4, "| 1 | `signal` | dsp | files |",
         "kedro_module(config)\nkedro_module(signal DEPS files)\nkedro_module(files DEPS signal config)\n"
         "kedro_module(engine DEPS files signal config)\nkedro_module(scope DEPS engine signal config)\n"
         "kedro_module(abr DEPS engine scope files signal config)\n",
         nullptr, "signal (floor 1) may not include files (floor 2), a higher floor"},
        {"two folders of one floor include each other", 1,
         "| 3 | `engine` | the computation | scope, files, signal, config |", nullptr, nullptr,
         "may include each other"},
        {"a pure folder is allowed the screen side", 1,
         "| 3 | `engine` | the computation | scope, files, signal, config |", nullptr, nullptr,
         "engine computes only and may not include scope"},
        {"a row names a folder without a row", 5, "| 1 | `config` | settings | clock |", nullptr,
         nullptr, "config may include 'clock', which has no row"},
        {"a source includes what its row does not allow", -1, "", nullptr,
         "#include \"abr/a.h\"\n", "src/engine/e.cpp:1: engine may not include abr/a.h"},
        {"a library links other folders than its row", -1, "",
         "kedro_module(config)\nkedro_module(signal)\nkedro_module(files DEPS signal config)\n"
         "kedro_module(engine DEPS signal config)\nkedro_module(scope DEPS engine signal config)\n"
         "kedro_module(abr DEPS engine scope files signal config)\n",
         nullptr, "kedro_module(engine) links 'config,signal', the table allows 'config,files,signal'"},
    };
    // Every case starts from the passing tree and changes only what it names. The engine row that
    // adds scope is used twice because it breaks two rules at once: engine and scope, both on
    // floor 3, then include each other, and engine, the pure folder, would include scope. The
    // first case also links signal to files so that the links still agree with the altered row.
    for (const Case& c : cases) {
        Tree t;
        if (c.row >= 0) t.rows[c.row] = c.new_row;
        if (c.modules) t.modules = c.modules;
        if (c.engine_source) t.engine_source = c.engine_source;
        const Result r = check(t);
        // Any broken rule is expected to make the script exit 1.
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
    }
}

}  // namespace
