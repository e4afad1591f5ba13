/*
 * Checks what three receivables reports, sales_adv_debt, sales_eqt_debt and sales_mega_debt, list
 * as owed on a given date. Order lines and payment lines sit in one table and are matched by "ПО +
 * пп"; a debt is the order amount less its payments. The fixture class loads one shared set of
 * rows for three tests, and two further tests build their own databases for edge cases. The
 * helpers row and eqt_row write the expected JSON of one line, so that the tests spell out only
 * what differs. The same rows go through all three reports, which shows where their filters part.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::schema_sql;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {


// Order lines (and two payment lines) of one organisation, as of 2025-06-30.
constexpr const char* kDebtRows = R"SQL(
INSERT INTO enriched_clients ("год", "Организация", "Направление деятельности", "Менеджер", "ПО + пп", "Агентство",
  "Клиент", "Ссылка", "Стоимость GROSS (факт)", "Сумма оплаты", "ДатаОплаты (РО)", "по") VALUES
  (2025, 'O1', 'D1', 'M1', 'P1', 'А1', 'C1', 'L1', 1000, NULL, '2025-05-10', '2025-04-30'),
  (2025, 'O1', 'D1', 'M1', 'P1', NULL, NULL, NULL, NULL, 400, NULL, NULL),
  (2025, 'O1', 'D1', 'M1', 'P2', 'Прямая продажа', 'C2', 'L2', 500, NULL, '2025-05-20', '2025-05-31'),
  (2025, 'O1', 'D1', 'M1', 'P3', 'Прямая продажа', 'C3', 'L3', 300, NULL, '2025-06-30', '2025-03-01'),
  (2025, 'O1', 'D1', 'M1', 'P4', 'прямая продажа', 'C4', 'L4', 200, NULL, '2025-04-01', '2025-03-31'),
  (2025, 'O1', 'D1', 'M1', 'P5', 'А1', 'C5', 'L5', 999, NULL, '2025-07-01', '2025-06-30'),
  (2025, 'O1', 'D1', 'M1', NULL, 'А2', 'C6', 'L6', 800, NULL, '2025-04-15', '2025-04-30'),
  (2025, 'O1', 'D1', 'M1', 'P7', 'А1', 'C7', 'L7', 100, NULL, '2025-04-10', '2025-04-30'),
  (2025, 'O1', 'D1', 'M1', 'P7', NULL, NULL, NULL, NULL, 150, NULL, NULL),
  (2025, 'O1', 'D1', 'M1', 'P8', 'А3', 'C8', 'L8', 40, NULL, '2025-05-05', '2025-05-31'),
  (2025, 'O1', 'D1', 'M1', 'P9', 'А3', 'C8', 'L8', 40, NULL, '2025-05-05', '2025-05-31'),
  (2025, 'O1', 'D1', 'M1', 'P10', NULL, 'C9', 'L9', 70, NULL, '2025-05-05', '2025-05-31'),
  (2025, 'O1', 'D1', 'M1', 'P11', 'А1', 'C10', 'L10', 60, NULL, '2024-12-31', '2025-01-31'),
  (2025, 'O1', 'D1', 'M1', 'P12', 'А1', 'C11', 'L11', 55, NULL, '2025-02-01', '2024-12-31');
)SQL";

// One display row; the columns that the fixture leaves empty read "Не указано".
std::string row(const std::string& agency, const std::string& link, const std::string& client,
                const std::string& placement, const std::string& planned, const std::string& debt) {
    // Field order must match the serialiser, since the result is compared as text. The manager is
    // fixed to M1, so rows of another manager cannot be expected through this helper. The debt is
    // passed as text and needs its decimal, such as "600.0". All parameters are strings, so
    // swapping placement and planned compiles and shows up only as a failed comparison. Despite
    // its key, placement_month carries a full date here.
    return R"({"agency":")" + agency + R"(","link":")" + link +
           R"(","manager":"M1","client_legal":"Не указано","client":")" + client +
           R"(","network":"Не указано","order_bill":"Не указано","appendix":"Не указано","placement_month":")" +
           placement + R"(","payment_plan_date":")" + planned + R"(","debt":)" + debt + "}";
}

// The equipment report has a shorter line, without link or planned date, so it needs a helper of
// its own. Debts that agree in agency, manager, client and placement are one line there.
std::string eqt_row(const std::string& agency, const std::string& client, const std::string& placement,
                    const std::string& debt) {
    return R"({"agency":")" + agency + R"(","manager":"M1","client":")" + client + R"(","placement_month":")" +
           placement + R"(","debt":)" + debt + "}";
}

// GoogleTest builds a new fixture object for each test, so each one gets its own folder and
// database and cannot see what another has written.
class ReceivablesTest : public ::testing::Test {
protected:
    // The schema has to come first in the script, because the inserts need its tables.
    void SetUp() override {
        path_ = dir_.file("debt.duckdb");
        write_db(path_, std::string(schema_sql()) + kDebtRows);
    }
    // A member and not a local of SetUp, so that the folder object lives until the test body has
    // finished reading.
    TempDir dir_;
    // Set in SetUp and valid only after it; the tests open their own LocalDuckDB on it.
    std::string path_;
};

}  // namespace

// The marker is compared with case: P4, written in lower case, lands among the agencies.
TEST_F(ReceivablesTest, AdvSplitsOnDirectSale) {
    LocalDuckDB db(path_);
    // P1 owes 1000 - 400 = 600, and P8 and P9 share their display columns and merge into 40 + 40 =
    // 80. The agency side is 600 + 200 + 80 + 70 = 950, the client side 500 + 300 = 800, and each
    // list runs from the largest debt down. Left out are P5, planned a day after the report date;
    // the line without "ПО + пп"; P7, overpaid by 50; P11, planned for 2024-12-31; and P12, placed
    // before 2025.
    EXPECT_EQ(to_json(db.sales_adv_debt("2025-06-30", {}, {})),
              R"({"agency_total":950.0,"clients_total":800.0,"agency_rows":[)" +
                  row("А1", "L1", "C1", "2025-04-30", "2025-05-10", "600.0") + "," +
                  row("прямая продажа", "L4", "C4", "2025-03-31", "2025-04-01", "200.0") + "," +
                  row("А3", "L8", "C8", "2025-05-31", "2025-05-05", "80.0") + "," +
                  row("Не указано", "L9", "C9", "2025-05-31", "2025-05-05", "70.0") + R"(],"client_rows":[)" +
                  row("Прямая продажа", "L2", "C2", "2025-05-31", "2025-05-20", "500.0") + "," +
                  row("Прямая продажа", "L3", "C3", "2025-03-01", "2025-06-30", "300.0") + "]}");
    // A day earlier the line planned for 2025-06-30 is not due yet.
    EXPECT_EQ(to_json(db.sales_adv_debt("2025-06-29", {}, {"D1"})).find("L3"), std::string::npos);
    // An organisation without rows gives zero totals and empty lists, not null.
    EXPECT_EQ(to_json(db.sales_adv_debt("2025-06-30", {"O2"}, {})),
              R"({"agency_total":0.0,"clients_total":0.0,"agency_rows":[],"client_rows":[]})");
}

TEST_F(ReceivablesTest, EqtGroupsFourColumnsAfterMarchFirst) {
    LocalDuckDB db(path_);
    // Two lines of the previous report are gone. P3 is placed on 2025-03-01 exactly, and the limit
    // is strictly after that day, so the client side falls to 500. P10 has no agency and is
    // dropped here, not shown as "Не указано", so the agency side is 950 - 70 = 880.
    EXPECT_EQ(to_json(db.sales_eqt_debt("2025-06-30", {"O1"}, {})),
              R"({"agency_total":880.0,"clients_total":500.0,"agency_rows":[)" +
                  eqt_row("А1", "C1", "2025-04-30", "600.0") + "," +
                  eqt_row("прямая продажа", "C4", "2025-03-31", "200.0") + "," +
                  eqt_row("А3", "C8", "2025-05-31", "80.0") + R"(],"client_rows":[)" +
                  eqt_row("Прямая продажа", "C2", "2025-05-31", "500.0") + "]}");
}

TEST_F(ReceivablesTest, MegaTotalsRowsAndMonths) {
    LocalDuckDB db(path_);
    // This report keeps two lines that sales_adv_debt drops: the one without "ПО + пп" (800) and
    // P11, planned for 2024 (60), hence 950 + 800 + 60 = 1810. Agencies and direct sales share one
    // list, sorted by debt, while the totals stay split. The months are narrower than the rows:
    // P3, placed on 2025-03-01, and P11, placed in January, are in no month. So March holds only
    // P4's 200, April 600 + 800 = 1400 and May 500 + 80 + 70 = 650.
    EXPECT_EQ(to_json(db.sales_mega_debt("2025-06-30", 2025, {}, {}, {}, {}, {})),
              R"({"agency_total":1810.0,"clients_total":800.0,"rows":[)" +
                  row("А2", "L6", "C6", "2025-04-30", "2025-04-15", "800.0") + "," +
                  row("А1", "L1", "C1", "2025-04-30", "2025-05-10", "600.0") + "," +
                  row("Прямая продажа", "L2", "C2", "2025-05-31", "2025-05-20", "500.0") + "," +
                  row("Прямая продажа", "L3", "C3", "2025-03-01", "2025-06-30", "300.0") + "," +
                  row("прямая продажа", "L4", "C4", "2025-03-31", "2025-04-01", "200.0") + "," +
                  row("А3", "L8", "C8", "2025-05-31", "2025-05-05", "80.0") + "," +
                  row("Не указано", "L9", "C9", "2025-05-31", "2025-05-05", "70.0") + "," +
                  row("А1", "L10", "C10", "2025-01-31", "2024-12-31", "60.0") +
                  R"(],"by_month":[{"month":"2025-03","debt":200.0},{"month":"2025-04","debt":1400.0},)"
                  R"({"month":"2025-05","debt":650.0}]})");
    // The year is a filter of its own beside the date: the same day with 2026 finds nothing.
    EXPECT_EQ(to_json(db.sales_mega_debt("2025-06-30", 2026, {}, {}, {}, {}, {})),
              R"({"agency_total":0.0,"clients_total":0.0,"rows":[],"by_month":[]})");
    // A date of the right form that is no calendar date is refused by the database.
    EXPECT_NE(error_text([&] { db.sales_mega_debt("2025-13-01", 2025, {}, {}, {}, {}, {}); }), "<no error>");
}

TEST(Receivables, DirectSaleMarkerIsExactAndOverpaidLinesReduceNothing) {
    TempDir dir;
    const std::string path = dir.file("direct.duckdb");
    // X: two lines with the same display columns, the second overpaid; Y: the marker with a trailing blank.
    write_db(path, std::string(schema_sql()) + R"SQL(
INSERT INTO enriched_clients ("год", "Организация", "Направление деятельности", "Менеджер", "ПО + пп", "Агентство",
  "Клиент", "Ссылка", "Стоимость GROSS (факт)", "Сумма оплаты", "ДатаОплаты (РО)", "по") VALUES
  (2025, 'X', 'D1', 'M1', 'Q1', 'Прямая продажа', 'K1', 'L', 100, NULL, '2025-05-01', '2025-04-30'),
  (2025, 'X', 'D1', 'M1', 'Q2', 'Прямая продажа', 'K1', 'L', 50, NULL, '2025-05-01', '2025-04-30'),
  (2025, 'X', 'D1', 'M1', 'Q2', NULL, NULL, NULL, NULL, 80, NULL, NULL),
  (2025, 'Y', 'D1', 'M1', 'Q3', 'Прямая продажа ', 'K2', 'L', 10, NULL, '2025-05-01', '2025-04-30');
)SQL");
    LocalDuckDB db(path);
    // Q2 is overpaid by 30. It is dropped before the lines are summed, so the shared display line
    // shows 100 and not 100 - 30 = 70. The three reports must agree on this.
    const std::string direct = row("Прямая продажа", "L", "K1", "2025-04-30", "2025-05-01", "100.0");
    EXPECT_EQ(to_json(db.sales_adv_debt("2025-06-30", {"X"}, {})),
              R"({"agency_total":0.0,"clients_total":100.0,"agency_rows":[],"client_rows":[)" + direct + "]}");
    EXPECT_EQ(to_json(db.sales_eqt_debt("2025-06-30", {"X"}, {})),
              R"({"agency_total":0.0,"clients_total":100.0,"agency_rows":[],"client_rows":[)" +
                  eqt_row("Прямая продажа", "K1", "2025-04-30", "100.0") + "]}");
    // The month sums leave out the overpaid line too, so April is 100.
    EXPECT_EQ(to_json(db.sales_mega_debt("2025-06-30", 2025, {"X"}, {}, {}, {}, {})),
              R"({"agency_total":0.0,"clients_total":100.0,"rows":[)" + direct +
                  R"(],"by_month":[{"month":"2025-04","debt":100.0}]})");
    // One trailing blank is enough to miss the marker: the line goes to the agency side, and the
    // blank is kept in the output.
    EXPECT_EQ(to_json(db.sales_adv_debt("2025-06-30", {"Y"}, {})),
              R"({"agency_total":10.0,"clients_total":0.0,"agency_rows":[)" +
                  row("Прямая продажа ", "L", "K2", "2025-04-30", "2025-05-01", "10.0") + R"(],"client_rows":[]})");
}

// The edges of what is owed: a placement on 2025-01-01 itself counts in the rows (and, ending
// before March, in no month and not in the equipment report), and a line paid exactly in full
// owes 0 and is listed nowhere.
TEST(Receivables, PlacementFromNewYearsDayAndNothingForAZeroDebt) {
    TempDir dir;
    const std::string path = dir.file("edges.duckdb");
    write_db(path, std::string(schema_sql()) + R"SQL(
INSERT INTO enriched_clients ("год", "Организация", "Направление деятельности", "Менеджер", "ПО + пп", "Агентство",
  "Клиент", "Ссылка", "Стоимость GROSS (факт)", "Сумма оплаты", "ДатаОплаты (РО)", "по") VALUES
  (2025, 'Z', 'D1', 'M1', 'Z1', 'А1', 'K1', 'L1', 100, NULL, '2025-02-01', '2025-01-01'),
  (2025, 'Z', 'D1', 'M1', 'Z2', 'А1', 'K2', 'L2', 70, NULL, '2025-05-01', '2025-04-30'),
  (2025, 'Z', 'D1', 'M1', 'Z2', NULL, NULL, NULL, NULL, 70, NULL, NULL);
)SQL");
    LocalDuckDB db(path);
    // Z1 has no payment line at all, so its whole amount of 100 is owed. Z2 is 70 - 70 = 0 and
    // must appear in none of the results below.
    const std::string new_years_day = row("А1", "L1", "K1", "2025-01-01", "2025-02-01", "100.0");
    EXPECT_EQ(to_json(db.sales_adv_debt("2025-06-30", {"Z"}, {})),
              R"({"agency_total":100.0,"clients_total":0.0,"agency_rows":[)" + new_years_day +
                  R"(],"client_rows":[]})");
    // Z2 is placed late enough for this report, so its absence comes from the zero debt, while Z1
    // is absent because of its early placement.
    EXPECT_EQ(to_json(db.sales_eqt_debt("2025-06-30", {"Z"}, {})),
              R"({"agency_total":0.0,"clients_total":0.0,"agency_rows":[],"client_rows":[]})");
    // The total of 100 and the empty month list belong together: a debt can count in the rows
    // without belonging to a month.
    EXPECT_EQ(to_json(db.sales_mega_debt("2025-06-30", 2025, {"Z"}, {}, {}, {}, {})),
              R"({"agency_total":100.0,"clients_total":0.0,"rows":[)" + new_years_day + R"(],"by_month":[]})");
}
