// Start-up as a separate process: the exact standard-error lines and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cannot_run_here.hpp"
#include "fixture_db.hpp"
#include "program_process.hpp"

namespace {

struct Outcome {
    int exit_code = -1;
    std::string err;
};

// Starts the program with HOME set to `home` and no proxies, its standard error into `err_fd`
// (when not -1); with a runtime folder, the display is kept, else there is none.
pid_t start_program(const std::string& home, const std::string& cwd, int err_fd, const std::string& runtime_dir = {}) {
    const bool display = !runtime_dir.empty();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        ostrel::testing::program_child_env(home, runtime_dir);
        if (!display) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        ::execl(OSTREL_DESKTOP_EXE, OSTREL_DESKTOP_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Runs the program with HOME set to `home`, no display and no proxies; collects stderr.
Outcome run_program(const std::string& home, const std::string& cwd) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t pid = start_program(home, cwd, pipefd[1]);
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

TEST(Startup, ASourceTypeFromTheFileForgesNoLine) {
    ostrel::testing::TempDir home;
    const std::string db = home.file("missing.duckdb");
    write_config(home.path().string(), db, "\"local\\n[FATAL] forged\\e]0;title\\a\"");
    Outcome o = run_program(home.path().string(), home.path().string());
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "[ostrel_desktop] config loaded: db_path=\"" + db +
                         "\", source_type=local\\n[FATAL] forged\\u{1b}]0;title\\u{7}\n[FATAL] DB not found at " + db +
                         "\n");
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

// Ended by a signal, as a session manager, `kill` or Ctrl+C ends it, the program closes its window
// as on any other end: the page extension's private folder goes, and the program ends by that
// signal. Needs a display.
TEST(Startup, EndsThroughItsNormalExitOnASignal) {
    if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display (run under xvfb-run -a)";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ostrel::testing::TempDir home;
        const std::string db = home.file("demo.duckdb");
        ostrel::testing::write_db(db, "CREATE TABLE t (x INTEGER);");
        write_config(home.path().string(), db, "duckdb_local");
        const std::filesystem::path runtime = home.path() / "runtime";
        std::filesystem::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        const pid_t pid = start_program(home.path().string(), home.path().string(), -1, runtime.string());

        // Until the window has written its page extension. The bound only keeps a broken build
        // from hanging.
        bool installed = false, ended = false;
        int status = 0;
        for (int i = 0; i < 3000 && !installed && !ended; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            installed = ostrel::testing::page_extension_written(runtime);
            if (!installed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!installed || ended) {
            if (!ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            FAIL() << "the window never wrote its page extension, or the program ended by itself";
        }
        ::kill(pid, signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "the page extension's folder is left behind";
    }
}
