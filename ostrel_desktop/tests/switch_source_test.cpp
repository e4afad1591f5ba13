/*
 * Tests switching the active data source between local databases and a report server, checking
 * three effects together: the source held in the state, the configuration file, and the start of
 * the listener. Each test builds a fixture with its own HOME, databases and in-process server, and
 * makes its switches through a helper that turns success or failure into one string. The last test
 * runs its switch in a forked child, because it lowers limits or gives up root for good.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app_state.hpp"
#include "fixture_db.hpp"
#include "http_test_server.hpp"
#include "in_child.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "test_pki.hpp"

using namespace ostrel;
using ostrel::testing::TempDir;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary HOME with two small databases and a report server in front of the first.
struct Fixture {
    // Members are destroyed in reverse order, so the server stops and HOME is restored before the
    // temporary folder object goes.
    TempDir home;
    ostrel::testing::ScopedEnv env;
    std::string a, b;
    std::unique_ptr<ostrel::testing::HttpTestServer> server;
    std::vector<std::string> listener_urls;
    // Records the URL instead of starting a listener. It captures this, so the fixture must stay
    // where it was built.
    ListenerStartFn start = [this](EmitFn, std::string url) { listener_urls.push_back(std::move(url)); };

    Fixture() {
        env.set("HOME", home.path().string());
        ostrel::testing::clear_proxy_env(env);
        a = home.file("a.duckdb");
        b = home.file("b.duckdb");
        const std::string schema(ostrel::testing::schema_sql());
        ostrel::testing::write_db(a, schema + "INSERT INTO md_count_dedup VALUES (DATE '2025-01-01', 'M');");
        ostrel::testing::write_db(b, schema);
        server = std::make_unique<ostrel::testing::HttpTestServer>(
            ostrel::testing::report_server_handler(std::make_shared<const LocalDuckDB>(a)));
    }
    std::string config() const { return slurp(AppConfig::config_path()); }
};

// Gives the metadata as JSON, or "error: " and the text of an Error; other exceptions pass through
// to the caller.
std::string switched(const EmitFn& emit, AppState& state, const std::string& type,
                     const std::optional<std::string>& db, const std::optional<std::string>& url,
                     const ListenerStartFn& start) {
    try {
        return to_json(switch_source(emit, state, type, db, url, start));
    } catch (const Error& e) {
        return "error: " + e.text();
    }
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SwitchSource, SuccessPersistsAndStartsTheListenerOnce) {
    Fixture f;
    AppState state(std::make_shared<const LocalDuckDB>(f.a), false);

    // Local to local: the new source answers, the file records it.
    const std::string meta_b = switched({}, state, "duckdb_local", f.b, std::nullopt, f.start);
    // rfind with position 0 tests for a prefix, leaving the rest of the metadata open. The raw
    // strings need the x delimiter because the text itself contains a parenthesis followed by a
    // quote.
    EXPECT_EQ(meta_b.rfind(R"x({"name":"LocalDuckDB ()x" + f.b + R"x()","source_type":"duckdb_local","db_path":")x" + f.b, 0),
              0u)
        << meta_b;
    // The source now in the state must give the same metadata as the switch returned.
    EXPECT_EQ(to_json(state.ds()->metadata()), meta_b);
    EXPECT_EQ(f.config(), "db_path: " + f.b + "\nsource_type: duckdb_local\napi_url: http://localhost:8030\n"
                          "default_year: 2026\napi_interface: null\n");
    EXPECT_TRUE(f.listener_urls.empty());

    // To the report service: the listener starts once, with the first URL, however often we switch.
    const std::string url = f.server->base_url();
    const std::string meta_api = switched({}, state, "api", std::nullopt, url, f.start);
    EXPECT_EQ(meta_api.rfind(R"x({"name":"API ()x" + url + R"x()","source_type":"api")x", 0), 0u) << meta_api;
    EXPECT_EQ(state.ds()->name(), "API (processor)");
    switched({}, state, "api", std::nullopt, std::nullopt, f.start);  // URL from the file
    // One entry after two switches to the service: the second did not start the listener again.
    EXPECT_EQ(f.listener_urls, std::vector<std::string>{url});
    EXPECT_NE(f.config().find("api_url: " + url + "\n"), std::string::npos);
    // The database path from the earlier local switch survives the change to the service.
    EXPECT_NE(f.config().find("db_path: " + f.b + "\n"), std::string::npos);
}

TEST(SwitchSource, FailuresChangeNothing) {
    Fixture f;
    AppState state(std::make_shared<const LocalDuckDB>(f.a), false);
    // A successful switch first, so that the file has content for the failures to leave alone.
    switched({}, state, "duckdb_local", f.a, std::nullopt, f.start);
    const std::string before = f.config();

    const std::string missing = f.home.file("missing.duckdb");
    EXPECT_EQ(switched({}, state, "local", missing, std::nullopt, f.start), "error: DB not found at " + missing);
    // A directory builds, but its metadata fails: the "opening" error, nothing switched.
    const std::string dir_err = switched({}, state, "local", f.home.path().string(), std::nullopt, f.start);
    EXPECT_EQ(dir_err.rfind("error: opening " + f.home.path().string() + ": ", 0), 0u) << dir_err;
    // An unreachable report server fails at its metadata; no listener starts.
    const std::string api_err = switched({}, state, "api", std::nullopt, "http://127.0.0.1:1", f.start);
    EXPECT_EQ(api_err.rfind("error: ", 0), 0u);
    EXPECT_NE(api_err.find("http://127.0.0.1:1/api/v1/meta"), std::string::npos) << api_err;

    EXPECT_EQ(state.ds()->metadata().db_path, f.a);
    EXPECT_EQ(f.config(), before);
    EXPECT_TRUE(f.listener_urls.empty());
    EXPECT_FALSE(state.listener_started.load());
}

TEST(SwitchSource, FailedWriteKeepsTheSwitchAndReportsTheError) {
    Fixture f;
    AppState state(std::make_shared<const LocalDuckDB>(f.a), false);
    // The configuration path is a folder: loading falls back to the defaults, writing fails.
    std::filesystem::create_directories(AppConfig::config_path());
    const std::string url = f.server->base_url();
    // The error comes after the source was replaced but before the listener started: the new
    // source stays active, the listener does not run.
    EXPECT_EQ(switched({}, state, "api", std::nullopt, url, f.start), "error: Is a directory");
    EXPECT_EQ(state.ds()->name(), "API (processor)");
    EXPECT_TRUE(f.listener_urls.empty());
    EXPECT_FALSE(state.listener_started.load());
}

TEST(SwitchSource, ConcurrentSwitchesLeaveSourceAndFileInAgreement) {
    Fixture f;
    AppState state(std::make_shared<const LocalDuckDB>(f.a), false);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Four threads choose each database, odd numbers a and even numbers b. i is captured by
        // value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] { switched({}, state, "duckdb_local", i % 2 ? f.a : f.b, std::nullopt, f.start); });
    }
    for (auto& t : threads) t.join();
    // Which thread came last is unknown, so the test asks only that the file names the database
    // that is active.
    const auto active = state.ds()->metadata().db_path;
    ASSERT_TRUE(active.has_value());
    EXPECT_NE(f.config().find("db_path: " + *active + "\n"), std::string::npos);
}

TEST(SwitchSource, StartsFromTheFileOrItsDefaults) {
    Fixture f;
    AppState state(std::make_shared<const LocalDuckDB>(f.a), false);
    // The folder must exist first, as ofstream does not create one.
    std::filesystem::create_directories(AppConfig::config_dir());
    const auto put = [](const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the switch reads it.
        std::ofstream(AppConfig::config_path(), std::ios::binary | std::ios::trunc) << text;
    };
    // A valid file: the year and the interface stay, the unknown key is dropped.
    put("extra: [1, 2]\ndb_path: x\nsource_type: api\napi_url: http://u:1\ndefault_year: 2024\napi_interface: lo\n");
    switched({}, state, "duckdb_local", f.b, std::nullopt, f.start);
    // No URL was passed, so the one in the file stays, while the path and type come from the
    // arguments.
    EXPECT_EQ(f.config(), "db_path: " + f.b + "\nsource_type: duckdb_local\napi_url: http://u:1\n"
                          "default_year: 2024\napi_interface: lo\n");
    // A file that is no valid configuration: the defaults with the arguments applied.
    put("db_path: x\nsource_type: api\napi_url: http://u:1\napi_interface: lo\n");
    switched({}, state, "duckdb_local", f.a, std::nullopt, f.start);
    // This text has no default_year, unlike the first. Its api_url and api_interface are not
    // carried over either: the defaults replace the file as a whole.
    EXPECT_EQ(f.config(), "db_path: " + f.a + "\nsource_type: duckdb_local\napi_url: " + AppConfig::defaults().api_url +
                              "\ndefault_year: 2026\napi_interface: null\n");
}

TEST(SwitchSource, FailedWriteLeavesTheOldFileWhole) {
    struct Case {
        const char* what;
        // Modes for the configuration folder and for the file in it, set before the switch.
        mode_t folder, file;
        rlim_t size_limit;  // RLIM_INFINITY: none
        const char* error;
    };
    // Owner and others have the same write permission in the two permission cases, so they work
    // both for an ordinary user, who owns the files, and for a child that gave root up. The second
    // case has a writable file in a closed folder, the third the reverse; both must be refused. In
    // the first, the lines after db_path alone take 26 + 22 + 19 + 18 = 85 bytes, more than the 64
    // allowed.
    const Case cases[] = {
        {"file-size limit", 0755, 0644, 64, "File too large"},
        {"unwritable folder", 0555, 0666, RLIM_INFINITY, "Permission denied"},
        {"read-only file in a writable folder", 0777, 0444, RLIM_INFINITY, "Permission denied"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Root may write everywhere: the child gives root up, so HOME and the databases must be readable.
        const bool as_root = ::geteuid() == 0;
        ::chmod(f.home.path().c_str(), 0755);
        const std::string dir = AppConfig::config_dir(), path = AppConfig::config_path();
        std::filesystem::create_directories(dir);
        const std::string old = "db_path: " + f.a + "\nsource_type: duckdb_local\napi_url: http://old:1\n"
                                "default_year: 2024\napi_interface: lo\n";
        std::ofstream(path, std::ios::binary) << old;
        ::chmod(path.c_str(), c.file);
        ::chmod(dir.c_str(), c.folder);

        const std::string got = ostrel::test::in_child([&]() -> std::string {
            if (c.size_limit != RLIM_INFINITY) {
                // By default the signal would kill the child; ignored, the write fails with an
                // error instead. The limit applies to files, so the pipe that carries the answer
                // still works.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.size_limit, c.size_limit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
            } else if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                // The group is changed before the user, since setgid to a new group is no longer
                // permitted once root is gone.
                return "could not give root up";
            }
            // Starts with no source, so the database reported below can only come from this
            // switch.
            AppState state(nullptr, false);
            const std::string answer = switched({}, state, "duckdb_local", f.b, std::nullopt, {});
            return answer + " | active: " + state.ds()->metadata().db_path.value_or("?");
        });
        // The write failed, yet the new database is active.
        EXPECT_EQ(got, std::string("error: ") + c.error + " | active: " + f.b) << c.what;

        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(slurp(path), old) << c.what;
        // The configuration file alone: a failed write may leave no temporary file behind.
        EXPECT_EQ(entries(dir), std::vector<std::string>{"config.yaml"}) << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions, which must be those set
        // before the switch.
        EXPECT_EQ(st.st_mode & 07777, c.file) << c.what;
    }
}
