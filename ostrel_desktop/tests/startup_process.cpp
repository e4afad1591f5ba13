// Start-up as a separate process: the exact standard-error lines and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixture_db.hpp"

namespace {

struct Outcome {
    int exit_code = -1;
    std::string err;
};

// Runs the program with HOME set to `home`, no display and no proxies; collects stderr.
Outcome run_program(const std::string& home, const std::string& cwd) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], STDERR_FILENO);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        ::setenv("HOME", home.c_str(), 1);
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                              "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(v);
        }
        ::execl(OSTREL_DESKTOP_EXE, OSTREL_DESKTOP_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    Outcome out;
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) out.err.append(buf.data(), static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

void write_config(const std::string& home, const std::string& db_path, const std::string& source_type) {
    std::filesystem::create_directories(home + "/.ostrel-desktop");
    std::ofstream(home + "/.ostrel-desktop/config.yaml")
        << "db_path: \"" << db_path << "\"\nsource_type: " << source_type
        << "\napi_url: http://127.0.0.1:9\ndefault_year: 2026\napi_interface: null\n";
}

}  // namespace

TEST(Startup, MissingDatabaseExitsWithCode2) {
    ostrel::testing::TempDir home;
    const std::string db = home.file("missing \"x\".duckdb");
    write_config(home.path().string(), home.file("missing \\\"x\\\".duckdb"), "API");
    Outcome o = run_program(home.path().string(), home.path().string());
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "[ostrel_desktop] config loaded: db_path=\"" + home.file("missing \\\"x\\\".duckdb") +
                         "\", source_type=API\n[FATAL] DB not found at " + db + "\n");
}

TEST(Startup, ControlCharactersOfThePathAreEscapedInBothLines) {
    // A terminal's control introducer (U+009B), a next-line character (U+0085) and a line feed.
    ostrel::testing::TempDir home;
    write_config(home.path().string(), home.file("a\\u009b31m\\Nb\\nc.duckdb"), "local");
    Outcome o = run_program(home.path().string(), home.path().string());
    EXPECT_EQ(o.exit_code, 2);
    const std::string shown = home.file("a\\u{9b}31m\\u{85}b\\nc.duckdb");
    EXPECT_EQ(o.err, "[ostrel_desktop] config loaded: db_path=\"" + shown + "\", source_type=local\n[FATAL] DB not found at " +
                         shown + "\n");
}

TEST(Startup, WithoutDisplayExitsWithCode101) {
    ostrel::testing::TempDir home;
    const std::string db = home.file("demo.duckdb");
    ostrel::testing::write_db(db, "CREATE TABLE t (x INTEGER);");
    write_config(home.path().string(), db, "duckdb_local");
    Outcome o = run_program(home.path().string(), home.path().string());
    EXPECT_EQ(o.exit_code, 101);
    EXPECT_EQ(o.err.rfind("[ostrel_desktop] config loaded: db_path=\"" + db + "\", source_type=duckdb_local\n", 0), 0u)
        << o.err;
}

TEST(Startup, FirstStartWritesDefaultsAndNeverTouchesTheServer) {
    // No configuration: the defaults (report service, relative database path) are written and
    // printed; with no display the program ends before the listener could start.
    ostrel::testing::TempDir home;
    Outcome o = run_program(home.path().string(), home.path().string());
    EXPECT_EQ(o.exit_code, 101);
    EXPECT_EQ(o.err.rfind("[ostrel_desktop] config loaded: db_path=\"ostrel.duckdb\", source_type=api\n", 0), 0u)
        << o.err;
    std::ifstream in(home.file(".ostrel-desktop/config.yaml"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().substr(0, 47), "db_path: ostrel.duckdb\nsource_type: api\napi_url");
}
