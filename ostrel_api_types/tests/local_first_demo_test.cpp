// The dashboard, domain, totals and meeting reports over a generated demo database: every one
// must run through without an error. Needs ostrel_demo_db_lib linked to this test.
#include <gtest/gtest.h>

#include "cannot_run_here.hpp"

#if __has_include("demo_db.hpp")
#include "demo_db.hpp"
#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;

// One generated database serves the whole table of calls. The test looks for reports that throw on
// realistic data, not for particular figures, so apart from the three checks at the end the
// results are dropped.
TEST(FirstReportsOnDemo, EveryOperationRuns) {
    ostrel::testing::TempDir dir;
    const std::string path = dir.file("demo.duckdb");
    demo::write_demo_database(path, demo::kDefaultRows, demo::kDefaultSeed);
    const LocalDuckDB db(path);
    const StrList none;
    // The reports return different types, so each lambda reduces its result to a size and all of
    // them fit one signature. The name beside it is what identifies the report in a failure.
    const std::pair<const char*, std::function<std::size_t()>> calls[] = {
        {"top_clients", [&] { return db.top_clients(2025, 20).size(); }},
        {"debt", [&] { return db.debt("2026-06-30", 0.0).size(); }},
        {"yoy", [&] { return db.yoy(2025, 2024).size(); }},
        {"sales_mega", [&] { return db.sales_mega(2025, std::nullopt).size(); }},
        {"sales_mega agency", [&] { return db.sales_mega(2025, std::string("Прямая продажа")).size(); }},
        {"sales_equipment", [&] { return db.sales_equipment(2025).size(); }},
        {"sk123", [&] { return db.sk123(2025, 1).size(); }},
        {"payments", [&] { return db.payments(2025).size(); }},
        {"sales_by_month", [&] { return db.sales_by_month(2025, std::nullopt).size(); }},
        {"sales_adv_total",
         [&] { return db.sales_adv_total(2025, "GROSS", none, none, none, none, none).months.size(); }},
        {"sales_adv_total NET",
         [&] { return db.sales_adv_total(2026, "NET", none, {"BTL"}, none, none, none).manager_quarters.rows.size(); }},
        {"sales_mega_total",
         [&] { return db.sales_mega_total(2025, "GROSS", none, none, none, none, none).yoy_months.size(); }},
        {"sales_eqt_total", [&] { return db.sales_eqt_total(2025, "NET", none, none, none).equipment_rows.size(); }},
        {"sales_adv_meeting", [&] { return db.sales_adv_meeting("2025-11-15", 2025, 4).size(); }},
        {"sales_adv_cumulative", [&] { return db.sales_adv_cumulative(2025).curr.size(); }},
        {"filter_domain", [&] { return db.filter_domain("enriched_clients", "Менеджер", {}).size(); }},
        {"filter_domain conds",
         [&] {
             // Passes an equality on a number and a membership test on text together, so both
             // kinds of condition reach the database in one query.
             return db.filter_domain("enriched_clients", "Вид медиа",
                                     {DomainCondEq{"год", 2025}, DomainCondIn{"Направление деятельности", {"BTL"}}})
                 .size();
         }},
        {"metadata", [&] { return db.metadata().row_counts.size(); }},
    };
    // Each call has its own try block and ADD_FAILURE does not end the test, so one run names all
    // the reports that throw an Error instead of stopping at the first.
    for (const auto& [name, call] : calls) {
        try {
            call();
        } catch (const Error& e) {
            ADD_FAILURE() << name << ": " << e.text();
        }
    }
    // The generated database has data where the dashboard looks first.
    EXPECT_GT(db.top_clients(2025, 20).size(), 0u);
    // The meeting report lists its four teams even when they have no rows, so this 4 checks the
    // shape of the answer and not that the quarter has data.
    EXPECT_EQ(db.sales_adv_meeting("2025-11-15", 2025, 4).size(), 4u);
    for (const auto& [table, count] : db.metadata().row_counts) EXPECT_GE(count, 0) << table;
}
#else
// Carries the same suite and test name as the full version, so a filter by name finds it in both
// kinds of build. The choice is made when compiling, by whether demo_db.hpp can be included.
TEST(FirstReportsOnDemo, EveryOperationRuns) {
    OSTREL_CANNOT_RUN_HERE() << "ostrel_demo_db_lib is not linked to this test";
}
#endif
