// The hand-over of a finished answer to the bridge, beside its floor: the writing of the same
// answer. The answer is sales_adv_debt, the largest one, on the database in OSTREL_BENCH_DB
// (e.g. /work/dbs/demo_1m.duckdb; default: a demo database of OSTREL_BENCH_ROWS rows, 200 000).
//
//   OSTREL_BENCH_DB=… build/bench/bridge_bench
//
// BM_WriteDebtAnswer      the writer: record -> JSON text (the floor)
// BM_HandOverDebtAnswer   the application's way: the written text taken over by the reply and
//                         kept for the page to fetch (what the answering thread does)
// BM_CheckedHandOver      the checked way plug-ins use: parse to validate, then copy into the
//                         envelope (what every answer paid before)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_db.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/shell/shell.hpp"
#include "runtime.hpp"

namespace {

std::string today() {
    const char* d = std::getenv("OSTREL_BENCH_DATE");
    return d ? d : "2026-12-17";
}

const ostrel::SalesAdvDebt& debt() {
    static const ostrel::SalesAdvDebt result = [] {
        ostrel::LocalDuckDB db(ostrel::bench::bench_database());
        return db.sales_adv_debt(today(), {}, {});
    }();
    return result;
}

const std::string& debt_text() {
    static const std::string text = [] {
        std::string out;
        out.reserve(128);
        ostrel::write_json(out, debt());
        return out;
    }();
    return text;
}

void BM_WriteDebtAnswer(benchmark::State& state) {
    const auto& record = debt();
    for (auto _ : state) {
        std::string out;
        out.reserve(128);
        ostrel::write_json(out, record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(debt_text().size()));
}
BENCHMARK(BM_WriteDebtAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HandOverDebtAnswer(benchmark::State& state) {
    ostrel::shell::detail::AnswerStore store;
    store.reset("main", 1);
    for (auto _ : state) {
        state.PauseTiming();
        std::string written = debt_text();
        state.ResumeTiming();
        ostrel::shell::Reply reply("sales_adv_debt", [&](ostrel::shell::Envelope e) {
            auto path = store.put("main", 1, std::move(e.json));
            benchmark::DoNotOptimize(path);
        });
        reply.resolve_written(std::move(written));
        state.PauseTiming();
        store.reset("main", 1);  // frees the kept answer outside the timing
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(debt_text().size()));
}
// Fixed iterations: each one copies the answer outside the timing, which the automatic count
// would repeat thousands of times.
BENCHMARK(BM_HandOverDebtAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_CheckedHandOver(benchmark::State& state) {
    const std::string& written = debt_text();
    for (auto _ : state) {
        std::string envelope;
        ostrel::shell::Reply reply("sales_adv_debt",
                                   [&](ostrel::shell::Envelope e) { envelope = e.text(); });
        reply.resolve(written);
        benchmark::DoNotOptimize(envelope.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written.size()));
}
BENCHMARK(BM_CheckedHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
