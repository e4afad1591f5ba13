// Not a test: one launch of the application's real window that walks every tab and sub-tab and
// scrolls each page from top to bottom and back, then ends. tests/window/page_walk_launches runs
// it many times to see whether the page's process survives (its "[shell] the page process ended"
// lines). Usage: page_walk DB [LIMIT_SECONDS]; needs a display.
#include <brotli/encode.h>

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
#include "ostrel_ui_assets.hpp"

using namespace ostrel;

namespace {

std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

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

// Runs `start` once the loop has started (the application's own start-up hook is taken).
struct OnStart : shell::Plugin {
    std::function<void(shell::AppHandle&)> start;
    explicit OnStart(std::function<void(shell::AppHandle&)> f) : start(std::move(f)) {}
    std::string name() const override { return "on_start"; }
    bool handle(std::string_view, shell::Request&) override { return false; }
    void setup(shell::AppHandle& app) override { start(app); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: page_walk DB [LIMIT_SECONDS] (with a display)\n");
        return 2;
    }
    const std::string db = argv[1];
    const auto limit = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 300);

    const shell::AssetTable& real = ostrel_ui_assets();
    std::string index = shell::decompress_asset(*real.find("/index.html"));
    index.replace(index.rfind("</body>"), 7, "<script type=\"module\" src=\"/assets/walk.js\"></script></body>");
    const std::string walk = kWalk;
    const std::string index_br = brotli(index), walk_br = brotli(walk);
    std::vector<shell::EmbeddedAsset> entries(real.entries, real.entries + real.count);
    entries.push_back({"/assets/walk.js", reinterpret_cast<const unsigned char*>(walk_br.data()), walk_br.size(),
                       walk.size()});
    entries.push_back({"/walk.html", reinterpret_cast<const unsigned char*>(index_br.data()), index_br.size(),
                       index.size()});
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return std::string_view(a.key) < std::string_view(b.key); });
    shell::Context ctx = build_app_context(shell::AssetTable{entries.data(), entries.size()});
    ctx.window.url = "walk.html";

    std::mutex m;
    std::string failed;
    std::promise<void> done;
    std::shared_future<void> done_future = done.get_future().share();
    bool finished = false;
    shell::Builder builder;
    builder.plugin(std::make_shared<OnStart>([&, done_future, limit](shell::AppHandle& app) {
        std::thread([&, app, done_future, limit] {
            if (done_future.wait_for(limit) == std::future_status::ready) return;
            std::fprintf(stderr, "[walk] gave up after %lld s, before the walk was done\n",
                         static_cast<long long>(limit.count()));
            std::fflush(nullptr);
            _exit(3);
        }).detach();
    }));
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            if (req.name() == "walk_failed") {
                std::lock_guard lock(m);
                failed = req.args()["error"].get<std::string>();
                req.app().exit(4);
            } else if (req.name() == "walk_done") {
                if (!finished) done.set_value();
                finished = true;
                req.app().exit(0);
            } else {
                return false;
            }
            req.reply().resolve("null");
            return true;
        });
    const auto err = builder.run(std::move(ctx));
    if (err) std::fprintf(stderr, "[walk] %s\n", err->c_str());
    if (!failed.empty()) std::fprintf(stderr, "[walk] the walk failed: %s\n", failed.c_str());
    std::fflush(nullptr);
    _exit(err ? 1 : builder.exit_code());
}
