/*
 * Checks the dashboard queries of LocalDuckDB by comparing the JSON text of their results with
 * literal rows. Before each of its tests the Dashboard fixture writes the schema and kRows to a
 * database file, which the tests then query through db(). The rows sit on the edges of the
 * queries: year ends, NULL names, zero and negative payments, a missing end date. The month test
 * also replaces the clock that the queries read, so the fixture resets it after each test. The
 * caps test fills a database of its own with one group more than each list returns.
 */
#include <gtest/gtest.h>

#include "../src/local_first_common.hpp"
#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {


// The literals in the tests are worked out from these rows, so a changed number must be followed
// there. A has gross 100 + 50 = 150 and 50 paid, hence a debt of 100; B has 200 less 20, hence
// 180. C's lines fall one day outside 2025 on either side, so a year bound that is off by a day
// brings 999 into a total. The codes SK1, SK10 and SK12 share a prefix on purpose of the sk123
// checks.
constexpr std::string_view kRows = R"SQL(
INSERT INTO enriched_clients_dedup VALUES
  ('A', 'm1', 'ag1', DATE '2025-01-01', 100, 80, 0, 0),
  ('A', 'm1', 'ag1', DATE '2025-12-31', 50, 40, 50, 0),
  ('B', 'm2', NULL, DATE '2025-06-01', 200, NULL, 0, 20),
  ('C', 'm2', 'ag2', DATE '2026-01-01', 999, 999, 0, 0),
  ('C', 'm2', 'ag2', DATE '2024-12-31', 999, 999, 0, 0),
  (NULL, 'm3', 'ag1', DATE '2025-03-01', 500, 500, 0, 0);
INSERT INTO normalized_clients VALUES
  ('F1', 'r1', 2025, 100), ('F1', 'r1', 2024, 40), (NULL, 'r2', 2025, 30), (NULL, NULL, 2024, 10),
  ('F1', 'r9', 2025, 5), ('F1', 'r1', 2023, 1000);
INSERT INTO processed_sales VALUES
  (2025, 'r1', 'c1', 'b1', DATE '2025-01-10', DATE '2025-01-31', 10, 12, 12, 'agA', 'SK1-001'),
  (2025, 'r2', NULL, NULL, DATE '2025-02-10', DATE '2025-02-28', NULL, 20, 0, '', 'X-2'),
  (2025, 'r3', 'c3', 'b3', DATE '2025-03-10', DATE '2025-03-31', 30, 36, NULL, NULL, 'Оборудование-1'),
  (2025, 'r4', 'c4', 'b4', DATE '2025-04-10', DATE '2025-04-30', 40, 48, -5, 'agA', 'SK2-1'),
  (2025, 'r5', 'c5', 'b5', DATE '2025-05-10', DATE '2025-05-31', 50, 60, 60, 'agA', 'SK10-3'),
  (2025, 'r7', 'c7', 'b7', DATE '2025-06-01', DATE '2026-06-15', 70, 70, 70, 'agB', 'SK12-7'),
  (2024, 'r8', NULL, 'b8', DATE '2024-05-01', DATE '2024-05-31', 1, 1, 0, 'agB', 'Оборудование-2'),
  (2023, 'r9', 'c9', 'b9', DATE '2023-01-01', NULL, 1, 1, 1, 'agA', 'K');
)SQL";

// Google Test builds a new fixture object for each test, so every test starts from a freshly
// written database and none depends on the order in which they run.
class Dashboard : public ::testing::Test {
protected:
    // The schema text must come before the rows, since the INSERT statements need their tables to
    // exist.
    void SetUp() override {
        path_ = dir_.file("dash.duckdb");
        write_db(path_, std::string(ostrel::testing::schema_sql()) + std::string(kRows));
    }
    // The clock set by the month test outlives the fixture object; without this reset a later test
    // in the same process, such as DashboardClock, would read a fixed month.
    void TearDown() override { local_first::set_local_clock(nullptr); }

    // Each call makes a new LocalDuckDB on the same file, so one query cannot lean on state left
    // in the object by another.
    LocalDuckDB db() const { return LocalDuckDB(path_); }

    TempDir dir_;
    std::string path_;
};

// Sales rows in the fixture, by reference, as the listings that default to '' and 'N/A' show them.
const std::map<std::string, std::string> kMegaRow = {
    {"r1", R"({"id":"r1","client":"c1","brand":"b1","period_start":"2025-01-10","period_end":"2025-01-31","net":10.0,"gross":12.0,"paid":12.0,"agency":"agA"})"},
    {"r2", R"({"id":"r2","client":"","brand":"","period_start":"2025-02-10","period_end":"2025-02-28","net":0.0,"gross":20.0,"paid":0.0,"agency":""})"},
    {"r3", R"({"id":"r3","client":"c3","brand":"b3","period_start":"2025-03-10","period_end":"2025-03-31","net":30.0,"gross":36.0,"paid":0.0,"agency":"N/A"})"},
    {"r4", R"({"id":"r4","client":"c4","brand":"b4","period_start":"2025-04-10","period_end":"2025-04-30","net":40.0,"gross":48.0,"paid":-5.0,"agency":"agA"})"},
    {"r5", R"({"id":"r5","client":"c5","brand":"b5","period_start":"2025-05-10","period_end":"2025-05-31","net":50.0,"gross":60.0,"paid":60.0,"agency":"agA"})"},
    {"r7", R"({"id":"r7","client":"c7","brand":"b7","period_start":"2025-06-01","period_end":"2026-06-15","net":70.0,"gross":70.0,"paid":70.0,"agency":"agB"})"},
};

// Joins the rows in the order given, so a comparison checks the sort order as well as the content.
// An id missing from kMegaRow makes at() throw, and no ids give "[]".
std::string mega_rows(std::initializer_list<const char*> ids) {
    std::string out = "[";
    for (const char* id : ids) {
        // The opening bracket is already in the text, so a size above 1 means that a row precedes
        // this one and a comma is due.
        if (out.size() > 1) out += ',';
        out += kMegaRow.at(id);
    }
    return out + "]";
}

}  // namespace

// Clients are ranked by gross, B's 200 before A's 150. The line without a client is left out
// although its 500 would lead the list, and B's NULL net is shown as 0.
TEST_F(Dashboard, TopClientsCountsOnlyTheCalendarYear) {
    EXPECT_EQ(to_json(db().top_clients(2025, 10)),
              R"([{"client":"B","gross":200.0,"net":0.0,"lines":1},{"client":"A","gross":150.0,"net":120.0,"lines":2}])");
    // The limit applies after the ranking, so a limit of 1 keeps the largest client and not the
    // first one inserted.
    EXPECT_EQ(to_json(db().top_clients(2025, 1)), R"([{"client":"B","gross":200.0,"net":0.0,"lines":1}])");
    // A limit of 0 means no rows, not an unlimited list.
    EXPECT_EQ(to_json(db().top_clients(2025, 0)), "[]");
    // Only C's line of 2026-01-01 counts here; its line of 2024-12-31 would raise gross to 1998
    // and lines to 2.
    EXPECT_EQ(to_json(db().top_clients(2026, 5)), R"([{"client":"C","gross":999.0,"net":999.0,"lines":1}])");
}

// Debt is gross less both payment columns, summed by agency, manager and client and listed from
// the largest. Missing names become "?" and, unlike in top_clients, the line without a client
// stays in.
TEST_F(Dashboard, DebtIsStrictlyAboveTheMinimumAndFrom2025) {
    // A's debt is exactly 100: left out at 100, listed just below it.
    EXPECT_EQ(to_json(db().debt("2025-12-31", 100.0)),
              R"([{"agency":"ag1","manager":"m3","client":"?","debt":500.0},)"
              R"({"agency":"?","manager":"m2","client":"B","debt":180.0}])");
    EXPECT_EQ(to_json(db().debt("2025-12-31", 99.5)),
              R"([{"agency":"ag1","manager":"m3","client":"?","debt":500.0},)"
              R"({"agency":"?","manager":"m2","client":"B","debt":180.0},)"
              R"({"agency":"ag1","manager":"m1","client":"A","debt":100.0}])");
    // The date is inclusive; 2024 lines never count.
    EXPECT_EQ(to_json(db().debt("2025-03-01", 0.0)),
              R"([{"agency":"ag1","manager":"m3","client":"?","debt":500.0},)"
              R"({"agency":"ag1","manager":"m1","client":"A","debt":100.0}])");
    // A date in another format must raise an error; an empty list would look like a day without
    // debt. The text of the error is left open.
    EXPECT_NE(error_text([&] { db().debt("31.12.2025", 0.0); }), "<no error>");
}

// The shown name is the final manager, else the recorded one, else "?", but grouping uses both. F1
// therefore appears twice, once for r1 and once for r9. The 1000 of 2023 belongs to neither year
// and must not show up.
TEST_F(Dashboard, YearOnYearGroupsByFinalAndRecordedManager) {
    EXPECT_EQ(to_json(db().yoy(2025, 2024)),
              R"([{"manager":"F1","current_year":100.0,"previous_year":40.0,"delta":60.0},)"
              R"({"manager":"r2","current_year":30.0,"previous_year":0.0,"delta":30.0},)"
              R"({"manager":"F1","current_year":5.0,"previous_year":0.0,"delta":5.0},)"
              R"({"manager":"?","current_year":0.0,"previous_year":10.0,"delta":-10.0}])");
    // With the same year on both sides every delta is 0, yet the rows still run from the largest
    // current amount down. The "?" group has only a 2024 line, so it disappears.
    EXPECT_EQ(to_json(db().yoy(2025, 2025)),
              R"([{"manager":"F1","current_year":100.0,"previous_year":100.0,"delta":0.0},)"
              R"({"manager":"r2","current_year":30.0,"previous_year":30.0,"delta":0.0},)"
              R"({"manager":"F1","current_year":5.0,"previous_year":5.0,"delta":0.0}])");
}

TEST_F(Dashboard, SalesListingsAndTheirDefaults) {
    // An absent agency lists the whole year; an empty one only lines whose agency is empty.
    EXPECT_EQ(to_json(db().sales_mega(2025, std::nullopt)), mega_rows({"r7", "r5", "r4", "r3", "r2", "r1"}));
    // r3 has a NULL agency and is not matched by the empty text; only r2 stores ''.
    EXPECT_EQ(to_json(db().sales_mega(2025, std::string())), mega_rows({"r2"}));
    EXPECT_EQ(to_json(db().sales_mega(2025, std::string("agA"))), mega_rows({"r5", "r4", "r1"}));
    EXPECT_EQ(to_json(db().sales_mega(2025, std::string("x' OR '1'='1"))), "[]");
    // Payments keep lines paid above zero: r2 with 0, r3 with NULL and r4 with -5 drop out.
    EXPECT_EQ(to_json(db().payments(2025)), mega_rows({"r7", "r5", "r1"}));

    // r3 is picked by its equipment code. Its missing agency reads "?" here and "N/A" in
    // sales_mega, so the row is spelled out instead of taken from kMegaRow.
    EXPECT_EQ(to_json(db().sales_equipment(2025)),
              R"([{"id":"r3","client":"c3","brand":"b3","period_start":"2025-03-10","period_end":"2025-03-31",)"
              R"("net":30.0,"gross":36.0,"paid":0.0,"agency":"?"}])");
    // Equipment reads the client directly: a missing one fails the call.
    EXPECT_EQ(error_text([&] { db().sales_equipment(2024); }), "Invalid column type Null at index: 1, name: Клиент");
    // The same r8 line passes in this listing, where a missing client becomes an empty text.
    EXPECT_EQ(to_json(db().sales_mega(2024, std::nullopt)),
              R"([{"id":"r8","client":"","brand":"b8","period_start":"2024-05-01","period_end":"2024-05-31",)"
              R"("net":1.0,"gross":1.0,"paid":0.0,"agency":"agB"}])");

    // Reduces a listing to its ids in order. An agency defaulted to "?" would add a mark after the
    // id, so the plain strings below also show that no such row came in.
    auto ids = [](const std::vector<SalesRow>& rows) {
        std::string out;
        for (const auto& r : rows) out += r.id + (r.agency == "?" ? "?" : "") + " ";
        return out;
    };
    // The number is matched as a prefix of the code: 1 finds SK12-7, SK10-3 and SK1-001, while 12
    // finds SK12-7 alone.
    EXPECT_EQ(ids(db().sk123(2025, 1)), "r7 r5 r1 ");
    EXPECT_EQ(ids(db().sk123(2025, 12)), "r7 ");
    EXPECT_EQ(ids(db().sk123(2025, 2)), "r4 ");
    EXPECT_EQ(ids(db().sk123(2025, 3)), "");
    EXPECT_EQ(to_json(db().sk123(2025, 2)),
              R"([{"id":"r4","client":"c4","brand":"b4","period_start":"2025-04-10","period_end":"2025-04-30",)"
              R"("net":40.0,"gross":48.0,"paid":-5.0,"agency":"agA"}])");
}

// Lines are chosen by their year column but grouped by the month in which their period ends. A
// positive payment goes to the paid column; with a zero or missing payment the gross goes to
// unpaid, as for r2 with 20 and r3 with 36.
TEST_F(Dashboard, SalesByMonthLeavesOutTheRunningMonthOfTheCurrentYear) {
    struct Case {
        local_first::LocalClockFn clock;
        int32_t year;
        std::optional<std::string> agency;
        std::string expected;
    };
    const std::string jan = R"({"month":"2025-01","month_code":1,"paid":12.0,"unpaid":0.0,"total":12.0})";
    const std::string feb = R"({"month":"2025-02","month_code":2,"paid":0.0,"unpaid":20.0,"total":20.0})";
    const std::string mar = R"({"month":"2025-03","month_code":3,"paid":0.0,"unpaid":36.0,"total":36.0})";
    // A negative payment counts in neither column.
    const std::string apr = R"({"month":"2025-04","month_code":4,"paid":0.0,"unpaid":0.0,"total":0.0})";
    const std::string may = R"({"month":"2025-05","month_code":5,"paid":60.0,"unpaid":0.0,"total":60.0})";
    // A line of 2025 whose period ends in 2026 forms a row of that month.
    const std::string jun = R"({"month":"2026-06","month_code":6,"paid":70.0,"unpaid":0.0,"total":70.0})";
    // With the clock at 2025-03 March is left out, and at 2026-03 nothing is. The month is
    // compared by number alone: in the fallback case, month 06 removes the 2026-06 row.
    const Case cases[] = {
        {[] { return local_first::YearMonthText{"2025", "03"}; }, 2025, std::nullopt,
         "[" + jan + "," + feb + "," + apr + "," + may + "," + jun + "]"},
        {[] { return local_first::YearMonthText{"2026", "03"}; }, 2025, std::nullopt,
         "[" + jan + "," + feb + "," + mar + "," + apr + "," + may + "," + jun + "]"},
        // An unreadable year falls back to the requested one; an unreadable month matches none.
        {[] { return local_first::YearMonthText{"20x6", "06"}; }, 2025, std::nullopt,
         "[" + jan + "," + feb + "," + mar + "," + apr + "," + may + "]"},
        {[] { return local_first::YearMonthText{"2025", "?"}; }, 2025, std::nullopt,
         "[" + jan + "," + feb + "," + mar + "," + apr + "," + may + "," + jun + "]"},
        {[] { return local_first::YearMonthText{"2025", "04"}; }, 2025, std::string("agA"), "[" + jan + "," + may + "]"},
        {[] { return local_first::YearMonthText{"2025", "01"}; }, 2025, std::string(), "[" + feb + "]"},
        {[] { return local_first::YearMonthText{"2025", "01"}; }, 2025, std::string("' OR TRUE --"), "[]"},
    };
    for (const Case& c : cases) {
        // The clock must be in place before the query runs, because the query reads it to decide
        // which month to skip.
        local_first::set_local_clock(c.clock);
        EXPECT_EQ(to_json(db().sales_by_month(c.year, c.agency)), c.expected)
            << c.clock().year << "-" << c.clock().month << " " << c.agency.value_or("<none>");
    }
    // A line of the year without an end date has no month.
    EXPECT_EQ(error_text([&] { db().sales_by_month(2023, std::nullopt); }),
              "Invalid column type Null at index: 0, name: month");
}

// Runs without the fixture, so no fixed clock is set. The date changes from run to run, so only
// the widths are checked: four digits for the year and a zero-padded month of two.
TEST(DashboardClock, DefaultsToTheLocalCalendar) {
    const local_first::YearMonthText now = local_first::local_year_month();
    EXPECT_EQ(now.year.size(), 4u);
    EXPECT_EQ(now.month.size(), 2u);
}

// The fixed caps of the lists: 100 debt groups and 30 year-on-year rows, the largest first, so
// one group more than the cap shows which end is cut.
TEST(DashboardCaps, DebtStopsAt100AndYearOnYearAt30) {
    TempDir dir;
    const std::string path = dir.file("caps.duckdb");
    // The end of range() is exclusive, so this makes clients c1 to c101 and managers m1 to m31,
    // each with its own number as the amount.
    write_db(path, std::string(ostrel::testing::schema_sql()) + R"SQL(
INSERT INTO enriched_clients_dedup SELECT 'c' || i, 'm', 'ag', DATE '2025-05-01', i, 0, 0, 0 FROM range(1, 102) t(i);
INSERT INTO normalized_clients SELECT NULL, 'm' || i, 2025, i FROM range(1, 32) t(i);
)SQL");
    const LocalDuckDB db(path);
    // Even c1 owes 1, which is above the minimum of 0, so only the cap can remove it.
    const auto debts = db.debt("2025-12-31", 0.0);
    // ASSERT ends the test on a wrong size, which keeps front() and back() from being called on an
    // empty list.
    ASSERT_EQ(debts.size(), 100u);
    EXPECT_EQ(debts.front().client, "c101");
    EXPECT_EQ(debts.back().client, "c2");
    const auto yoy = db.yoy(2025, 2024);
    ASSERT_EQ(yoy.size(), 30u);
    EXPECT_EQ(yoy.front().manager, "m31");
    EXPECT_EQ(yoy.back().manager, "m2");
}
