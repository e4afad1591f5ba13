// The report-server client on the two largest answers beside the server's own time for them:
// a loopback test server on the local engine answers; its own time is the query plus the
// writing of the answer, taken inside its handler. The client's time runs from the call to the
// records returned. Rounds alternate the two answers; medians and ratios are printed, and the
// records the client returns are checked against the server's answer. Beside them, the record
// reader's own time on the same text, for what the client adds besides reading.
//
//   build/bench/ostrel_client_bench [ROUNDS]
//   OSTREL_BENCH_DB=demo_1m.duckdb   an existing demo database (else one is generated with
//                                    OSTREL_BENCH_ROWS rows, 200 000 by default)
//   OSTREL_BENCH_ANSWER=payments     only this answer (payments or debt)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "api_source.hpp"
#include "bench_db.hpp"
#include "http_test_server.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "median.hpp"

namespace {

using ostrel::bench::median;

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Took {
    double client, reading;
    bool same;
};

struct Series {
    const char* name;
    // Runs the call; returns its time, the reader's time on the text the server sent and
    // whether the records equal it.
    std::function<Took()> call;
    std::vector<double> client, server, ratio, reading;
};

// The client's time ends as the call returns; the comparison with the text the server sent
// comes after (the engine's threads may order ties and sum doubles differently per query).
template <class Call>
std::function<Took()> timed(Call call, const std::string& sent, std::mutex& mutex) {
    return [call, &sent, &mutex] {
        const auto start = Clock::now();
        auto got = call();
        const double took = ms(Clock::now() - start);
        std::lock_guard lock(mutex);
        const bool same = ostrel::to_json(got) == sent;
        {
            // Released first, as the client's records were before its call.
            const auto released = std::move(got);
        }
        const auto read_start = Clock::now();
        const auto again = ostrel::from_json<decltype(got)>(sent);
        return Took{took, ms(Clock::now() - read_start), same};
    };
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string path = ostrel::bench::bench_database();
    auto engine = std::make_shared<const ostrel::LocalDuckDB>(path);
    const auto inner = ostrel::testing::report_server_handler(engine);
    std::atomic<Clock::rep> handler_ns{0};
    std::string last_body;
    std::mutex body_mutex;
    ostrel::testing::HttpTestServer server([&](const ostrel::testing::RecordedRequest& req) {
        const auto start = Clock::now();
        auto res = inner(req);
        handler_ns = (Clock::now() - start).count();
        // Kept for the comparison; the copy is outside the server's time.
        std::lock_guard lock(body_mutex);
        last_body = res.body;
        return res;
    });
    ostrel::ApiClient api(server.base_url(), std::nullopt);

    const std::string today = "2026-12-31";
    Series series[] = {
        {"payments", timed([&] { return api.sales_adv_payments(366, today, {}, {}); }, last_body, body_mutex), {}, {}, {}, {}},
        {"debt", timed([&] { return api.sales_adv_debt(today, {}, {}); }, last_body, body_mutex), {}, {}, {}, {}},
    };
    const char* only = std::getenv("OSTREL_BENCH_ANSWER");
    const auto wanted = [&](const Series& s) { return !only || std::string(s.name) == only; };
    bool equal = true;
    for (int i = 0; i < rounds; ++i) {
        for (Series& s : series) {
            if (!wanted(s)) continue;
            const Took took = s.call();
            equal = equal && took.same;
            s.client.push_back(took.client);
            s.reading.push_back(took.reading);
            s.server.push_back(ms(Clock::duration(handler_ns.load())));
            s.ratio.push_back(s.client.back() / s.server.back());
        }
    }
    std::printf("medians of %d rounds, in turns\n", rounds);
    for (const Series& s : series) {
        if (!wanted(s)) continue;
        std::printf("%-9s client %7.1f ms  server's own %7.1f ms  ratio %.2f  (reading the text alone %.1f ms)\n",
                    s.name, median(s.client), median(s.server), median(s.ratio), median(s.reading));
    }
    std::printf("records %s\n", equal ? "equal to the server's" : "DIFFER from the server's");
    return equal ? 0 : 1;
}
