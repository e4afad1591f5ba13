/*
 * Checks the reports on received payments and on payment plans at two levels. The first tests run
 * whole reports over small databases and compare the JSON text, covering the edges of the window,
 * the order of rows, the check of today's date and the planned months. The later ones leave the
 * database out: random RawPayment rows go both to payments_pivot_from_raw and to a plain reference
 * pivot, and the two answers are compared bit by bit. The last test holds SparseAmounts, the list
 * type of a row's cells, to the behaviour of an ordinary vector of doubles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../src/local_second_common.hpp"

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


// Payments around a window that ends on 2025-03-02.
constexpr const char* kWindowRows = R"SQL(
INSERT INTO enriched_clients ("год", "Организация", "Направление деятельности", "Клиент", "Менеджер",
  "Дата оплаты факт", "Сумма оплаты") VALUES
  (2025, 'O1', 'D1', 'C1', 'M1', '2025-02-26', 1000),  -- one day before the window
  (2025, 'O1', 'D1', 'C1', 'M1', '2025-02-27', 100),   -- first day of the window
  (2025, 'O1', 'D1', 'C1', 'M1', '2025-03-02', 50),    -- today
  (2025, 'O1', 'D1', 'C1', 'M1', '2025-03-03', 1000),  -- after today
  (2025, 'O2', 'D1', 'C2', 'M1', '2025-03-02', 150),
  (2025, 'O1', 'D1', 'C2', 'M2', '2025-02-28', 75),
  (2025, 'O1', 'D1', 'C2', 'M2', '2025-02-28', 25),
  (2025, 'O3', 'D1', 'C3', 'M1', '2025-03-01', 500),
  (2025, 'O1', 'D1', NULL, 'M1', '2025-03-01', 7),     -- no client: never listed
  (2024, 'O1', 'D1', 'C9', 'M1', '2025-03-01', 9),     -- another year: only the Mega window drops it
  (2025, 'O1', 'D1', 'C1', 'M1', '2024-02-28', 1),
  (2025, 'O1', 'D1', 'C1', 'M1', '2024-02-29', 2),
  (2025, 'O1', 'D1', 'C1', 'M1', '2024-03-01', 4),
  (2025, 'O1', 'D1', 'C1', 'M1', '2024-12-31', 8);
)SQL";

// Puts the rows for both kinds of report into one enriched_clients table. They do not disturb each
// other: the plan rows have no actual payment date, so no window reaches them, and the window rows
// have no order key, so their payments belong to no order.
class PaymentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("pay.duckdb");
        write_db(path_, std::string(schema_sql()) + kWindowRows + kPlanRows);
    }
    // Orders and their payments are separate rows of the same table, tied together by "ПО + пп". A
    // row with a cost is an order line and a row with only an amount is a payment, so K1 is one
    // order of 1000 with payments of 300 and 200, 500 in all. The month of a plan entry comes from
    // "ДатаОплаты (РО)".
    static constexpr const char* kPlanRows = R"SQL(
INSERT INTO enriched_clients ("год", "по", "ДатаОплаты (РО)", "Стоимость GROSS (факт)", "Сумма оплаты", "ПО + пп",
  "Организация", "Направление деятельности") VALUES
  (2025, '2025-01-31', '2025-01-15', 1000, NULL, 'K1', 'P1', 'D1'),
  (2025, NULL, NULL, NULL, 300, 'K1', 'P1', 'D1'),
  (2025, NULL, NULL, NULL, 200, 'K1', 'P1', 'D1'),
  (2025, '2025-02-28', '2025-02-10', 400, NULL, 'K2', 'P1', 'D1'),   -- no payments
  (2024, '2023-12-31', '2024-12-20', 700, NULL, 'K3', 'P1', 'D1'),
  (2025, NULL, NULL, NULL, 999, 'K4', 'P1', 'D1'),                   -- payment without an order
  (2025, '2025-01-31', '2025-01-20', 100, NULL, 'K5', 'P1', 'D1'),   -- two lines of one order:
  (2025, '2025-01-31', '2025-01-20', 50, NULL, 'K5', 'P1', 'D1'),    -- each carries the key's payments
  (2025, NULL, NULL, NULL, 60, 'K5', 'P1', 'D1'),
  (2025, '2026-06-30', '2262-05-01', 10, NULL, 'K6', 'P1', 'D1'),    -- planned after 2262-04-11
  (2025, '2025-01-31', '2025-01-01', 5000, NULL, 'K7', 'P2', 'D1'),
  (2025, '2025-01-31', '2024-11-05', 30, NULL, 'K8', 'P1', 'D1'),    -- planned before 2025
  (2025, NULL, '2025-02-05', 20, NULL, 'K9', 'P1', 'D1');            -- no placement end
)SQL";
    TempDir dir_;
    std::string path_;
};

// The amounts agree in both directions: the row totals 500 + 150 + 150 + 100 and the day totals
// 100 + 100 + 500 + 200 both give 900.
constexpr const char* kWindowExpected =
    R"({"dates":["2025-02-27","2025-02-28","2025-03-01","2025-03-02"],"rows":[)"
    R"({"org":"O3","direction":"D1","client":"C3","by_date":[0.0,0.0,500.0,0.0],"total":500.0},)"
    R"({"org":"O1","direction":"D1","client":"C1","by_date":[100.0,0.0,0.0,50.0],"total":150.0},)"
    R"({"org":"O2","direction":"D1","client":"C2","by_date":[0.0,0.0,0.0,150.0],"total":150.0},)"
    R"({"org":"O1","direction":"D1","client":"C2","by_date":[0.0,100.0,0.0,0.0],"total":100.0}],)"
    R"("totals":[100.0,100.0,500.0,200.0],"grand_total":900.0})";

}  // namespace

// With days = 3 the window holds four dates, today and the three before it. The payments of 1000
// on 2025-02-26 and 2025-03-03 lie one day outside on either side, so an edge moved by one day
// would change the totals plainly. Two rows tie at 150, and the organization name puts O1 before
// O2.
TEST_F(PaymentsTest, WindowIncludesBothEdgesAndOrdersRowsByTotalThenNames) {
    LocalDuckDB db(path_);
    EXPECT_EQ(to_json(db.sales_adv_payments(3, "2025-03-02", {}, {})),
              R"({"dates":["2025-02-27","2025-02-28","2025-03-01","2025-03-02"],"rows":[)"
              R"({"org":"O3","direction":"D1","client":"C3","by_date":[0.0,0.0,500.0,0.0],"total":500.0},)"
              R"({"org":"O1","direction":"D1","client":"C1","by_date":[100.0,0.0,0.0,50.0],"total":150.0},)"
              R"({"org":"O2","direction":"D1","client":"C2","by_date":[0.0,0.0,0.0,150.0],"total":150.0},)"
              R"({"org":"O1","direction":"D1","client":"C2","by_date":[0.0,100.0,0.0,0.0],"total":100.0},)"
              R"({"org":"O1","direction":"D1","client":"C9","by_date":[0.0,0.0,9.0,0.0],"total":9.0}],)"
              R"("totals":[100.0,100.0,509.0,200.0],"grand_total":909.0})");
    // The Mega window adds the year and the other filters.
    EXPECT_EQ(to_json(db.sales_mega_payments(3, "2025-03-02", 2025, {}, {}, {}, {}, {})), kWindowExpected);
    // Only 2025-02-28 is listed although the window has four days: a date gets a column only if
    // some payment that passed the filters falls on it. The two payments of that day, 75 and 25,
    // share one cell.
    EXPECT_EQ(to_json(db.sales_mega_payments(3, "2025-03-02", 2025, {}, {}, {"M2"}, {}, {})),
              R"({"dates":["2025-02-28"],"rows":[{"org":"O1","direction":"D1","client":"C2","by_date":[100.0],)"
              R"("total":100.0}],"totals":[100.0],"grand_total":100.0})");
    // Several values in one list are alternatives, while the two lists must both match. Dropping
    // O3 takes its 500 from 2025-03-01 and leaves the 9 of C9, so the grand total falls from 909
    // to 409.
    EXPECT_EQ(to_json(db.sales_adv_payments(3, "2025-03-02", {"O1", "O2"}, {"D1"})),
              R"({"dates":["2025-02-27","2025-02-28","2025-03-01","2025-03-02"],"rows":[)"
              R"({"org":"O1","direction":"D1","client":"C1","by_date":[100.0,0.0,0.0,50.0],"total":150.0},)"
              R"({"org":"O2","direction":"D1","client":"C2","by_date":[0.0,0.0,0.0,150.0],"total":150.0},)"
              R"({"org":"O1","direction":"D1","client":"C2","by_date":[0.0,100.0,0.0,0.0],"total":100.0},)"
              R"({"org":"O1","direction":"D1","client":"C9","by_date":[0.0,0.0,9.0,0.0],"total":9.0}],)"
              R"("totals":[100.0,100.0,9.0,200.0],"grand_total":409.0})");
    // A window without payments is a normal answer with empty lists and a zero total, not an
    // error.
    EXPECT_EQ(to_json(db.sales_adv_payments(5, "2025-06-01", {}, {})),
              R"({"dates":[],"rows":[],"totals":[],"grand_total":0.0})");
}

TEST_F(PaymentsTest, WindowStartRollsOverMonthYearAndLeapDay) {
    LocalDuckDB db(path_);
    // days 1 is yesterday and today; the day before a 1 March is the last day of February.
    EXPECT_EQ(to_json(db.sales_mega_payments(1, "2025-03-01", 2025, {}, {}, {}, {}, {})),
              R"({"dates":["2025-02-28","2025-03-01"],"rows":[)"
              R"({"org":"O3","direction":"D1","client":"C3","by_date":[0.0,500.0],"total":500.0},)"
              R"({"org":"O1","direction":"D1","client":"C2","by_date":[100.0,0.0],"total":100.0}],)"
              R"("totals":[100.0,500.0],"grand_total":600.0})");
    // In a leap year the day before 1 March is 29 February. The payment of 1 on 2024-02-28 must
    // stay out, or the total would be 7 instead of 6.
    EXPECT_EQ(to_json(db.sales_adv_payments(1, "2024-03-01", {}, {})),
              R"({"dates":["2024-02-29","2024-03-01"],"rows":[{"org":"O1","direction":"D1","client":"C1",)"
              R"("by_date":[2.0,4.0],"total":6.0}],"totals":[2.0,4.0],"grand_total":6.0})");
    // The window starts in the previous year. No payment falls on 2025-01-01 itself, so today has
    // no column here.
    EXPECT_EQ(to_json(db.sales_adv_payments(1, "2025-01-01", {}, {})),
              R"({"dates":["2024-12-31"],"rows":[{"org":"O1","direction":"D1","client":"C1",)"
              R"("by_date":[8.0],"total":8.0}],"totals":[8.0],"grand_total":8.0})");
}

// These errors come from a file that exists, so they show what is refused, not whether the open or
// the check comes first. The form check looks at digits and dashes only; a date such as 2025-13-45
// gets past it and fails one step later, where the start of the window is computed, with a
// different message.
TEST_F(PaymentsTest, TodayIsCheckedAfterOpeningAndDefaultsToTheDatabaseDate) {
    LocalDuckDB db(path_);
    EXPECT_EQ(error_text([&] { db.sales_adv_payments(7, "2025-1-01", {}, {}); }), "invalid today: 2025-1-01");
    EXPECT_EQ(error_text([&] { db.sales_mega_payments(7, "2025-03-0x", 2025, {}, {}, {}, {}, {}); }),
              "invalid today: 2025-03-0x");
    // The form passes; the window start cannot be computed from month 13.
    EXPECT_EQ(error_text([&] { db.sales_adv_payments(7, "2025-13-45", {}, {}); }), "bad date 2025-13-45");

    TempDir other;
    const std::string now_path = other.file("now.duckdb");
    // Dates are written relative to CURRENT_DATE, so the expected result is the same on whatever
    // day the test runs.
    write_db(now_path, std::string(schema_sql()) + R"SQL(
INSERT INTO enriched_clients ("год", "Организация", "Направление деятельности", "Клиент", "Дата оплаты факт",
  "Сумма оплаты") VALUES
  (2025, 'O', 'D', 'today', CURRENT_DATE, 1),
  (2025, 'O', 'D', 'yesterday', CURRENT_DATE - 1, 2),
  (2025, 'O', 'D', 'too old', CURRENT_DATE - 2, 4);
)SQL");
    LocalDuckDB now_db(now_path);
    // The expected dates are asked of the database, not of the C++ clock, because the report takes
    // its default from the database too and the two could disagree about the time zone.
    const std::string today = now_db.connect().single_row("SELECT CURRENT_DATE::VARCHAR").text(0);
    const std::string yesterday = now_db.connect().single_row("SELECT (CURRENT_DATE - 1)::VARCHAR").text(0);
    // Yesterday's row comes first because its total of 2 is larger than today's 1. The payment of
    // 4 from two days ago would head the list if the window reached one day too far.
    EXPECT_EQ(to_json(now_db.sales_adv_payments(1, std::nullopt, {}, {})),
              R"({"dates":[")" + yesterday + R"(",")" + today +
                  R"("],"rows":[{"org":"O","direction":"D","client":"yesterday","by_date":[2.0,0.0],"total":2.0},)"
                  R"({"org":"O","direction":"D","client":"today","by_date":[0.0,1.0],"total":1.0}],)"
                  R"("totals":[2.0,1.0],"grand_total":3.0})");
}

// A NaN amount spreads into its row total, its day total and the grand total, and JSON shows each
// of them as null. The row must still have a fixed place, after all rows with a real total, since
// NaN compares false with everything and cannot be ordered by size.
TEST(PaymentPivot, NanTotalsGoLastAndNullSumsFailTheReport) {
    TempDir dir;
    const std::string path = dir.file("nan.duckdb");
    write_db(path, std::string(schema_sql()) + R"SQL(
INSERT INTO enriched_clients ("Организация", "Направление деятельности", "Клиент", "Дата оплаты факт",
  "Сумма оплаты") VALUES
  ('A', 'D', 'nan', '2025-05-02', 'NaN'::DOUBLE), ('B', 'D', 'small', '2025-05-01', 1),
  ('A', 'D', 'big', '2025-05-02', 3), ('Z', 'D', 'null', '2025-04-01', NULL);
)SQL");
    LocalDuckDB db(path);
    EXPECT_EQ(to_json(db.sales_adv_payments(1, "2025-05-02", {}, {})),
              R"({"dates":["2025-05-01","2025-05-02"],"rows":[)"
              R"({"org":"A","direction":"D","client":"big","by_date":[0.0,3.0],"total":3.0},)"
              R"({"org":"B","direction":"D","client":"small","by_date":[1.0,0.0],"total":1.0},)"
              R"({"org":"A","direction":"D","client":"nan","by_date":[0.0,null],"total":null}],)"
              R"("totals":[1.0,null],"grand_total":null})");
    // The sum over nothing but NULL is NULL in SQL, and the report refuses it instead of counting
    // it as zero. The first call did not meet this row because its window began on 2025-05-01.
    EXPECT_EQ(error_text([&] { db.sales_adv_payments(1, "2025-04-01", {}, {}); }),
              "Invalid column type Null at index: 4, name: sum(\"Сумма оплаты\")");
}

// Five rows tie at 5, and 'z' with 6 comes first although its name sorts late, so names matter
// only between equal totals. 'B', 'DD', 'a' follows 'B', 'D', 'xy' because the direction is
// compared before the client.
TEST(PaymentPivot, EqualTotalsFallBackOnOrgDirectionClientByteByByte) {
    TempDir dir;
    const std::string path = dir.file("ties.duckdb");
    // Byte order puts upper case before lower case and Latin before Cyrillic; a prefix comes first.
    write_db(path, std::string(schema_sql()) + R"SQL(
INSERT INTO enriched_clients ("Организация", "Направление деятельности", "Клиент", "Дата оплаты факт",
  "Сумма оплаты") VALUES
  ('Б', 'D', 'x', '2025-05-01', 5), ('a', 'D', 'x', '2025-05-01', 5), ('B', 'DD', 'a', '2025-05-01', 5),
  ('B', 'D', 'xy', '2025-05-01', 5), ('B', 'D', 'x', '2025-05-01', 5), ('z', 'z', 'z', '2025-05-01', 6);
)SQL");
    LocalDuckDB db(path);
    // There is a single date, so one amount serves both as the only cell and as the row total.
    auto one = [](const char* org, const char* dir, const char* client, const char* amount) {
        return std::string(R"({"org":")") + org + R"(","direction":")" + dir + R"(","client":")" + client +
               R"(","by_date":[)" + amount + R"(],"total":)" + amount + "}";
    };
    EXPECT_EQ(to_json(db.sales_adv_payments(1, "2025-05-01", {}, {})),
              R"({"dates":["2025-05-01"],"rows":[)" + one("z", "z", "z", "6.0") + "," + one("B", "D", "x", "5.0") +
                  "," + one("B", "D", "xy", "5.0") + "," + one("B", "DD", "a", "5.0") + "," +
                  one("a", "D", "x", "5.0") + "," + one("Б", "D", "x", "5.0") +
                  R"(],"totals":[31.0],"grand_total":31.0})");
}

// January for P1 sells 1000 of K1 and 100 + 50 of K5, 1150 together. K1 was paid 500, and the 60
// paid for K5 counts once for each of its two lines, which gives 620. February is 400 of K2 plus
// 20 of K9. K3 and K8 are planned before 2025 and K6 after the last month, so none of them
// appears.
TEST_F(PaymentsTest, PaymentPlansByPlannedMonth) {
    LocalDuckDB db(path_);
    // From 2025-01 to 2262-04 only; payments of orders without order lines count nowhere.
    EXPECT_EQ(to_json(db.sales_adv_payment_plan({"P1"}, {})),
              R"([{"month":"2025-01","sold":1150.0,"paid":620.0},{"month":"2025-02","sold":420.0,"paid":0.0}])");
    // Filtering by direction alone lets P2 in as well, and its order K7 adds 5000 to January: 1150
    // becomes 6150.
    EXPECT_EQ(to_json(db.sales_adv_payment_plan({}, {"D1"})),
              R"([{"month":"2025-01","sold":6150.0,"paid":620.0},{"month":"2025-02","sold":420.0,"paid":0.0}])");
    EXPECT_EQ(to_json(db.sales_adv_payment_plan({}, {"nothing"})), "[]");

    // The leak arguments move only leaked_year.
    const std::string eqt_months =
        R"("months":[{"month":"2025-01","sold":1150.0,"paid":620.0},{"month":"2025-02","sold":420.0,"paid":0.0}]})";
    EXPECT_EQ(to_json(db.sales_eqt_payment_plan({"P1"}, {}, 2025, {}, {}, {})), R"({"leaked_year":2026,)" + eqt_months);
    // The first two lists choose the months and the later arguments drive leaked_year. In these
    // rows it equals the year of the latest "по" among the rows that match them: the only order of
    // 2024 is K3, which ends on 2023-12-31, hence 2023.
    EXPECT_EQ(to_json(db.sales_eqt_payment_plan({"P1"}, {}, 2024, {"P1"}, {"D1"}, {})),
              R"({"leaked_year":2023,)" + eqt_months);
    // P2 has only K7 in 2025, ending on 2025-01-31, so leaked_year is 2025. The months are still
    // those of P1.
    EXPECT_EQ(to_json(db.sales_eqt_payment_plan({"P1"}, {}, 2025, {"P2"}, {}, {})),
              R"({"leaked_year":2025,)" + eqt_months);

    // Mega: the year among the filters, no lower bound on the planned date, a placement end required.
    EXPECT_EQ(to_json(db.sales_mega_payment_plan(2025, {}, {}, {}, {}, {})),
              R"({"leaked_year":2026,"months":[{"month":"2024-11","sold":30.0,"paid":0.0},)"
              R"({"month":"2025-01","sold":6150.0,"paid":620.0},{"month":"2025-02","sold":400.0,"paid":0.0}]})");
    // When no row matches, leaked_year falls back to the year before the one asked for, here 2024,
    // and the list of months is empty.
    EXPECT_EQ(to_json(db.sales_mega_payment_plan(2025, {}, {}, {}, {"no brand"}, {})),
              R"({"leaked_year":2024,"months":[]})");
}

namespace {

// The pivot as the report describes it, dense and plain: the oracle for the indexed one.
SalesAdvPayments reference_pivot(const std::vector<second::RawPayment>& raw) {
    // A std::map keeps its keys sorted, so this pass only collects the distinct dates; the
    // positions stored now are placeholders.
    std::map<std::string, std::size_t> date_pos;
    for (const auto& r : raw) date_pos[r.date];
    SalesAdvPayments out;
    // Binding pos by reference writes the final column number back into the map, in date order,
    // ready for the cell lookups below.
    for (auto& [date, pos] : date_pos) {
        pos = out.dates.size();
        out.dates.push_back(date);
    }
    struct DenseRow {
        std::string org, direction, client;
        std::vector<double> by_date;
        double total = 0.0;
    };
    std::vector<DenseRow> rows;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> row_of;
    for (const auto& r : raw) {
        // A key seen for the first time gets the index its row is about to have. A repeated key
        // keeps its old index, so its amounts are added to the same cell in the order of the
        // input.
        auto [it, fresh] = row_of.try_emplace({r.org, r.direction, r.client}, rows.size());
        if (fresh) rows.push_back({r.org, r.direction, r.client, std::vector<double>(out.dates.size(), 0.0), 0.0});
        rows[it->second].by_date[date_pos[r.date]] += r.amount;
    }
    for (auto& row : rows) {
        // The total is added from the finished cells in date order, not from the raw amounts in
        // input order. The difference shows in the bits: 1e16 + 1 - 1e16 gives 0, while 1e16 -
        // 1e16 + 1 gives 1.
        for (double v : row.by_date) row.total += v;
    }
    // NaN totals go behind all others, and two NaN totals are ordered by name like any tie.
    // Without the first line a NaN would seem equal to every total, which breaks the consistent
    // ordering that std::stable_sort requires.
    std::stable_sort(rows.begin(), rows.end(), [](const DenseRow& a, const DenseRow& b) {
        if (std::isnan(a.total) != std::isnan(b.total)) return std::isnan(b.total);
        if (a.total != b.total && !std::isnan(a.total)) return a.total > b.total;
        return std::tie(a.org, a.direction, a.client) < std::tie(b.org, b.direction, b.client);
    });
    // Day totals are added over the rows in their sorted order, so this step has to follow the
    // sort. The grand total then adds the day totals from left to right; summing the row totals
    // instead could differ in the last bits.
    out.totals.assign(out.dates.size(), 0.0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < out.dates.size(); ++i) out.totals[i] += row.by_date[i];
    }
    for (double v : out.totals) out.grand_total += v;
    for (const auto& row : rows) {
        PaymentPivotRow& kept = out.rows.emplace_back(PaymentPivotRow{row.org, row.direction, row.client, {}, row.total});
        // Zeros are pushed as well, so each row keeps one cell per date and cell i belongs to date
        // i.
        for (double v : row.by_date) kept.by_date.push_back(v);
    }
    return out;
}

// Exact bits of every number, NaN and the sign of zero included (JSON would hide both).
std::string dump(const SalesAdvPayments& p) {
    // Compares the representation, because with == a NaN differs from itself and -0.0 equals 0.0.
    auto bits = [](double v) { return std::to_string(std::bit_cast<uint64_t>(v)) + " "; };
    std::string s;
    for (const auto& d : p.dates) s += d + " ";
    s += "\n";
    for (const auto& row : p.rows) {
        s += row.org + "|" + row.direction + "|" + row.client + ": ";
        for (double v : row.by_date) s += bits(v);
        s += "= " + bits(row.total) + "\n";
    }
    for (double v : p.totals) s += bits(v);
    return s + "= " + bits(p.grand_total);
}

}  // namespace

// Random windows over a few short names (ties, prefixes, bytes above ASCII) and amounts whose
// sums depend on the order of addition (0.1 + 0.2, 1e16 + 1, infinities, NaN, -0.0), with
// repeated cells too: the indexed pivot must give the dense one's answer bit for bit.
TEST(PaymentPivot, MatchesTheDenseTableBitForBit) {
    const std::vector<std::string> orgs = {"A", "AB", "Б", ""};
    const std::vector<std::string> dirs = {"D", "DD", "d"};
    // The explicit length keeps the zero byte and what follows it; built from the bare literal the
    // string would end at "x". A pivot that cut names there would merge two clients.
    const std::vector<std::string> clients = {"x", "xy", std::string("x\0y", 3), "", "Клиент", "y"};
    // Dates are sorted as text here, so "2025-1-05" lands after "2025-03-02". The pivot must not
    // read them as calendar days.
    const std::vector<std::string> dates = {"2025-03-02", "2025-02-27", "2024-12-31", "2025-03-01", "2025-1-05"};
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> amounts = {1.0, 2.0, 0.1, 0.2, 0.3, 1e16, -1e16, 0.0, -0.0, 5.0, -5.0,
                                         std::nan(""), inf, -inf, 1e-300, 3.0};
    // A fixed seed repeats the same rounds on each run with the same standard library, so a
    // reported round number can be reproduced.
    std::mt19937 rng(20250302);
    auto pick = [&](const auto& v) { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]; };
    // Many distinct names over few rows as well: the pivot then numbers its rows another way.
    std::vector<std::string> many_orgs, many_clients;
    // Eighty organizations, three directions and eighty clients allow 19200 different rows for at
    // most 200 payments. The short lists above allow only 72, so there the same row and cell come
    // up often.
    for (int i = 0; i < 80; ++i) {
        many_orgs.push_back("O" + std::to_string(i));
        many_clients.push_back("C" + std::to_string(i));
    }
    for (int round = 0; round < 400; ++round) {
        const bool sparse = round % 4 == 3;
        // The count may be 0, so the empty input is drawn too.
        std::vector<second::RawPayment> raw(std::uniform_int_distribution<int>(0, sparse ? 200 : 40)(rng));
        for (auto& r : raw) {
            r = {sparse ? pick(many_orgs) : pick(orgs), pick(dirs), sparse ? pick(many_clients) : pick(clients),
                 pick(dates), pick(amounts)};
        }
        // Now and then only finite amounts, so most answers are not simply NaN.
        if (round % 2 == 0) {
            // This happens in even rounds only. Every sparse round is odd, so those keep their NaN
            // and infinite amounts.
            for (auto& r : raw) {
                if (!std::isfinite(r.amount)) r.amount = 7.0;
            }
        }
        // Both pivots get the same rows in the same order, which matters because repeated cells
        // are added in input order.
        const std::string expected = dump(reference_pivot(raw));
        // ASSERT stops at the first round that differs, which is enough to reproduce it.
        ASSERT_EQ(dump(second::payments_pivot_from_raw(raw)), expected) << "round " << round;
    }
}

// A row's cells are kept sparse: written, read back and compared they must behave as the dense
// list they stand for (runs of zeros longer than the writer's ready run, -0.0 kept, NaN as null).
TEST(PaymentPivot, SparseCellsWriteReadAndCompareAsTheDenseList) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {1.5, -2.0, 0.1, 1e300, 5e-324, 12345.0, -0.0};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // The length may be 0, so the empty list is written and read as well.
        std::vector<double> dense(std::uniform_int_distribution<std::size_t>(0, 300)(rng), 0.0);
        const bool with_non_finite = round % 5 == 4;
        for (double& v : dense) {
            // Only a few rolls in a hundred fill a cell, so most stay 0.0 and long runs of zeros
            // arise between the others.
            const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
            if (roll < 6) v = values[static_cast<std::size_t>(roll) % values.size()];
            // Rounds with non-finite cells are 4, 9, 14 and so on; the even ones get -inf and the
            // odd ones NaN.
            if (roll == 6 && with_non_finite) v = round % 2 ? nan : -inf;
        }
        SparseAmounts sparse;
        for (double v : dense) sparse.push_back(v);
        ASSERT_EQ(sparse.size(), dense.size());
        // Reading by index must give the zeros between stored cells too, and compares bits so that
        // NaN can be checked at all.
        for (std::size_t i = 0; i < dense.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint64_t>(sparse[i]), std::bit_cast<uint64_t>(dense[i])) << round << " " << i;
        }
        const std::string text = to_json(sparse);
        ASSERT_EQ(text, to_json(dense)) << "round " << round;
        // These rounds end after writing: NaN becomes null in the text, and the reader refuses
        // null, as the list of bad inputs further down shows.
        if (with_non_finite) continue;
        const SparseAmounts read = from_json<SparseAmounts>(text);
        ASSERT_EQ(read, sparse);
        // Walks the list with its iterators, a different way of access from the index used above,
        // and has to produce the zeros as well.
        std::vector<double> walked(read.begin(), read.end());
        ASSERT_EQ(walked.size(), dense.size());
        for (std::size_t i = 0; i < dense.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint64_t>(walked[i]), std::bit_cast<uint64_t>(dense[i])) << round << " " << i;
        }
    }

    // Compared element by element with ==, as two vectors of doubles are.
    EXPECT_EQ((SparseAmounts{0.0, -0.0, 2.0}), (SparseAmounts{0.0, 0.0, 2.0}));
    // The values agree up to the shorter length, and a trailing zero still counts: dropping it
    // would change the number of dates.
    EXPECT_NE((SparseAmounts{0.0, 2.0}), (SparseAmounts{0.0, 2.0, 0.0}));
    // NaN is not equal to itself under ==, so two lists that hold it at the same place differ,
    // just as two vectors would.
    EXPECT_NE((SparseAmounts{1.0, nan}), (SparseAmounts{1.0, nan}));
    EXPECT_NE((SparseAmounts{1.0}), (SparseAmounts{2.0}));

    // The reader's messages are those of a list of doubles.
    for (const char* text : {"{}", "[1.0,null]", "[1.0,", "[1.0 2.0]", "[\"x\"]"}) {
        // Both start empty and are filled only if the reader throws an Error, so an input that is
        // accepted leaves its text empty.
        std::string sparse_error, dense_error;
        try {
            (void)from_json<SparseAmounts>(text);
        } catch (const Error& e) {
            sparse_error = e.what();
        }
        try {
            (void)from_json<std::vector<double>>(text);
        } catch (const Error& e) {
            dense_error = e.what();
        }
        // Without this, two readers that both accepted the bad text would leave two empty messages
        // and pass as equal.
        EXPECT_FALSE(sparse_error.empty()) << text;
        EXPECT_EQ(sparse_error, dense_error) << text;
    }
}
