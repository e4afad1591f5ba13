// The payment, plan-fact, receivables and SK reports run without error on a generated demo
// database. Needs the generator library linked in (ostrel_demo_db_lib); skipped without it.
#include <gtest/gtest.h>

#include <string>

#include "cannot_run_here.hpp"
#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

#if __has_include("demo_db.hpp")
#include "demo_db.hpp"
// Set only if the header was found, so the test below compiles with or without the generator.
#define OSTREL_HAVE_DEMO_DB 1
#endif

using namespace ostrel;

TEST(SecondReportsDemo, EveryOperationRunsOnTheDemoDatabase) {
#ifndef OSTREL_HAVE_DEMO_DB
    OSTREL_CANNOT_RUN_HERE() << "demo database generator not linked";
#else
    ostrel::testing::TempDir dir;
    const std::string path = dir.file("demo.duckdb");
    // The default seed is passed explicitly, so the generator is given the same arguments on each
    // run.
    demo::write_demo_database(path, 2000, demo::kDefaultSeed);
    const LocalDuckDB db(path);
    // Generic over the callable, because each report returns a type of its own and to_json picks
    // the matching overload. An Error becomes a failure that names the operation, and the
    // remaining operations still run.
    auto run = [](const char* what, auto&& fn) {
        try {
            const std::string json = to_json(fn());
            EXPECT_FALSE(json.empty()) << what;
        } catch (const Error& e) {
            ADD_FAILURE() << what << ": " << e.text();
        }
    };
    // The SK reports accept these years but refuse 2024 and 2027, so a wider range would fail on
    // its arguments.
    for (int32_t year : {2025, 2026}) {
        // The longest window the argument check accepts, ending on the last day of the year.
        run("sales_adv_payments", [&] { return db.sales_adv_payments(366, std::to_string(year) + "-12-31", {}, {}); });
        run("sales_mega_payments",
            [&] { return db.sales_mega_payments(30, std::nullopt, year, {}, {}, {}, {}, {}); });
        run("sales_mega_payment_plan", [&] { return db.sales_mega_payment_plan(year, {}, {}, {}, {}, {}); });
        run("sales_eqt_payment_plan", [&] { return db.sales_eqt_payment_plan({}, {}, year, {}, {}, {}); });
        run("sales_mega_debt",
            [&] { return db.sales_mega_debt(std::to_string(year) + "-12-31", year, {}, {}, {}, {}, {}); });
        run("sk12_quarters", [&] { return db.sk12_quarters(year, {}, {}); });
        run("sk3_tab2", [&] { return db.sk3_tab2(year, {}, {}, {}); });
    }
    // No day is given here, so the result can change with the day of the run; only success and
    // some output are expected.
    run("sales_adv_payments today", [&] { return db.sales_adv_payments(7, std::nullopt, {}, {}); });
    run("sales_adv_payment_plan", [&] { return db.sales_adv_payment_plan({}, {}); });
    run("sales_adv_debt", [&] { return db.sales_adv_debt("2026-12-31", {}, {}); });
    run("sales_eqt_debt", [&] { return db.sales_eqt_debt("2026-12-31", {}, {}); });
    run("payments_plan_fact", [&] { return db.payments_plan_fact({2025, 2026}, {}, {}); });
    run("payments_plan_fact all years", [&] { return db.payments_plan_fact({}, {}, {}); });
#endif
}
