// Speed of the JSON writer on the two largest answers, with two floors beside it in the same
// run: nlohmann's dump of the same document (already parsed), and a plain copy of the answer's
// bytes. Bytes per second are the answer's own size for every line, so the ratios read directly.
//
//   build/bench/ostrel_json_bench [--benchmark_filter=...]
//   OSTREL_BENCH_DB=demo_1m.duckdb   an existing demo database (else one is generated with
//                                    OSTREL_BENCH_ROWS rows, 200 000 by default)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_db.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

namespace {

// The data's last day: a 366-day window and the debt as of then cover the whole demo.
const ostrel::SalesAdvPayments& payments() {
    static const auto value = ostrel::LocalDuckDB(ostrel::bench::bench_database()).sales_adv_payments(366, std::string("2026-12-31"), {}, {});
    return value;
}

const ostrel::SalesAdvDebt& debt() {
    static const auto value = ostrel::LocalDuckDB(ostrel::bench::bench_database()).sales_adv_debt("2026-12-31", {}, {});
    return value;
}

template <class T>
void write_ours(benchmark::State& state, const T& record) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh buffer each time, as a command's answer gets.
        std::string out;
        ostrel::write_json(out, record);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

template <class T>
void dump_nlohmann(benchmark::State& state, const T& record) {
    const std::string text = ostrel::to_json(record);
    const nlohmann::json document = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = document.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <class T>
void copy_bytes(benchmark::State& state, const T& record) {
    const std::string text = ostrel::to_json(record);
    for (auto _ : state) {
        std::string out;
        out.resize(text.size());
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteJson_Payments(benchmark::State& s) { write_ours(s, payments()); }
void BM_NlohmannDump_Payments(benchmark::State& s) { dump_nlohmann(s, payments()); }
void BM_Memcpy_Payments(benchmark::State& s) { copy_bytes(s, payments()); }
void BM_WriteJson_Debt(benchmark::State& s) { write_ours(s, debt()); }
void BM_NlohmannDump_Debt(benchmark::State& s) { dump_nlohmann(s, debt()); }
void BM_Memcpy_Debt(benchmark::State& s) { copy_bytes(s, debt()); }

BENCHMARK(BM_WriteJson_Payments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump_Payments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Payments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJson_Debt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump_Debt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Debt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
