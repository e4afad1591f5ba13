/*
 * Compares the JSON of payments_plan_fact with exact expected text on small hand-made databases.
 * Each test creates a file in a temporary folder, loads the schema followed by its own rows, puts
 * a LocalDuckDB on that path and calls the report with lists of years, organisations and
 * directions, where an empty list adds no filter. In the result a row is a planned month and a
 * cell is the month in which the money came, so one planned month can spread over several cells.
 * The first test fixes the sums, the second fixes which managers' rows count at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture_db.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::schema_sql;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {

// January: paid partly in January, partly in March, partly not at all. February: nothing paid,
// so it has no row. March: a set-off without a payment month (never counted), a set-off paid
// in April, a payment made before the planned month and an unpaid part. M2 works for no fixed
// organisation, so none of his rows count.
constexpr const char* kCohortRows = R"SQL(
INSERT INTO income_trecker_cohort ("год", "ДатаОплаты (РО)", "Организация", "Направление деятельности", "Менеджер",
  "Взаимозачет", payment_month_plan, payment_month, "Стоимость GROSS (факт)") VALUES
  (2025, '2025-01-15', 'ВЕРНАЛ ООО', 'BTL', 'M1', NULL, '2025-01', '2025-01', 100),
  (2025, '2025-01-20', 'ВЕРНАЛ ООО', 'BTL', 'M1', NULL, '2025-01', '2025-03', 50),
  (2025, '2025-01-25', 'ВЕРНАЛ ООО', 'BTL', 'M1', NULL, '2025-01', NULL, 30),
  (2025, '2025-02-10', 'ВЕРНАЛ ООО', 'BTL', 'M1', NULL, '2025-02', NULL, 200),
  (2025, '2025-03-05', 'ДЕЛЬВИНАР ООО', 'BTL', 'M1', 'Да', '2025-03', NULL, 500),
  (2025, '2025-03-06', 'ДЕЛЬВИНАР ООО', 'BTL', 'M1', 'Да', '2025-03', '2025-04', 40),
  (2025, '2025-03-07', 'ДЕЛЬВИНАР ООО', 'BTL', 'M1', 'Нет', '2025-03', '2025-02', 10),
  (2025, '2025-03-08', 'ДЕЛЬВИНАР ООО', 'BTL', 'M1', NULL, '2025-03', NULL, 60),
  (2025, '2025-01-10', 'Other ООО', 'BTL', 'M2', NULL, '2025-01', '2025-01', 1000),
  (2025, '2024-12-30', 'ВЕРНАЛ ООО', 'BTL', 'M1', NULL, '2024-12', '2025-01', 70);
)SQL";

}  // namespace

// The rows are shared by all calls below, so a changed amount in kCohortRows moves several
// expected texts at once.
TEST(PlanFact, CohortRowsRunningDebtAndTotal) {
    TempDir dir;
    const std::string path = dir.file("cohort.duckdb");
    write_db(path, std::string(schema_sql()) + kCohortRows);
    LocalDuckDB db(path);

    // January plans 100 + 50 + 30 = 180 and receives 150, so debt is 30. Only 100 of it came by
    // the end of January, so fact_eom is 100 and debt_eom is 80. March plans 40 + 10 + 60 = 110,
    // and its fact_eom of 10 is the early February payment. debt_cum runs on from January: 30 + 60
    // = 90. February's unpaid 200 is missing from the total as well: plan_sum is 180 + 110 = 290.
    // The December row has 2025 in its "год" column and is still left out, so the filter does not
    // go by that column.
    EXPECT_EQ(to_json(db.payments_plan_fact({2025}, {}, {})),
              R"({"fact_months":["2025-01","2025-02","2025-03","2025-04"],"rows":[)"
              R"({"plan_month":"2025-01","cells":[100.0,0.0,50.0,0.0],"fact_sum":150.0,"plan_sum":180.0,)"
              R"("debt":30.0,"debt_cum":30.0,"fact_eom":100.0,"debt_eom":80.0},)"
              R"({"plan_month":"2025-03","cells":[0.0,10.0,0.0,40.0],"fact_sum":50.0,"plan_sum":110.0,)"
              R"("debt":60.0,"debt_cum":90.0,"fact_eom":10.0,"debt_eom":100.0}],)"
              R"("total":{"plan_month":"Total","cells":[100.0,10.0,50.0,40.0],"fact_sum":200.0,"plan_sum":290.0,)"
              R"("debt":90.0,"debt_cum":90.0,"fact_eom":110.0,"debt_eom":180.0}})");

    // No years: the planned date of 2024 counts too, and comes first.
    EXPECT_EQ(to_json(db.payments_plan_fact({}, {}, {})),
              R"({"fact_months":["2025-01","2025-02","2025-03","2025-04"],"rows":[)"
              R"({"plan_month":"2024-12","cells":[70.0,0.0,0.0,0.0],"fact_sum":70.0,"plan_sum":70.0,)"
              R"("debt":0.0,"debt_cum":0.0,"fact_eom":0.0,"debt_eom":70.0},)"
              R"({"plan_month":"2025-01","cells":[100.0,0.0,50.0,0.0],"fact_sum":150.0,"plan_sum":180.0,)"
              R"("debt":30.0,"debt_cum":30.0,"fact_eom":100.0,"debt_eom":80.0},)"
              R"({"plan_month":"2025-03","cells":[0.0,10.0,0.0,40.0],"fact_sum":50.0,"plan_sum":110.0,)"
              R"("debt":60.0,"debt_cum":90.0,"fact_eom":10.0,"debt_eom":100.0}],)"
              R"("total":{"plan_month":"Total","cells":[170.0,10.0,50.0,40.0],"fact_sum":270.0,"plan_sum":360.0,)"
              R"("debt":90.0,"debt_cum":90.0,"fact_eom":110.0,"debt_eom":250.0}})");

    // Payment months come from the filtered fact rows only.
    EXPECT_EQ(to_json(db.payments_plan_fact({2025, 2026}, {"ДЕЛЬВИНАР ООО"}, {"BTL"})),
              R"({"fact_months":["2025-02","2025-04"],"rows":[)"
              R"({"plan_month":"2025-03","cells":[10.0,40.0],"fact_sum":50.0,"plan_sum":110.0,)"
              R"("debt":60.0,"debt_cum":60.0,"fact_eom":10.0,"debt_eom":100.0}],)"
              R"("total":{"plan_month":"Total","cells":[10.0,40.0],"fact_sum":50.0,"plan_sum":110.0,)"
              R"("debt":60.0,"debt_cum":60.0,"fact_eom":10.0,"debt_eom":100.0}})");

    // With no rows left the total is null, not a row of zeros.
    EXPECT_EQ(to_json(db.payments_plan_fact({2026}, {}, {})), R"({"fact_months":[],"rows":[],"total":null})");
    // Naming the organisation does not bring M2 back: its one row is his, and he stays excluded.
    EXPECT_EQ(to_json(db.payments_plan_fact({2025}, {"Other ООО"}, {})),
              R"({"fact_months":[],"rows":[],"total":null})");
}

// A manager counts through his lines at a fixed organisation, and those lines are looked up within
// the requested years only.
TEST(PlanFact, ManagerSubqueryFollowsTheYears) {
    TempDir dir;
    const std::string path = dir.file("managers.duckdb");
    // M3 works for a fixed organisation in 2024 only; his 2025 line is of another organisation.
    write_db(path, std::string(schema_sql()) + R"SQL(
INSERT INTO income_trecker_cohort ("год", "ДатаОплаты (РО)", "Организация", "Направление деятельности", "Менеджер",
  "Взаимозачет", payment_month_plan, payment_month, "Стоимость GROSS (факт)") VALUES
  (2024, '2024-05-01', 'ВЕРНАЛ ООО', 'BTL', 'M3', NULL, NULL, NULL, 1),
  (2025, '2025-01-15', 'Other ООО', 'BTL', 'M3', NULL, '2025-01', '2025-02', 5);
)SQL");
    LocalDuckDB db(path);
    // The 5 was planned for January and paid in February, so debt ends at 0 while debt_eom is
    // still 5. The 2024 line has no planned month and adds neither a row nor an amount.
    const std::string counted =
        R"({"fact_months":["2025-02"],"rows":[{"plan_month":"2025-01","cells":[5.0],"fact_sum":5.0,"plan_sum":5.0,)"
        R"("debt":0.0,"debt_cum":0.0,"fact_eom":0.0,"debt_eom":5.0}],"total":{"plan_month":"Total","cells":[5.0],)"
        R"("fact_sum":5.0,"plan_sum":5.0,"debt":0.0,"debt_cum":0.0,"fact_eom":0.0,"debt_eom":5.0}})";
    // Both calls reach the 2024 line, which qualifies M3, so his 2025 line at the other
    // organisation counts.
    EXPECT_EQ(to_json(db.payments_plan_fact({}, {}, {})), counted);
    EXPECT_EQ(to_json(db.payments_plan_fact({2024, 2025}, {}, {})), counted);
    // With 2025 alone nothing qualifies M3, and his payment drops out although it was planned for
    // 2025 itself.
    EXPECT_EQ(to_json(db.payments_plan_fact({2025}, {}, {})), R"({"fact_months":[],"rows":[],"total":null})");
}
