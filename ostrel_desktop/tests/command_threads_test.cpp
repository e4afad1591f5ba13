// Commands that wait for a report server that accepts and never answers hold back no command that
// does not need that server: the messages go in as the page sends them, through the shell's intake
// and the application's dispatcher, without a window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_source.hpp"
#include "app.hpp"
#include "app_state.hpp"
#include "commands.hpp"
#include "fixture_db.hpp"
#include "http_test_server.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "runtime.hpp"
#include "test_pki.hpp"

using namespace ostrel;
using nlohmann::json;
using ostrel::testing::CannedResponse;
using ostrel::testing::HttpTestServer;
using ostrel::testing::RecordedRequest;

namespace {

// Only guards against a hung test: each wait ends as soon as what it waits for is there.
constexpr auto kLimit = std::chrono::seconds(60);

::testing::AssertionResult eventually(const std::function<bool()>& reached, const std::string& what) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > until) return ::testing::AssertionFailure() << "waited in vain for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ::testing::AssertionSuccess();
}

// Takes every request and answers none until it is closed; the connections then end unanswered.
std::unique_ptr<HttpTestServer> silent_server() {
    return std::make_unique<HttpTestServer>([](const RecordedRequest&) {
        CannedResponse r;
        r.head_delay = std::chrono::hours(24);
        return r;
    });
}

// The application as the shell runs it, fed messages the way the page's bridge hands them over,
// with a silent report server and a local database.
class App {
public:
    App() {
        env_.set("HOME", home.path().string());
        ostrel::testing::clear_proxy_env(env_);
        local_db = home.file("local.duckdb");
        ostrel::testing::write_db(local_db, std::string(ostrel::testing::schema_sql()) +
                                                "INSERT INTO md_count_dedup VALUES (DATE '2025-01-01', 'M');");
        silent = silent_server();
        state = std::make_shared<AppState>(nullptr, false);
        rt_ = std::make_shared<shell::detail::Runtime>();
        rt_->handler = command_handler([](EmitFn, std::string) {});
        rt_->command_lane = command_lanes();
        for (const auto& plugin : {shell::process_plugin(), shell::updater_plugin()}) rt_->plugins[plugin->name()] = plugin;
        rt_->manage(typeid(AppState), state);
        rt_->pool = std::make_unique<shell::detail::WorkerPool>();
    }
    // The server goes first, so that nothing still waits for it.
    ~App() {
        silent.reset();
        rt_->pool->stop(kLimit);
    }

    // Sends one message; returns its number.
    int send(const std::string& cmd, const json& args = json::object()) {
        int id;
        {
            std::lock_guard lock(mutex_);
            id = next_++;
        }
        rt_->receive(json{{"cmd", cmd}, {"args", args}}.dump(), "main", "main", 1, true,
                     [this, id](shell::Envelope answer) {
                         std::lock_guard lock(mutex_);
                         answers_[id] = answer.text();
                     });
        return id;
    }
    std::optional<std::string> answer(int id) {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(id);
        return it == answers_.end() ? std::nullopt : std::optional(it->second);
    }
    std::size_t answered() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }
    // The answer to message `id`, waited for.
    std::string await(int id, const std::string& what) {
        std::string got = "<none>";
        EXPECT_TRUE(eventually(
            [&] {
                auto a = answer(id);
                if (a) got = *a;
                return a.has_value();
            },
            "the answer of " + what));
        return got;
    }

    ostrel::testing::TempDir home;
    std::string local_db;
    std::unique_ptr<HttpTestServer> silent;
    std::shared_ptr<AppState> state;

private:
    ostrel::testing::ScopedEnv env_;
    std::shared_ptr<shell::detail::Runtime> rt_;
    std::mutex mutex_;
    int next_ = 0;
    std::map<int, std::string> answers_;
};

std::string ok(const std::string& value) { return R"({"ok":true,"value":)" + value + "}"; }

}  // namespace

TEST(CommandThreads, ReportsHungOnASilentServerHoldBackNoOtherCommand) {
    App app;
    ApiClientSettings patient;
    patient.head_timeout = std::chrono::hours(24);  // the reports wait until the server is closed
    app.state->replace(std::make_shared<const ApiClient>(app.silent->base_url(), std::nullopt, patient));

    // More reports than one lane runs at once: the rest wait for the lane's threads.
    const std::size_t lane = shell::detail::PoolLimits{}.per_lane;
    const int hung = static_cast<int>(lane) + 6;
    for (int i = 0; i < hung; ++i) app.send("sales_adv_cumulative", {{"year", 2000 + i}});
    ASSERT_TRUE(eventually([&] { return app.silent->requests().size() >= lane; },
                           std::to_string(lane) + " reports to reach the silent server"));

    EXPECT_EQ(app.await(app.send("plugin:app|version"), "the version"), ok(R"("0.2.11")"));
    EXPECT_EQ(app.await(app.send("plugin:updater|check"), "the update check"),
              R"({"ok":false,"error":"updater is not available in this build"})");
    const std::string meta = to_json(LocalDuckDB(app.local_db).metadata());
    EXPECT_EQ(app.await(app.send("switch_source", {{"sourceType", "duckdb_local"}, {"dbPath", app.local_db}}),
                        "the switch to the local database"),
              ok(meta));
    // The new source's reports have threads of their own.
    EXPECT_EQ(app.await(app.send("sales_adv_cumulative", {{"year", 2025}}), "a report on the local database"),
              ok(to_json(LocalDuckDB(app.local_db).sales_adv_cumulative(2025))));
    EXPECT_EQ(app.await(app.send("metadata"), "the metadata of the local database"), ok(meta));

    // The hung reports still wait, and those beyond the lane's bound have not been sent.
    for (int i = 0; i < hung; ++i) EXPECT_FALSE(app.answer(i)) << "report " << i;
    EXPECT_EQ(app.silent->requests().size(), lane);

    // Closed, the server lets them go: the hung ones fail, the waiting ones run (on the source now
    // active).
    app.silent.reset();
    ASSERT_TRUE(eventually([&] { return app.answered() == static_cast<std::size_t>(hung) + 5; }, "every answer"));
    for (int i = 0; i < static_cast<int>(lane); ++i) {
        EXPECT_TRUE(app.answer(i)->starts_with(R"({"ok":false,"error":"http://127.0.0.1:)")) << *app.answer(i);
    }
}

TEST(CommandThreads, ASwitchWaitingForASilentServerHoldsBackNoSwitchToALocalDatabase) {
    App app;
    app.state->replace(std::make_shared<const LocalDuckDB>(app.local_db));
    const int to_api = app.send("switch_source", {{"sourceType", "api"}, {"apiUrl", app.silent->base_url()}});
    ASSERT_TRUE(eventually([&] { return app.silent->requests().size() == 1; }, "the switch to ask the silent server"));

    const std::string other = app.home.file("other.duckdb");
    ostrel::testing::write_db(other, ostrel::testing::schema_sql());
    const std::string meta = to_json(LocalDuckDB(other).metadata());
    EXPECT_EQ(app.await(app.send("switch_source", {{"sourceType", "duckdb_local"}, {"dbPath", other}}),
                        "the switch to another local database"),
              ok(meta));
    EXPECT_EQ(app.await(app.send("metadata"), "the metadata of that database"), ok(meta));
    EXPECT_FALSE(app.answer(to_api));

    // Closed, the server fails the first switch, which changes nothing.
    app.silent.reset();
    const std::string failed = app.await(to_api, "the switch to the closed server");
    EXPECT_TRUE(failed.starts_with(R"({"ok":false,"error":"http://127.0.0.1:)")) << failed;
    EXPECT_EQ(app.await(app.send("metadata"), "the metadata after the failed switch"), ok(meta));
    const AppConfig saved = AppConfig::load();
    EXPECT_EQ(saved.source_type, "duckdb_local");
    EXPECT_EQ(saved.db_path, other);
}

TEST(CommandThreads, ReportsOnTheLocalFileRunAFewAtATimeThoseOnAServerInTheirOwnLane) {
    App app;
    app.state->replace(std::make_shared<const LocalDuckDB>(app.local_db));
    const shell::LaneChoice local = command_lane("sales_adv_total", app.state.get());
    EXPECT_GT(local.max_running, 0u);
    EXPECT_LT(local.max_running, shell::detail::PoolLimits{}.per_lane);
    EXPECT_EQ(command_lane("metadata", app.state.get()).name, local.name);

    app.state->replace(std::make_shared<const ApiClient>(app.silent->base_url(), std::nullopt, ApiClientSettings{}));
    const shell::LaneChoice remote = command_lane("sales_adv_total", app.state.get());
    EXPECT_NE(remote.name, local.name) << "a new source, a new lane";
    EXPECT_EQ(remote.max_running, 0u) << "the pool's own bound";

    for (const char* name : {"switch_source", "no_such_command"}) {
        EXPECT_EQ(command_lane(name, app.state.get()).name, "commands") << name;
    }
}

TEST(CommandThreads, ReportsQueuedForAServerThatRunOnALocalFileRunAFewAtATime) {
    App app;
    ApiClientSettings patient;
    patient.head_timeout = std::chrono::hours(24);
    app.state->replace(std::make_shared<const ApiClient>(app.silent->base_url(), std::nullopt, patient));

    // Each local report, once it has its turn, stays until the gate opens.
    struct Probe {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t inside = 0, peak = 0;
        bool open = false;
    };
    auto probe = std::make_shared<Probe>();
    detail::LocalReportTurns& turns = detail::local_report_turns();
    turns.set_on_taken([probe] {
        std::unique_lock lock(probe->mutex);
        probe->peak = std::max(probe->peak, ++probe->inside);
        probe->changed.wait(lock, [&] { return probe->open; });
        --probe->inside;
    });
    auto open_gate = [probe] {
        std::lock_guard lock(probe->mutex);
        probe->open = true;
        probe->changed.notify_all();
    };
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        open_gate();
        turns.set_on_taken(nullptr);
    }};

    // The server's lane is full of hung reports; more wait in it, queued while the server was
    // the source.
    const std::size_t lane = shell::detail::PoolLimits{}.per_lane;
    const std::size_t queued = 3 * kLocalReportsAtOnce;
    for (std::size_t i = 0; i < lane + queued; ++i) app.send("sales_adv_cumulative", {{"year", 2025}});
    ASSERT_TRUE(eventually([&] { return app.silent->requests().size() >= lane; },
                           std::to_string(lane) + " reports to reach the silent server"));
    const std::string meta = to_json(LocalDuckDB(app.local_db).metadata());
    ASSERT_EQ(app.await(app.send("switch_source", {{"sourceType", "duckdb_local"}, {"dbPath", app.local_db}}),
                        "the switch to the local database"),
              ok(meta));

    // Closed, the server frees its lane's threads; the queued reports start on the local file.
    app.silent.reset();
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(probe->mutex);
            return probe->inside + turns.waiting() == queued;
        },
        "every queued report to run on the local file or wait for its turn"));
    {
        std::lock_guard lock(probe->mutex);
        EXPECT_EQ(probe->inside, kLocalReportsAtOnce);
    }
    open_gate();
    ASSERT_TRUE(eventually([&] { return app.answered() == lane + queued + 1; }, "every answer"));
    EXPECT_EQ(probe->peak, kLocalReportsAtOnce) << "local reports at once";
    const std::string local = ok(to_json(LocalDuckDB(app.local_db).sales_adv_cumulative(2025)));
    for (std::size_t i = lane; i < lane + queued; ++i) EXPECT_EQ(*app.answer(static_cast<int>(i)), local) << i;
}

TEST(CommandThreads, LocalReportsWaitingForATurnGetItInOrderOfArrival) {
    detail::LocalReportTurns turns(1);
    turns.take();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.emplace_back([&, i] {
            turns.take();
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            turns.give();
        });
        EXPECT_TRUE(eventually([&] { return turns.waiting() == static_cast<std::size_t>(i) + 1; },
                               "report " + std::to_string(i) + " to wait for a turn"));
    }
    turns.give();
    for (auto& t : waiting) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}
