// Speed of the pieces a report goes through: writing a demo database, opening a read-only
// connection, the heaviest reports, and writing their records as JSON.
//
//   build/bench/ostrel_bench [--benchmark_filter=...]   (OSTREL_BENCH_ROWS sets the demo size)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "demo_db.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

namespace {

int64_t demo_rows() {
    const char* v = std::getenv("OSTREL_BENCH_ROWS");
    return v ? std::atoll(v) : 200000;
}

// One demo database for the whole run, in a temporary folder.
const std::string& demo_path() {
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path() / ("ostrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string p = (dir / "demo.duckdb").string();
        ostrel::demo::write_demo_database(p, demo_rows(), 1);
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(demo_path()).parent_path()); });
        return p;
    }();
    return path;
}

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
