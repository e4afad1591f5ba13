// The payment windows against their floor: each iteration runs the window statement on a
// connection opened once (reading every row, as the report does) and then the whole report
// (its own connection, the statement and the pivot; no JSON writing). The iteration time is the
// report's; `floor_ms` and `ratio` stand beside it. BM_PaymentsPivotOnly times the pivot alone,
// from rows already read.
//
//   build/bench/ostrel_pivot_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
//
// OSTREL_BENCH_DB names an existing demo database; without it one of OSTREL_BENCH_ROWS order rows
// (1 000 000 unless set) is generated in a temporary folder first.
//
// `faults` counts the report's minor page faults per iteration: the answer is a dense table of
// doubles (some 130 MB at 366 days on 1 000 000 rows), each fresh 4 KiB page of it a fault. Where
// the kernel takes long over a fault (about 10 µs under some virtual machines, against well
// under 1 µs on bare hardware) they outweigh the pivot's own work; run with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 to see the figures with the heap on 2 MiB pages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "../ostrel_api_types/src/local_second_common.hpp"
#include "demo_db.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace {

constexpr const char* kToday = "2026-12-31";  // the demo data's last day
constexpr int32_t kYear = 2026;

const std::string& bench_db() {
    static const std::string path = [] {
        if (const char* given = std::getenv("OSTREL_BENCH_DB"); given && *given) return std::string(given);
        const char* rows = std::getenv("OSTREL_BENCH_ROWS");
        auto dir = std::filesystem::temp_directory_path() / ("ostrel-pivot-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string p = (dir / "demo.duckdb").string();
        ostrel::demo::write_demo_database(p, rows ? std::atoll(rows) : 1000000, 1);
        std::atexit([] {
            if (!std::getenv("OSTREL_BENCH_DB")) std::filesystem::remove_all(std::filesystem::path(bench_db()).parent_path());
        });
        return p;
    }();
    return path;
}

// The window statements as the reports send them with empty filters.
std::string window_sql(bool mega, int32_t days) {
    const std::string start = ostrel::shift_days(kToday, -days);
    const std::string tail = R"SQL( AND CAST("Дата оплаты факт" AS DATE) BETWEEN DATE ')SQL" + start +
                             "' AND DATE '" + kToday +
                             R"SQL(' AND "Организация" IS NOT NULL AND "Направление деятельности" IS NOT NULL AND "Клиент" IS NOT NULL GROUP BY 1, 2, 3, 4)SQL";
    const std::string head =
        R"SQL(SELECT "Организация", "Направление деятельности", "Клиент", CAST("Дата оплаты факт" AS DATE)::VARCHAR AS dt, SUM("Сумма оплаты") FROM enriched_clients WHERE )SQL";
    if (mega) return head + ostrel::mega_clients_where(kYear, {}, {}, {}, {}, {}) + tail;
    return head + ostrel::sql_in("Организация", {}) + " AND " + ostrel::sql_in("Направление деятельности", {}) + tail;
}

std::size_t read_floor(const ostrel::DuckConnection& conn, const std::string& sql) {
    std::size_t rows = 0;
    ostrel::DuckResult r = conn.query(sql);
    while (r.next()) {
        benchmark::DoNotOptimize(r.text(0));
        benchmark::DoNotOptimize(r.text(1));
        benchmark::DoNotOptimize(r.text(2));
        benchmark::DoNotOptimize(r.text(3));
        benchmark::DoNotOptimize(r.f64(4));
        ++rows;
    }
    return rows;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PaymentsWindow(benchmark::State& state, bool mega) {
    const int32_t days = static_cast<int32_t>(state.range(0));
    const ostrel::LocalDuckDB db(bench_db());
    const ostrel::DuckConnection conn = db.connect();
    const std::string sql = window_sql(mega, days);
    const std::optional<std::string> today = kToday;
    double floor_ms = 0.0, report_ms = 0.0;
    std::size_t raw_rows = 0, pivot_rows = 0, dates = 0;
    long faults = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        raw_rows = read_floor(conn, sql);
        floor_ms += ms_since(t0);

        const long faults_before = minor_faults();
        t0 = std::chrono::steady_clock::now();
        const ostrel::SalesAdvPayments result = mega ? db.sales_mega_payments(days, today, kYear, {}, {}, {}, {}, {})
                                                     : db.sales_adv_payments(days, today, {}, {});
        const double ms = ms_since(t0);
        faults += minor_faults() - faults_before;
        report_ms += ms;
        state.SetIterationTime(ms / 1000.0);
        pivot_rows = result.rows.size();
        dates = result.dates.size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_ms / n;
    state.counters["ratio"] = report_ms / floor_ms;
    state.counters["faults"] = static_cast<double>(faults) / n;
    state.counters["raw_rows"] = static_cast<double>(raw_rows);
    state.counters["rows"] = static_cast<double>(pivot_rows);
    state.counters["dates"] = static_cast<double>(dates);
}
BENCHMARK_CAPTURE(BM_PaymentsWindow, adv, false)->Arg(366)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaymentsWindow, mega, true)->Arg(366)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pivot alone, from the window's rows already read; the answer is freed outside the timing.
void BM_PaymentsPivotOnly(benchmark::State& state) {
    const ostrel::LocalDuckDB db(bench_db());
    std::vector<ostrel::second::RawPayment> raw;
    {
        const ostrel::DuckConnection conn = db.connect();
        ostrel::DuckResult r = conn.query(window_sql(false, static_cast<int32_t>(state.range(0))));
        while (r.next()) raw.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.f64(4)});
    }
    for (auto _ : state) {
        auto result = std::make_unique<ostrel::SalesAdvPayments>(ostrel::second::payments_pivot_from_raw(raw));
        benchmark::DoNotOptimize(result.get());
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }
    state.counters["raw_rows"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_PaymentsPivotOnly)->Arg(366)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
