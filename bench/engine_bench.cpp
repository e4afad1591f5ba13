// Speed of the pieces a report goes through: writing a demo database, opening a read-only
// connection, the heaviest reports, the first page's requests alone and side by side, and
// writing records as JSON.
//
//   build/bench/ostrel_bench [--benchmark_filter=...]
//   (OSTREL_BENCH_DB names a database to read, else OSTREL_BENCH_ROWS sets the demo size)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.hpp"
#include "demo_db.hpp"
#include "median.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

namespace {

const std::string& demo_path() { return ostrel::bench::bench_database(); }

void BM_WriteDemoDatabase(benchmark::State& state) {
    for (auto _ : state) {
        auto dir = std::filesystem::temp_directory_path() / ("ostrel-bench-gen-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ostrel::demo::write_demo_database((dir / "g.duckdb").string(), state.range(0), 7);
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteDemoDatabase)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Connect(benchmark::State& state) {
    ostrel::LocalDuckDB db(demo_path());
    for (auto _ : state) benchmark::DoNotOptimize(db.connect());
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMillisecond);

template <class Fn>
void report(benchmark::State& state, Fn&& fn) {
    ostrel::LocalDuckDB db(demo_path());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto result = fn(db);
        bytes = ostrel::to_json(result).size();
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_SalesAdvTotal(benchmark::State& state) {
    report(state, [](const ostrel::LocalDuckDB& db) { return db.sales_adv_total(2026, "GROSS", {}, {}, {}, {}, {}); });
}
BENCHMARK(BM_SalesAdvTotal)->Unit(benchmark::kMillisecond);

void BM_SalesMegaDebt(benchmark::State& state) {
    report(state, [](const ostrel::LocalDuckDB& db) { return db.sales_mega_debt("2026-01-01", 2026, {}, {}, {}, {}, {}); });
}
BENCHMARK(BM_SalesMegaDebt)->Unit(benchmark::kMillisecond);

void BM_SalesAdvPayments(benchmark::State& state) {
    report(state, [](const ostrel::LocalDuckDB& db) {
        return db.sales_adv_payments(366, std::string("2026-12-31"), {}, {});
    });
}
BENCHMARK(BM_SalesAdvPayments)->Unit(benchmark::kMillisecond);

void BM_PaymentsPlanFact(benchmark::State& state) {
    report(state, [](const ostrel::LocalDuckDB& db) { return db.payments_plan_fact({2024, 2025, 2026}, {}, {}); });
}
BENCHMARK(BM_PaymentsPlanFact)->Unit(benchmark::kMillisecond);

// The first page's requests as the window sends them: its report, then the option lists of its
// filter bar. Each round runs the four alone, one after the other, and then all four at once,
// queued in that order to four waiting workers that take them first come, first served, like the
// window's; so both are measured under the same load. Time: the four together, from the first
// request queued to the last one done. Counters (medians over the rounds, ms): `alone_max` the
// slowest alone, `together`, `report_alone` and `report_beside` (the report alone and beside
// the lists), `listN_alone` and `listN_beside`, and the ratios `together_x` = together /
// alone_max and `report_x` = report_beside / report_alone.
void BM_FirstPage(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const ostrel::LocalDuckDB db(demo_path());
    const ostrel::StrList orgs = {"ВЕРНАЛ ООО", "ДЕЛЬВИНАР ООО", "Вельтор Груп ООО"};
    const ostrel::StrList directions = {"Digital signage", "BTL", "Нестандартные проекты (Реклама)", "Аудиореклама",
                                        "Мобильное приложение"};
    const ostrel::StrList all_directions = {"Digital signage", "BTL", "Нестандартные проекты (Реклама)",
                                            "Аудиореклама", "Мобильное приложение", "Агентский Договор RADO"};
    const std::vector<std::function<void()>> requests = {
        [&] { benchmark::DoNotOptimize(db.sales_adv_total(2026, "GROSS", orgs, directions, {}, {}, {})); },
        [&] {
            benchmark::DoNotOptimize(db.filter_domain("enriched_clients", "Вид медиа",
                                                      {ostrel::DomainCondIn{"Направление деятельности", directions}}));
        },
        [&] {
            benchmark::DoNotOptimize(db.filter_domain(
                "enriched_clients", "Менеджер",
                {ostrel::DomainCondEq{"год", 2026}, ostrel::DomainCondIn{"Организация", orgs},
                 ostrel::DomainCondIn{"Направление деятельности", all_directions}}));
        },
        [&] { benchmark::DoNotOptimize(db.filter_domain("enriched_clients", "Бренд", {})); },
    };
    const std::size_t n = requests.size();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    std::vector<std::vector<double>> alone(n), beside(n);
    std::vector<double> together;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            requests[i]();
            alone[i].push_back(ms(Clock::now() - t0));
        }
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::size_t> queue;
        std::latch waiting(static_cast<std::ptrdiff_t>(n));
        std::vector<Clock::time_point> ends(n);
        std::vector<std::thread> workers;
        for (std::size_t w = 0; w < n; ++w) {
            workers.emplace_back([&] {
                std::unique_lock lock(mutex);
                waiting.count_down();
                wake.wait(lock, [&] { return !queue.empty(); });
                const std::size_t i = queue.front();
                queue.pop_front();
                lock.unlock();
                requests[i]();
                ends[i] = Clock::now();
            });
        }
        waiting.wait();
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            {
                const std::lock_guard lock(mutex);
                queue.push_back(i);
            }
            wake.notify_one();
        }
        for (auto& w : workers) w.join();
        for (std::size_t i = 0; i < n; ++i) beside[i].push_back(ms(ends[i] - t0));
        together.push_back(ms(*std::max_element(ends.begin(), ends.end()) - t0));
        state.SetIterationTime(together.back() / 1000);
    }
    double alone_max = 0;
    for (const auto& a : alone) alone_max = std::max(alone_max, ostrel::bench::median(a));
    const double report_alone = ostrel::bench::median(alone[0]);
    const double report_beside = ostrel::bench::median(beside[0]);
    state.counters["alone_max"] = alone_max;
    state.counters["together"] = ostrel::bench::median(together);
    state.counters["report_alone"] = report_alone;
    state.counters["report_beside"] = report_beside;
    state.counters["together_x"] = ostrel::bench::median(together) / alone_max;
    state.counters["report_x"] = report_beside / report_alone;
    for (std::size_t i = 1; i < n; ++i) {
        state.counters["list" + std::to_string(i) + "_alone"] = ostrel::bench::median(alone[i]);
        state.counters["list" + std::to_string(i) + "_beside"] = ostrel::bench::median(beside[i]);
    }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

void BM_WriteJsonLargeRecord(benchmark::State& state) {
    ostrel::LocalDuckDB db(demo_path());
    const auto record = db.sales_adv_payments(366, std::string("2026-12-31"), {}, {});
    std::string out;
    for (auto _ : state) {
        out.clear();
        ostrel::write_json(out, record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteJsonLargeRecord)->Unit(benchmark::kMicrosecond);

void BM_ReadJsonLargeRecord(benchmark::State& state) {
    ostrel::LocalDuckDB db(demo_path());
    const std::string text = ostrel::to_json(db.sales_adv_payments(366, std::string("2026-12-31"), {}, {}));
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::from_json<ostrel::SalesAdvPayments>(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJsonLargeRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
