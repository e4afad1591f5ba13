// The payment windows against their floor: each iteration runs the window statement plainly
// (DuckDB's C API on a connection opened once: the statement run and every chunk of its result
// fetched, no value read out of it) and then the whole report (its own connection, the statement,
// the rows read and the pivot; no JSON writing). The iteration time is the report's; `floor_ms`
// and `ratio` stand beside it. Windows longer than 7 days also time the 7-day report in the same
// iteration: `week_ms` and `week_ratio` (the report over the 7-day one). `fresh_ms` is the plain
// statement on a database opened for it and closed after, as each report opens its own, and
// `fresh_ratio` the report over it: what our reading and pivot add. BM_PaymentsPivotOnly
// times the pivot alone, from rows already read.
//
//   build/bench/ostrel_pivot_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
//
// OSTREL_BENCH_DB names an existing demo database; without it one of OSTREL_BENCH_ROWS order rows
// (1 000 000 unless set) is generated in a temporary folder first.
//
// `faults` counts the report's minor page faults per iteration, `floor_faults` the statement's. Where the kernel takes long over
// a fault (about 10 µs under some virtual machines, against well under 1 µs on bare hardware),
// memory that an answer touches once costs more than the work done on it.
#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "../ostrel_api_types/src/local_second_common.hpp"
#include "bench_db.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace {

constexpr const char* kToday = "2026-12-31";  // the demo data's last day
constexpr int32_t kYear = 2026;

const std::string& bench_db() { return ostrel::bench::bench_database(1000000); }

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

// The floor: the database opened once, the statement sent on its connection and every chunk of
// the result fetched, without reading a value out of them.
class PlainStatement {
public:
    explicit PlainStatement(const std::string& path) {
        duckdb_config config = nullptr;
        duckdb_create_config(&config);
        duckdb_set_config(config, "access_mode", "READ_ONLY");
        char* err = nullptr;
        const bool opened = duckdb_open_ext(path.c_str(), &db_, config, &err) == DuckDBSuccess;
        duckdb_destroy_config(&config);
        if (!opened) {
            const std::string message = err ? err : "cannot open " + path;
            duckdb_free(err);
            throw std::runtime_error(message);
        }
        if (duckdb_connect(db_, &conn_) == DuckDBError) throw std::runtime_error("cannot connect");
    }
    ~PlainStatement() {
        duckdb_disconnect(&conn_);
        duckdb_close(&db_);
    }
    PlainStatement(const PlainStatement&) = delete;
    PlainStatement& operator=(const PlainStatement&) = delete;

    // The number of result rows.
    std::size_t run(const std::string& sql) const {
        duckdb_result result;
        if (duckdb_query(conn_, sql.c_str(), &result) == DuckDBError) {
            const std::string message = duckdb_result_error(&result);
            duckdb_destroy_result(&result);
            throw std::runtime_error(message);
        }
        std::size_t rows = 0;
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
            rows += duckdb_data_chunk_get_size(chunk);
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&result);
        return rows;
    }

private:
    duckdb_database db_ = nullptr;
    duckdb_connection conn_ = nullptr;
};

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
    const PlainStatement plain(bench_db());
    const std::string sql = window_sql(mega, days);
    const std::optional<std::string> today = kToday;
    auto report = [&](int32_t window) {
        return mega ? db.sales_mega_payments(window, today, kYear, {}, {}, {}, {}, {})
                    : db.sales_adv_payments(window, today, {}, {});
    };
    double floor_ms = 0.0, fresh_ms = 0.0, report_ms = 0.0, week_ms = 0.0;
    std::size_t raw_rows = 0, pivot_rows = 0, dates = 0;
    long faults = 0, floor_faults = 0;
    for (auto _ : state) {
        const long floor_before = minor_faults();
        auto t0 = std::chrono::steady_clock::now();
        raw_rows = plain.run(sql);
        floor_ms += ms_since(t0);
        floor_faults += minor_faults() - floor_before;

        // The same statement on a database opened for it and closed after, as every report must.
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PlainStatement(bench_db()).run(sql));
        fresh_ms += ms_since(t0);

        const long faults_before = minor_faults();
        t0 = std::chrono::steady_clock::now();
        {
            const ostrel::SalesAdvPayments result = report(days);
            const double ms = ms_since(t0);
            faults += minor_faults() - faults_before;
            report_ms += ms;
            state.SetIterationTime(ms / 1000.0);
            pivot_rows = result.rows.size();
            dates = result.dates.size();
        }

        if (days > 7) {
            t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(report(7).rows.size());
            week_ms += ms_since(t0);
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_ms / n;
    state.counters["ratio"] = report_ms / floor_ms;
    state.counters["fresh_ms"] = fresh_ms / n;
    state.counters["fresh_ratio"] = report_ms / fresh_ms;
    if (days > 7) {
        state.counters["week_ms"] = week_ms / n;
        state.counters["week_ratio"] = report_ms / week_ms;
    }
    state.counters["faults"] = static_cast<double>(faults) / n;
    state.counters["floor_faults"] = static_cast<double>(floor_faults) / n;
    state.counters["raw_rows"] = static_cast<double>(raw_rows);
    state.counters["rows"] = static_cast<double>(pivot_rows);
    state.counters["dates"] = static_cast<double>(dates);
}
BENCHMARK_CAPTURE(BM_PaymentsWindow, adv, false)->Arg(366)->Arg(30)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaymentsWindow, mega, true)->Arg(366)->Arg(30)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pivot alone, from the window's rows already read; the answer is freed outside the timing.
void BM_PaymentsPivotOnly(benchmark::State& state) {
    const ostrel::LocalDuckDB db(bench_db());
    std::vector<ostrel::second::RawPayment> raw;
    {
        const ostrel::DuckConnection conn = db.connect();
        ostrel::DuckResult r = conn.query(window_sql(false, static_cast<int32_t>(state.range(0))));
        while (r.next()) raw.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.f64(4)});
    }
    long faults = 0;
    for (auto _ : state) {
        const long faults_before = minor_faults();
        auto result = std::make_unique<ostrel::SalesAdvPayments>(ostrel::second::payments_pivot_from_raw(raw));
        benchmark::DoNotOptimize(result.get());
        state.PauseTiming();
        faults += minor_faults() - faults_before;
        result.reset();
        state.ResumeTiming();
    }
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["raw_rows"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_PaymentsPivotOnly)->Arg(366)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
