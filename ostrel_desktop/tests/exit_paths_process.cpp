// Every way out of the program that runs its code removes the page extension's private folder,
// and a start removes those of programs that ended without running it. Each case runs the
// program's stand-in (exit_paths_app) on an X display of its own, waits until the window has
// written the extension, and ends it one way. (Signals: startup_process.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cannot_run_here.hpp"
#include "fixture_db.hpp"
#include "http_test_server.hpp"
#include "own_display.hpp"
#include "program_process.hpp"

namespace fs = std::filesystem;
using ostrel::testing::OwnDisplay;
using ostrel::testing::read_line;
using ostrel::testing::xvfb_available;

namespace {

// Waits for `pid` to end within `limit`, else kills it; the wait status, or -1 when it had to be killed.
int wait_for_end(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program's stand-in, started on `display` with `runtime` as its runtime folder and its
// standard error in `err`. Its page asks for its way out once the window shows, and the program
// waits there until told to go.
class StandIn {
public:
    StandIn(const fs::path& exe, const std::string& way, const std::string& api_url, const fs::path& home,
            const fs::path& runtime, const std::string& display, const fs::path& err) {
        int to_app[2], from_app[2];
        if (::pipe(to_app) != 0 || ::pipe(from_app) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_app[0], STDIN_FILENO);
            ::dup2(from_app[1], STDOUT_FILENO);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err_fd, STDERR_FILENO);
            for (int fd : {to_app[0], to_app[1], from_app[0], from_app[1], err_fd}) ::close(fd);
            ostrel::testing::program_child_env(home.string(), runtime.string());
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("LC_ALL", "C", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            std::signal(SIGPIPE, SIG_DFL);
            ::execl(exe.c_str(), exe.c_str(), way.c_str(), api_url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_app[0]);
        ::close(from_app[1]);
        to_app_ = to_app[1];
        from_app_ = from_app[0];
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() {
        if (pid_ > 0) kill();
        for (int fd : {to_app_, from_app_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Whether the window came up and its page asked for its way out; the bound only keeps a
    // broken build from hanging.
    bool ready() { return pid_ > 0 && read_line(from_app_, std::chrono::seconds(90)) == "ready"; }
    // Lets it take its way out.
    void go() {
        (void)!::write(to_app_, "g", 1);
        ::close(to_app_);
        to_app_ = -1;
    }
    // Its wait status once it has ended, or -1 when it did not end and had to be killed.
    int end() {
        const int status = wait_for_end(pid_, std::chrono::seconds(60));
        pid_ = -1;
        return status;
    }
    // Ends it as the system's out-of-memory killer or a crash would: nothing of it runs after.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_app_ = -1, from_app_ = -1;
};

// A private runtime folder, as the session gives one.
fs::path make_runtime(const fs::path& parent) {
    const fs::path runtime = parent / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    return runtime;
}

std::set<fs::path> folders_in(const fs::path& dir) {
    std::set<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path());
    return out;
}

}  // namespace

TEST(ExitPaths, EveryWayOutRemovesThePageExtension) {
    if (!xvfb_available()) OSTREL_CANNOT_RUN_HERE() << "no Xvfb";
    // The report server the page switches to.
    ostrel::testing::HttpTestServer server([](const ostrel::testing::RecordedRequest&) {
        ostrel::testing::CannedResponse r;
        r.headers = {{"Content-Type", "application/json"}};
        r.body = R"({"data_source":{"name":"srv","source_type":"duckdb","db_path":"/data/x.duckdb",)"
                 R"("last_updated":"2025-06-01 10:00:00","row_counts":[]}})";
        return r;
    });

    struct Case {
        const char* way;
        int exit_code;
        const char* last_line;  // the start of the last line on standard error, when there is one to expect
    } cases[] = {
        {"exit", 3, nullptr},  // the page's exit command
        {"fatal_on_switch", 101, "failed to spawn thread: "},
        {"display_lost", 1, nullptr},
        {"restart_fails", 101, "error while running the application: restart failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        ostrel::testing::TempDir dir;
        const fs::path runtime = make_runtime(dir.path());
        // A copy of its own: one case takes its execute permission away.
        const fs::path exe = dir.path() / "exit_paths_app";
        fs::copy_file(EXIT_PATHS_APP, exe);
        const fs::path err = dir.path() / "stderr.txt";

        OwnDisplay display;
        ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
        StandIn app(exe, c.way, server.base_url(), dir.path(), runtime, display.name, err);
        EXPECT_TRUE(app.ready()) << "the page never asked for its way out";
        EXPECT_TRUE(ostrel::testing::page_extension_written(runtime)) << "the window never wrote its page extension";
        if (std::string(c.way) == "display_lost") display.take_away();
        app.go();

        const int status = app.end();
        ASSERT_NE(status, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << "status " << status;
        EXPECT_TRUE(fs::is_empty(runtime)) << "the page extension's folder is left behind";
        if (c.last_line) {
            std::string text = read_text(err);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            const std::size_t last = text.rfind('\n');
            const std::string line = text.substr(last == std::string::npos ? 0 : last + 1);
            EXPECT_EQ(line.rfind(c.last_line, 0), 0u) << text;
        }
    }
}

// A program killed outright (SIGKILL, as the out-of-memory killer ends it, or a crash) removes
// nothing; the next start removes what it left, and never the folder of a program still running.
TEST(ExitPaths, AStartRemovesTheFolderOfAKilledProgramNeverThatOfARunningOne) {
    if (!xvfb_available()) OSTREL_CANNOT_RUN_HERE() << "no Xvfb";
    ostrel::testing::TempDir dir;
    const fs::path runtime = make_runtime(dir.path());
    OwnDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    auto start = [&](const char* name) {
        return std::make_unique<StandIn>(EXIT_PATHS_APP, "exit", "", dir.path(), runtime, display.name,
                                         dir.path() / (std::string(name) + ".stderr"));
    };

    auto killed = start("killed");
    ASSERT_TRUE(killed->ready()) << "the first program's page never asked for its way out";
    killed->kill();
    const std::set<fs::path> left = folders_in(runtime);
    ASSERT_EQ(left.size(), 1u) << "a killed program leaves its folder";

    auto first = start("first");
    ASSERT_TRUE(first->ready()) << "the second program's page never asked for its way out";
    const std::set<fs::path> after_first = folders_in(runtime);
    ASSERT_EQ(after_first.size(), 1u);
    EXPECT_NE(*after_first.begin(), *left.begin()) << "the killed program's folder is still there";

    auto second = start("second");
    ASSERT_TRUE(second->ready()) << "the third program's page never asked for its way out";
    const std::set<fs::path> both = folders_in(runtime);
    EXPECT_EQ(both.size(), 2u);
    EXPECT_TRUE(both.contains(*after_first.begin())) << "a running program's folder was removed";
    EXPECT_TRUE(fs::exists(*after_first.begin() / "ostrel-page.so"));

    for (auto* app : {second.get(), first.get()}) {
        app->go();
        const int status = app->end();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
    }
    EXPECT_TRUE(fs::is_empty(runtime)) << "a folder is left behind";
}
