// The application in a real window under X: the real page, the real dispatcher, the demo
// database. A probe script added next to the page's own script drives the scenarios and sends
// what it saw back through a test command. Skips without a display.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "demo_db.hpp"
#include "fixture_db.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel_ui_assets.hpp"
#include "window_sightings.hpp"

using namespace ostrel;
using nlohmann::json;

namespace {

// A loopback port the page tries to leave for; nothing may ever connect to it.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    bool connected() const { return ::accept(fd, nullptr, nullptr) >= 0; }
    ~Listener() { ::close(fd); }
};

std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

const char* const kProbe = R"JS(
const ipc = window.__OSTREL_IPC__;
async function call(cmd, args) {
  const reply = await ipc.request(JSON.stringify({ cmd, args: args || {} }));
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
// Waits as long as it takes; the test's watchdog ends a wait that never ends, naming `what`.
const until = async (what, test) => {
  await call('probe_waiting', { what });
  while (!test()) await new Promise(r => setTimeout(r, 50));
};
const text = () => document.body.innerText;
(async () => {
  const seen = {};
  await until('the start-up gate to pass', () => text().includes('Проверить обновления'));
  await until("the header's source badge", () => text().includes('duckdb_local'));
  const total = await call('sales_adv_total', { year: 2026, priceType: 'GROSS', orgs: [], directions: [],
                                                managers: [], brands: [], mediaTypes: [] });
  seen.report_ok = total.ok && typeof total.value.sales_year === 'number' && total.value.months.length === 12;
  if (!seen.report_ok) seen.total = total;
  seen.unknown = await call('x');
  const deep = '['.repeat(100000) + ']'.repeat(100000);  // about 200 KB
  seen.deep_metadata = await ipc.request('{"cmd":"metadata","args":' + deep + '}');
  seen.deep_unknown = await ipc.request('{"cmd":"x","args":' + deep + '}');
  seen.after_deep = (await call('metadata')).ok;
  seen.close = await call('plugin:window|close');
  seen.version = await call('plugin:app|version');
  await call('probe_emit_from_thread');
  await until('the data-updated notice', () => text().includes('Данные обновлены на сервере (run_id run-42)'));
  await call('probe_report', seen);
  // Once the shell has been asked about the navigation, the page has stayed or been replaced.
  const outside = 'http://127.0.0.1:' + PORT + '/';
  location.href = outside;
  await call('probe_seen', { what: 'asked ' + outside });
  await call('probe_done', { href: location.href });
  const exit = await call('plugin:process|exit', { code: 7 });
  if (!exit.ok) await call('probe_exit_refused', exit);
})().catch((e) => call('probe_failed', { error: String(e && e.stack ? e.stack : e) }));
)JS";

}  // namespace

TEST(AppWindow, RealPageOnTheDemoDatabase) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ostrel::testing::TempDir dir;
    const std::string db = dir.file("demo.duckdb");
    demo::write_demo_database(db, 3000, 7);
    Listener outside;
    ASSERT_GT(outside.port, 0);

    // The real page plus a probe script that runs after the page's own.
    const shell::AssetTable& real = ostrel_ui_assets();
    std::string index = shell::decompress_asset(*real.find("/index.html"));
    index.replace(index.rfind("</body>"), 7, "<script type=\"module\" src=\"/assets/probe.js\"></script></body>");
    std::string probe = kProbe;
    probe.replace(probe.find("PORT"), 4, std::to_string(outside.port));
    const std::string index_br = brotli(index), probe_br = brotli(probe);
    std::vector<shell::EmbeddedAsset> entries(real.entries, real.entries + real.count);
    entries.push_back({"/assets/probe.js", reinterpret_cast<const unsigned char*>(probe_br.data()), probe_br.size(),
                       probe.size()});
    entries.push_back({"/probe.html", reinterpret_cast<const unsigned char*>(index_br.data()), index_br.size(),
                       index.size()});
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return std::string_view(a.key) < std::string_view(b.key); });
    shell::Context ctx = build_app_context(shell::AssetTable{entries.data(), entries.size()});
    ctx.window.url = "probe.html";

    std::promise<json> report;
    std::promise<json> done;
    std::shared_future<json> done_future = done.get_future().share();
    bool reported = false, finished = false;
    // The test normally takes 3 to 25 s; the limit only ends a hang and names what the probe was
    // waiting for then.
    constexpr auto kLimit = std::chrono::seconds(90);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    WindowSightings sightings;
    std::mutex m;
    std::string waiting_for = "the page to start";
    shell::Builder builder;
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            if (req.name() == "probe_emit_from_thread") {
                shell::AppHandle app = req.app();
                std::thread([app] { app.emit("ostrel:data-updated", "\"run-42\""); }).join();
            } else if (req.name() == "probe_report" && !reported) {
                reported = true;
                report.set_value(req.args());
            } else if (req.name() == "probe_waiting") {
                std::lock_guard lock(m);
                waiting_for = req.args()["what"].get<std::string>();
            } else if (req.name() == "probe_seen") {
                const std::string what = req.args()["what"].get<std::string>();
                {
                    std::lock_guard lock(m);
                    waiting_for = "the shell to see: " + what;
                }
                sightings.wait(what, deadline);  // when it never comes, the watchdog ends the test
            } else if (req.name() == "probe_failed") {
                ADD_FAILURE() << "the probe failed: " << req.args()["error"].get<std::string>();
                req.app().exit();
            } else if (req.name() == "probe_done" && !finished) {
                finished = true;
                done.set_value(req.args());
            } else if (req.name() == "probe_exit_refused") {
                ADD_FAILURE() << "plugin:process|exit: " << req.args().dump();
                req.app().exit();
            } else {
                return false;
            }
            req.reply().resolve("null");
            return true;
        });
    // Closes the window if the probe never finishes, saying what it was waiting for.
    struct Watchdog : shell::Plugin {
        WindowSightings* sightings = nullptr;
        std::function<void(shell::AppHandle)> body;
        std::thread thread;
        std::string name() const override { return "watchdog"; }
        bool handle(std::string_view, shell::Request&) override { return false; }
        void setup(shell::AppHandle& app) override {
            sightings->watch();
            thread = std::thread(body, app);
        }
    };
    auto watchdog = std::make_shared<Watchdog>();
    watchdog->sightings = &sightings;
    std::string gave_up;
    watchdog->body = [&](shell::AppHandle app) {
        if (done_future.wait_until(deadline) == std::future_status::ready) return;
        std::lock_guard lock(m);
        gave_up = waiting_for;
        app.exit();
    };
    builder.plugin(watchdog);
    const auto err = builder.run(std::move(ctx));
    if (watchdog->thread.joinable()) watchdog->thread.join();
    ASSERT_FALSE(err.has_value()) << *err;
    EXPECT_EQ(gave_up, "") << "the probe was still waiting for this after " << kLimit.count() << " s";
    EXPECT_EQ(builder.exit_code(), 7) << "the page's exit command must end the program with its code";

    auto r = report.get_future();
    ASSERT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the probe never reported";
    const json seen = r.get();
    EXPECT_TRUE(seen["report_ok"].get<bool>()) << seen.dump();
    EXPECT_EQ(seen["unknown"], (json{{"ok", false}, {"error", "Command x not found"}}));
    const json too_deep = {{"ok", false}, {"error", "invalid request: nested deeper than 512 levels"}};
    EXPECT_EQ(seen["deep_metadata"], too_deep);
    EXPECT_EQ(seen["deep_unknown"], too_deep);
    EXPECT_EQ(seen["after_deep"], true);
    EXPECT_EQ(seen["close"], (json{{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}));
    EXPECT_EQ(seen["version"], (json{{"ok", true}, {"value", "0.2.11"}}));

    auto d = done_future;
    ASSERT_EQ(d.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the page left after navigating";
    EXPECT_EQ(d.get()["href"], "ostrel://localhost/probe.html");
    EXPECT_FALSE(outside.connected());
}
