// The report-service client against a report server that runs the local engine: every
// operation must come back exactly as the engine answers it directly.
#include <gtest/gtest.h>

#include <functional>

#include "api_source.hpp"
#include "fixture_db.hpp"
#include "http_test_server.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "test_pki.hpp"

#if __has_include("demo_db.hpp")
#include "demo_db.hpp"
// Set when the demo database generator can be included. Without it the engine comparison at the
// end of the file is compiled out, while the helpers before it still compile.
#define OSTREL_HAVE_DEMO_DB 1
#endif

namespace ostrel {
namespace {

// One report call, run unchanged against the engine and the client because both are reached as a
// DataSource. The path takes no part in making the call: it labels failures and goes into the
// error text expected for a refusal.
struct Op {
    std::string path;
    std::function<std::string(const DataSource&)> run;
};

template <class T>
std::string json_of(const T& value) {
    // The overload follows the report's result type, so reports of different types all end up as
    // text that can be compared.
    return to_json(value);
}

// "ok " and the answer as compact JSON, or "error " and the error text.
std::string outcome(const Op& op, const DataSource& source) {
    // Error is the one exception type turned into text. Anything else leaves the function and
    // fails the test instead of being compared.
    try {
        return "ok " + op.run(source);
    } catch (const Error& e) {
        return "error " + e.text();
    }
}

// The lambdas outlive this call, so those that use orgs, directions or none capture them by value;
// references would dangle once the vector is returned.
std::vector<Op> operations(const StrList& orgs, const StrList& directions) {
    const StrList none;
    // A path must be spelled as the client requests it, percent-encoding included, because a
    // refusal is expected to quote it. The long enriched_clients path, for example, ends in the
    // UTF-8 bytes of "Организация", the column its lambda passes in plain text.
    return {
        {"/api/v1/pages/dash/top_clients", [](const DataSource& s) { return json_of(s.top_clients(2025, 5)); }},
        {"/api/v1/pages/dash/debt", [](const DataSource& s) { return json_of(s.debt("2025-06-30", 1000.0)); }},
        {"/api/v1/pages/dash/yoy", [](const DataSource& s) { return json_of(s.yoy(2025, 2024)); }},
        {"/api/v1/pages/sales/mega", [](const DataSource& s) { return json_of(s.sales_mega(2025, std::nullopt)); }},
        {"/api/v1/pages/sales/equipment", [](const DataSource& s) { return json_of(s.sales_equipment(2025)); }},
        {"/api/v1/pages/sales/sk123", [](const DataSource& s) { return json_of(s.sk123(2025, 1)); }},
        {"/api/v1/pages/sales/payments", [](const DataSource& s) { return json_of(s.payments(2025)); }},
        {"/api/v1/pages/sales/by_month",
         [](const DataSource& s) { return json_of(s.sales_by_month(2025, std::nullopt)); }},
        {"/api/v1/pages/adv/total",
         [=](const DataSource& s) {
             return json_of(s.sales_adv_total(2025, "GROSS", orgs, directions, none, none, none));
         }},
        {"/api/v1/pages/mega/total",
         [=](const DataSource& s) { return json_of(s.sales_mega_total(2025, "NET", none, none, none, none, none)); }},
        {"/api/v1/pages/adv/payments",
         [=](const DataSource& s) { return json_of(s.sales_adv_payments(30, "2025-06-01", orgs, none)); }},
        {"/api/v1/pages/adv/payment_plan",
         [=](const DataSource& s) { return json_of(s.sales_adv_payment_plan(none, directions)); }},
        {"/api/v1/pages/adv/debt",
         [=](const DataSource& s) { return json_of(s.sales_adv_debt("2025-06-30", orgs, directions)); }},
        {"/api/v1/pages/mega/payments",
         [=](const DataSource& s) {
             return json_of(s.sales_mega_payments(60, "2025-06-01", 2025, none, none, none, none, none));
         }},
        {"/api/v1/pages/mega/payment_plan",
         [=](const DataSource& s) {
             return json_of(s.sales_mega_payment_plan(2025, none, none, none, none, none));
         }},
        {"/api/v1/pages/mega/debt",
         [=](const DataSource& s) {
             return json_of(s.sales_mega_debt("2025-06-30", 2025, none, none, none, none, none));
         }},
        {"/api/v1/pages/eqt/total",
         [=](const DataSource& s) { return json_of(s.sales_eqt_total(2025, "GROSS", none, none, none)); }},
        {"/api/v1/pages/eqt/payment_plan",
         [=](const DataSource& s) { return json_of(s.sales_eqt_payment_plan(none, none, 2024, none, none, none)); }},
        {"/api/v1/pages/eqt/debt",
         [=](const DataSource& s) { return json_of(s.sales_eqt_debt("2025-06-30", none, none)); }},
        {"/api/v1/pages/sk/sk12_quarters",
         [=](const DataSource& s) { return json_of(s.sk12_quarters(2025, orgs, none)); }},
        {"/api/v1/pages/sk/sk3_tab2",
         [=](const DataSource& s) { return json_of(s.sk3_tab2(2025, none, none, none)); }},
        {"/api/v1/pages/income/payments_plan_fact",
         [=](const DataSource& s) { return json_of(s.payments_plan_fact({2024, 2025}, none, directions)); }},
        {"/api/v1/pages/adv/meeting",
         [](const DataSource& s) { return json_of(s.sales_adv_meeting("2025-06-30", 2025, 2)); }},
        {"/api/v1/pages/adv/cumulative", [](const DataSource& s) { return json_of(s.sales_adv_cumulative(2025)); }},
        {"/api/v1/domains/enriched_clients/%D0%9E%D1%80%D0%B3%D0%B0%D0%BD%D0%B8%D0%B7%D0%B0%D1%86%D0%B8%D1%8F",
         [](const DataSource& s) {
             return json_of(s.filter_domain("enriched_clients", "Организация", {DomainCondEq{"год", 2025}}));
         }},
        // Refusals of the engine travel back as the server's error answers.
        {"/api/v1/pages/dash/top_clients", [](const DataSource& s) { return json_of(s.top_clients(1999, 5)); }},
        {"/api/v1/pages/adv/total",
         [=](const DataSource& s) { return json_of(s.sales_adv_total(2025, "bogus", none, none, none, none, none)); }},
        {"/api/v1/domains/no_such_table/x",
         [](const DataSource& s) { return json_of(s.filter_domain("no_such_table", "x", {})); }},
    };
}

// Runs each operation on the engine first and lets that outcome decide what the client must give:
// the same text for an answer, or the engine's refusal inside the client's wording for a 400
// reply.
void compare_all(const LocalDuckDB& engine, const ApiClient& api, const std::vector<Op>& ops) {
    int answered = 0;
    for (const Op& op : ops) {
        SCOPED_TRACE(op.path);
        const std::string local = outcome(op, engine);
        const std::string remote = outcome(op, api);
        if (local.starts_with("ok ")) {
            ++answered;
            EXPECT_EQ(remote, local);
        } else {
            // Position 6 skips the prefix "error "; the limit of 160 bytes shortens the log line
            // and has no effect on the comparison below.
            std::printf("[ engine  ] refused %s: %s\n", op.path.c_str(), local.substr(6, 160).c_str());
            // If the engine's outcome is "error T", substr(6) leaves T, and the client must report
            // "error API 400 Bad Request ", the path, ": " and then the whole of T.
            EXPECT_EQ(remote, "error API 400 Bad Request " + op.path + ": " + local.substr(6));
        }
    }
    // The count is printed, not asserted, so a run in which the engine refuses more calls than
    // usual shows here and not as a failure.
    std::printf("[ engine  ] %d of %zu calls answered by the engine, the rest refused\n", answered, ops.size());
}

#ifdef OSTREL_HAVE_DEMO_DB
// Declaration order matters: destruction runs backwards, so the client goes before the server, and
// the server and engine before the directory that holds the database file.
TEST(ApiEngineTest, EveryOperationAnswersAsTheEngineDoes) {
    testing::ScopedEnv env;
    testing::clear_proxy_env(env);
    testing::TempDir dir;
    const std::string path = dir.file("demo.duckdb");
    demo::write_demo_database(path, 400, 7);
    // The server's handler and the direct calls share this one engine, so a difference between the
    // two outcomes cannot come from different data.
    const auto engine = std::make_shared<const LocalDuckDB>(path);
    testing::HttpTestServer server(testing::report_server_handler(engine));
    const ApiClient api(server.base_url(), std::nullopt);

    // Filter values that exist in the data, so that filtered reports are not empty.
    StrList orgs, directions;
    // If the first lookup is refused, both lists stay empty and the second round repeats the
    // first; if the second is refused, orgs keeps its value and directions stays empty.
    try {
        const auto all_orgs = engine->filter_domain("enriched_clients", "Организация", {});
        if (!all_orgs.empty()) orgs = {all_orgs.front()};
        const auto all_directions = engine->filter_domain("enriched_clients", "Направление деятельности", {});
        if (!all_directions.empty()) directions = {all_directions.back()};
    } catch (const Error&) {
    }
    // The same operations run with empty lists and then with real values, so list arguments cross
    // the connection in both forms.
    compare_all(*engine, api, operations({}, {}));
    compare_all(*engine, api, operations(orgs, directions));

    // Name and source type are the two fields the client replaces with its own; the rest of the
    // engine's metadata must arrive unchanged.
    DataSourceMetadata expected = engine->metadata();
    expected.name = "API (" + server.base_url() + ")";
    expected.source_type = "api";
    EXPECT_EQ(to_json(api.metadata()), to_json(expected));
}
#endif

}  // namespace
}  // namespace ostrel
