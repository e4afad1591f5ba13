// How a large answer reaches the page in a real window: the application's own command path
// (dispatcher, reply, web view) against one database, with the main loop watched meanwhile.
//
//   xvfb-run -a -s -noreset build/bench/bridge_window_harness DB.duckdb [--runs 7] [--date 2026-12-17]
//
// Floor: the report and its JSON writing in this process (medians). Window: for each run, the
// time from the page's request to the decoded value, the longest gap between two turns of the
// main loop (a high-priority 1 ms timer), and the sum of the main loop's stalls over 2 ms; then,
// apart from that, JSON.parse of the same answer text in the page (sent to it as a JSON string).
// The goal printed last: the request to the decoded value within the query, the writing and twice
// that JSON.parse.
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bridge_bench_assets.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "median.hpp"

using namespace ostrel;
using nlohmann::json;

namespace {

using ostrel::bench::median;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

gint64 thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<gint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Gaps between turns of the main loop, recorded between bench_begin and bench_end. On a busy
// machine a gap also holds time the thread waited for a processor, so the main thread's own CPU
// time within each gap is recorded as well: the longest of those is the longest stretch of work.
struct StallProbe {
    std::atomic<bool> recording{false};
    std::atomic<gint64> last{0};
    std::atomic<gint64> last_cpu{0};
    std::atomic<gint64> max_gap{0};
    std::atomic<gint64> max_cpu{0};
    std::atomic<gint64> busy{0};
    std::atomic<gint64> cpu{0};

    void start() {
        max_gap = 0;
        max_cpu = 0;
        busy = 0;
        cpu = 0;
        recording = true;
    }
    static gboolean tick(gpointer data) {
        auto* p = static_cast<StallProbe*>(data);
        const gint64 now = g_get_monotonic_time();
        const gint64 now_cpu = thread_cpu_us();
        const gint64 gap = now - p->last.exchange(now);
        const gint64 used = now_cpu - p->last_cpu.exchange(now_cpu);
        if (p->recording && gap < 60 * G_USEC_PER_SEC) {
            if (gap > p->max_gap) p->max_gap = gap;
            if (used > p->max_cpu) p->max_cpu = used;
            if (gap > 2000) p->busy += gap - 1000;
            p->cpu += used;
        }
        return G_SOURCE_CONTINUE;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DB.duckdb [--runs N] [--date YYYY-MM-DD]\n", argv[0]);
        return 2;
    }
    const std::string db_path = argv[1];
    int runs = 7;
    std::string date;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--date") == 0) date = argv[i + 1];
    }
    if (date.empty()) {
        GDateTime* now = g_date_time_new_now_local();
        gchar* d = g_date_time_format(now, "%Y-%m-%d");
        date = d;
        g_free(d);
        g_date_time_unref(now);
    }
    auto source = std::make_shared<const LocalDuckDB>(db_path);

    // Floor: the report and the writing of its answer, as the dispatcher does them.
    std::vector<double> query_ms, write_ms;
    std::string answer_text;
    for (int i = 0; i < std::min(runs, 3); ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto result = source->sales_adv_debt(date, {}, {});
        query_ms.push_back(ms_since(t0));
        t0 = std::chrono::steady_clock::now();
        std::string body;
        body.reserve(128);
        write_json(body, result);
        write_ms.push_back(ms_since(t0));
        answer_text = std::move(body);
    }
    std::printf("floor: sales_adv_debt %s: query %.1f ms, write %.1f ms, answer %.1f MB\n", date.c_str(),
                median(query_ms), median(write_ms), answer_text.size() / 1e6);
    std::fflush(stdout);

    StallProbe probe;
    std::promise<json> done;
    std::atomic<bool> finished{false};
    shell::Builder builder;
    assemble_app(
        builder, source, std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            const std::string& n = req.name();
            if (n == "bench_plan") {
                req.reply().resolve(json{{"runs", runs},
                                         {"cmd", "sales_adv_debt"},
                                         {"args", {{"date", date}, {"orgs", json::array()}, {"directions", json::array()}}}}
                                        .dump());
            } else if (n == "bench_text") {
                req.reply().resolve_written(json(answer_text).dump());
            } else if (n == "bench_begin") {
                probe.start();
                req.reply().resolve("null");
            } else if (n == "bench_end") {
                probe.recording = false;
                req.reply().resolve(json{{"max_gap_ms", probe.max_gap / 1000.0},
                                         {"busy_ms", probe.busy / 1000.0},
                                         {"max_cpu_ms", probe.max_cpu / 1000.0},
                                         {"cpu_ms", probe.cpu / 1000.0}}
                                        .dump());
            } else if (n == "bench_done") {
                if (!finished.exchange(true)) done.set_value(req.args());
                req.reply().resolve("null");
                req.app().exit();
            } else {
                return false;
            }
            return true;
        });
    // Started from a plug-in's setup, which runs on the main loop (the start-up hook is the
    // application's own).
    struct Probe : shell::Plugin {
        StallProbe* probe = nullptr;
        std::string name() const override { return "bench_probe"; }
        bool handle(std::string_view, shell::Request&) override { return false; }
        void setup(shell::AppHandle& app) override {
            probe->last = g_get_monotonic_time();
            probe->last_cpu = thread_cpu_us();
            g_timeout_add_full(G_PRIORITY_HIGH, 1, StallProbe::tick, probe, nullptr);
            // A page that never finishes must not hang the harness.
            std::thread([app] {
                std::this_thread::sleep_for(std::chrono::minutes(10));
                app.exit();
            }).detach();
        }
    };
    auto plugin = std::make_shared<Probe>();
    plugin->probe = &probe;
    builder.plugin(plugin);

    shell::Context ctx;
    ctx.assets = bridge_bench_assets();
    if (auto err = builder.run(std::move(ctx))) {
        std::fprintf(stderr, "%s\n", err->c_str());
        std::fflush(nullptr);
        _exit(1);
    }
    auto f = done.get_future();
    if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fprintf(stderr, "the page never finished\n");
        std::fflush(nullptr);
        _exit(1);
    }
    const json r = f.get();
    if (r.contains("failed")) {
        std::fprintf(stderr, "page failed: %s\n", r["failed"].dump().c_str());
        std::fflush(nullptr);
        _exit(1);
    }
    std::vector<double> page_ms, gap_ms, busy_ms, max_cpu_ms, cpu_ms, parse_ms;
    for (const auto& run : r["runs"]) {
        std::printf("run: ok=%d rows=%lld page %.1f ms (JSON.parse %.1f ms); main loop: longest stall %.1f ms "
                    "(longest work %.1f ms), stalls total %.1f ms, CPU %.1f ms\n",
                    run["ok"].get<bool>(), run["rows"].get<long long>(), run["page_ms"].get<double>(),
                    run["parse_ms"].get<double>(),
                    run["max_gap_ms"].get<double>(), run["max_cpu_ms"].get<double>(), run["busy_ms"].get<double>(),
                    run["cpu_ms"].get<double>());
        if (!run["ok"].get<bool>()) std::printf("  error: %s\n", run["error"].dump().c_str());
        page_ms.push_back(run["page_ms"].get<double>());
        parse_ms.push_back(run["parse_ms"].get<double>());
        gap_ms.push_back(run["max_gap_ms"].get<double>());
        busy_ms.push_back(run["busy_ms"].get<double>());
        max_cpu_ms.push_back(run["max_cpu_ms"].get<double>());
        cpu_ms.push_back(run["cpu_ms"].get<double>());
    }
    std::printf("median of %zu: page %.1f ms; main loop: longest stall %.1f ms (longest work %.1f ms), "
                "stalls total %.1f ms, CPU %.1f ms\n",
                page_ms.size(), median(page_ms), median(gap_ms), median(max_cpu_ms), median(busy_ms),
                median(cpu_ms));
    const double goal = median(query_ms) + median(write_ms) + 2 * median(parse_ms);
    std::printf("goal: request to decoded %.1f ms within query %.1f + write %.1f + 2 x JSON.parse %.1f = %.1f ms: "
                "%.2f x the goal\n",
                median(page_ms), median(query_ms), median(write_ms), median(parse_ms), goal, median(page_ms) / goal);
    std::fflush(nullptr);
    _exit(0);  // web view threads may still be winding down
}
