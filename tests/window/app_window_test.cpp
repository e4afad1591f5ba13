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
#include <future>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "demo_db.hpp"
#include "fixture_db.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel_ui_assets.hpp"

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
const until = async (test, ms) => {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (test()) return true; await new Promise(r => setTimeout(r, 100)); }
  return false;
};
(async () => {
  const seen = {};
  seen.gate = await until(() => document.body.innerText.includes('Проверить обновления'), 20000);
  // The first report may be drawing by now, which holds this script's turns up on a busy machine.
  seen.badge = await until(() => document.body.innerText.includes('duckdb_local'), 20000);
  const total = await call('sales_adv_total', { year: 2026, priceType: 'GROSS', orgs: [], directions: [],
                                                managers: [], brands: [], mediaTypes: [] });
  seen.report_ok = total.ok && typeof total.value.sales_year === 'number' && total.value.months.length === 12;
  if (!seen.report_ok) seen.total = total;
  if (!seen.gate) seen.text = document.body.innerText.slice(0, 300);
  seen.unknown = await call('x');
  const deep = '['.repeat(100000) + ']'.repeat(100000);  // about 200 KB
  seen.deep_metadata = await ipc.request('{"cmd":"metadata","args":' + deep + '}');
  seen.deep_unknown = await ipc.request('{"cmd":"x","args":' + deep + '}');
  seen.after_deep = (await call('metadata')).ok;
  seen.close = await call('plugin:window|close');
  seen.version = await call('plugin:app|version');
  await call('probe_emit_from_thread');
  seen.notice = await until(() => document.body.innerText.includes('Данные обновлены на сервере (run_id run-42)'), 5000);
  await call('probe_report', seen);
  location.href = 'http://127.0.0.1:' + PORT + '/';
  await new Promise(r => setTimeout(r, 1500));
  await call('probe_done', { href: location.href });
  const exit = await call('plugin:process|exit', { code: 7 });
  if (!exit.ok) await call('probe_exit_refused', exit);
})();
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
    // Closes the window if the probe never finishes.
    struct Watchdog : shell::Plugin {
        std::shared_future<json> done;
        std::thread thread;
        std::string name() const override { return "watchdog"; }
        bool handle(std::string_view, shell::Request&) override { return false; }
        void setup(shell::AppHandle& app) override {
            thread = std::thread([app, f = done] {
                if (f.wait_for(std::chrono::seconds(40)) != std::future_status::ready) app.exit();
            });
        }
    };
    auto watchdog = std::make_shared<Watchdog>();
    watchdog->done = done_future;
    builder.plugin(watchdog);
    const auto err = builder.run(std::move(ctx));
    if (watchdog->thread.joinable()) watchdog->thread.join();
    ASSERT_FALSE(err.has_value()) << *err;
    EXPECT_EQ(builder.exit_code(), 7) << "the page's exit command must end the program with its code";

    auto r = report.get_future();
    ASSERT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the probe never reported";
    const json seen = r.get();
    EXPECT_TRUE(seen["gate"].get<bool>()) << seen.dump();
    EXPECT_TRUE(seen["badge"].get<bool>()) << seen.dump();
    EXPECT_TRUE(seen["report_ok"].get<bool>()) << seen.dump();
    EXPECT_EQ(seen["unknown"], (json{{"ok", false}, {"error", "Command x not found"}}));
    const json too_deep = {{"ok", false}, {"error", "invalid request: nested deeper than 512 levels"}};
    EXPECT_EQ(seen["deep_metadata"], too_deep);
    EXPECT_EQ(seen["deep_unknown"], too_deep);
    EXPECT_EQ(seen["after_deep"], true);
    EXPECT_EQ(seen["close"], (json{{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}));
    EXPECT_EQ(seen["version"], (json{{"ok", true}, {"value", "0.2.11"}}));
    EXPECT_TRUE(seen["notice"].get<bool>()) << seen.dump();

    auto d = done_future;
    ASSERT_EQ(d.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the page left after navigating";
    EXPECT_EQ(d.get()["href"], "ostrel://localhost/probe.html");
    EXPECT_FALSE(outside.connected());
}
