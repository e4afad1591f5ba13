// Speed of the record reader on the two largest answers beside simdjson's DOM parse of the same
// text, run in turns so that both see the same load, with the medians and their ratio printed.
// simdjson is the baseline only; the product never uses it.
//
// Beside them, the floor of any reader that returns these records: a copy of the same records
// (every list and text allocated and filled), timed in the same rounds. When the floor alone is
// above twice simdjson's parse, no reader producing these records can come within that.
//
//   build/bench/ostrel_reader_bench [ROUNDS]
//   OSTREL_BENCH_DB=demo_1m.duckdb   an existing demo database (else one is generated with
//                                    OSTREL_BENCH_ROWS rows, 200 000 by default)
//   OSTREL_BENCH_ONLY_READER=1       leaves simdjson and the copy out (for a profile of the reader)
//   OSTREL_BENCH_ANSWER=debt         only this answer (payments or debt)
//
// The answers are the 366-day payments and the debt as of the data's last day, written by the
// project's own writer. Each round also checks that the records read equal the records written.
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "bench_db.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "median.hpp"

namespace {

using ostrel::bench::median;

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall time and this thread's CPU time: on a loaded machine the second shows the work alone.
struct Took {
    double wall, cpu;
};

Took ms_of(const std::function<void()>& fn) {
    const double cpu = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    fn();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            cpu_ms() - cpu};
}

struct Series {
    std::vector<double> wall, cpu;
    void add(Took t) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
};

template <class T>
void compare(const char* name, const T& record, int rounds) {
    const std::string text = ostrel::to_json(record);
    const simdjson::padded_string padded(text);
    simdjson::dom::parser reused;
    Series ours, copied, simd_reused, simd_fresh;
    bool equal = true;
    // For profiling the reader alone.
    const bool only_ours = std::getenv("OSTREL_BENCH_ONLY_READER") != nullptr;
    for (int i = 0; i < rounds; ++i) {
        // The comparison and the release of the records come after the time is taken.
        std::unique_ptr<T> read;
        ours.add(ms_of([&] { read = std::make_unique<T>(ostrel::from_json<T>(text)); }));
        equal = equal && *read == record;
        read.reset();
        if (only_ours) continue;
        copied.add(ms_of([&] { read = std::make_unique<T>(record); }));
        read.reset();
        simd_reused.add(ms_of([&] {
            if (reused.parse(padded).error()) std::abort();
        }));
        simd_fresh.add(ms_of([&] {
            simdjson::dom::parser parser;
            if (parser.parse(padded).error()) std::abort();
        }));
    }
    std::printf("%s, %.1f MB, records %s\n", name, static_cast<double>(text.size()) / 1e6,
                equal ? "equal" : "DIFFER");
    const auto line = [](const char* what, const Series& s, const Series& base) {
        std::printf("  %-28s wall %7.1f ms  cpu %7.1f ms", what, median(s.wall), median(s.cpu));
        if (&s != &base) {
            std::printf("   ours / this: wall %.2f  cpu %.2f", median(base.wall) / median(s.wall),
                        median(base.cpu) / median(s.cpu));
        }
        std::printf("\n");
    };
    line("from_json", ours, ours);
    line("simdjson DOM, parser reused", simd_reused, ours);
    line("simdjson DOM, fresh parser", simd_fresh, ours);
    line("floor: copy of the records", copied, ours);
    if (!only_ours) {
        const double goal = 2 * median(simd_reused.wall), floor = median(copied.wall);
        std::printf("  goal (2x simdjson reused) %.1f ms; the floor alone is %.2fx simdjson, %s the goal; "
                    "from_json is %.2fx the floor\n",
                    goal, floor / median(simd_reused.wall), floor > goal ? "ABOVE" : "within",
                    median(ours.wall) / floor);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const std::string path = ostrel::bench::bench_database();
    ostrel::LocalDuckDB db(path);
    // The data's last day: a 366-day window and the debt as of then cover the whole demo.
    const char* only = std::getenv("OSTREL_BENCH_ANSWER");
    const auto wanted = [&](std::string_view name) { return !only || name == only; };
    std::printf("medians of %d rounds, in turns\n", rounds);
    if (wanted("payments")) compare("payments", db.sales_adv_payments(366, std::string("2026-12-31"), {}, {}), rounds);
    if (wanted("debt")) compare("debt", db.sales_adv_debt("2026-12-31", {}, {}), rounds);
    return 0;
}
