// Not a test: one launch of the application's real window that walks every tab and sub-tab and
// scrolls each page from top to bottom and back, then ends. tests/window/page_walk_launches runs
// it many times to see whether the page's process survives (its "[shell] the page process ended"
// lines). Usage: page_walk DB [LIMIT_SECONDS]; needs a display.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "ostrel/local_duckdb.hpp"
#include "window_app.hpp"

using namespace ostrel;

namespace {

// Runs after the page's own script; starts again from the top when the page is reloaded.
const char* const kWalk = R"JS(
const ipc = window.__OSTREL_IPC__;
const call = (cmd, args) => ipc.request(JSON.stringify({ cmd, args: args || {} }));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits without the bridge: its workers may all be busy with reports on a large database.
const until = async (test) => {
  while (!test()) await sleep(50);
};
const loading = () => document.querySelector('.data-loading-spinner') !== null;
async function scrollAll() {
  const boxes = [...document.querySelectorAll('*')].filter((e) => {
    const s = getComputedStyle(e);
    return e.scrollHeight > e.clientHeight + 4 && /(auto|scroll)/.test(s.overflowY + s.overflow);
  });
  for (const box of boxes) {
    for (let y = 0; y <= box.scrollHeight; y += Math.max(200, box.clientHeight * 0.8)) {
      box.scrollTop = y;
      await frame();
      await frame();
    }
    box.scrollTop = 0;
    await frame();
  }
}
(async () => {
  await until(() => document.body.innerText.includes('Проверить обновления'));
  for (const tab of ['sales_adv', 'sales_mega', 'sales_eqt', 'sk123', 'payments']) {
    document.querySelector('button[data-tab="' + tab + '"]').click();
    await frame();
    const subs = [...document.querySelectorAll('.tab-btn')].map((b) => b.textContent);
    for (const sub of subs) {
      [...document.querySelectorAll('.tab-btn')].find((b) => b.textContent === sub).click();
      await frame();
      const since = Date.now();
      await until(() => !loading() || Date.now() - since > 4000);
      await frame();
      await scrollAll();
    }
  }
  await call('walk_done');
})().catch((e) => call('walk_failed', { error: String(e && e.stack ? e.stack : e) }));
)JS";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: page_walk DB [LIMIT_SECONDS] (with a display)\n");
        return 2;
    }
    // The arguments are positional. A LIMIT_SECONDS that does not start with a number becomes 0
    // through atoi, and the watcher below then gives up at once instead of using the default of
    // 300 seconds.
    const std::string db = argv[1];
    const auto limit = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 300);

    // The context's asset table points into `page`, so `page` is created first and stays in scope
    // until the process ends.
    const ostrel::testing::PageWithScript page("walk", kWalk);
    shell::Context ctx = page.context();

    std::mutex m;
    std::string failed;
    std::promise<void> done;
    // A shared_future can be copied, so the watcher thread holds its own handle on the result
    // rather than a reference to a local of main.
    std::shared_future<void> done_future = done.get_future().share();
    bool finished = false;
    shell::Builder builder;
    builder.plugin(std::make_shared<ostrel::testing::OnStart>([&, done_future, limit](shell::AppHandle& app) {
        // The watcher sleeps until the walk is done or the limit passes. It is detached because
        // nothing joins it: either it returns early or it ends the whole process with code 3.
        std::thread([&, app, done_future, limit] {
            if (done_future.wait_for(limit) == std::future_status::ready) return;
            std::fprintf(stderr, "[walk] gave up after %lld s, before the walk was done\n",
                         static_cast<long long>(limit.count()));
            // _exit does not flush stdio, so buffered output would be lost without this call.
            std::fflush(nullptr);
            _exit(3);
        }).detach();
    }));
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            if (req.name() == "walk_failed") {
                // Only the text is kept here, and main prints it once the loop has returned.
                // `done` stays unset on this path, so the time limit still applies while the
                // application shuts down with code 4.
                std::lock_guard lock(m);
                failed = req.args()["error"].get<std::string>();
                req.app().exit(4);
            } else if (req.name() == "walk_done") {
                // A reloaded page walks again and may report twice. A second set_value on the same
                // promise would throw, so `finished` lets just the first report through.
                if (!finished) done.set_value();
                finished = true;
                req.app().exit(0);
            } else {
                // Commands other than the two sent by the walk script are declined here and get no
                // reply from this handler.
                return false;
            }
            // The script awaits its call, so a reply is sent even though the exit has already been
            // requested.
            req.reply().resolve("null");
            return true;
        });
    const auto err = builder.run(std::move(ctx));
    if (err) std::fprintf(stderr, "[walk] %s\n", err->c_str());
    if (!failed.empty()) std::fprintf(stderr, "[walk] the walk failed: %s\n", failed.c_str());
    std::fflush(nullptr);
    // Exit codes: 0 for a finished walk, 1 when the loop returned an error, 2 for wrong usage, 3
    // for the time limit, 4 for a script failure. _exit skips destructors, so a watcher that is
    // still waiting does not matter.
    _exit(err ? 1 : builder.exit_code());
}
