/*
 * Checks the meeting and cumulative reports against one small hand-made md_count table. The
 * fixture writes the schema and the rows into a new file before each test, and the tests open it
 * through db(). The two reports use different years of the same table, so a row added for one must
 * stay outside the years of the other. Results are compared as JSON text, which makes the order of
 * teams, rows and fields and the rounding part of what is checked.
 */
#include <gtest/gtest.h>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {


// Meeting: quarter 2 of 2025 against quarter 2 of 2024 up to 2024-05-15. Cumulative: 2031 and 2030.
constexpr std::string_view kRows = R"SQL(
INSERT INTO md_count VALUES
  (DATE '2025-04-01', 2025, 2, 'Варнецов Тагир Ратмирович', 'O', 'BTL', 'S', 1000.125),
  (DATE '2025-05-20', 2025, 2, 'Варнецов Тагир Ратмирович', 'O', 'BTL', 'S', 250),
  (DATE '2025-05-21', 2025, 2, 'Варнецов Тагир Ратмирович', 'O', 'Агентский Договор RADO', 'S', 100),
  (DATE '2024-04-10', 2024, 2, 'Варнецов Тагир Ратмирович', 'O', 'BTL', 'S', 1000),
  (DATE '2025-07-01', 2025, 3, 'Варнецов Тагир Ратмирович', 'O', 'BTL', 'S', 9999),
  (DATE '2025-06-30', 2025, 2, 'Ледрова Инга Томировна', 'O', 'BTL', 'S', 1000),
  (DATE '2024-04-01', 2024, 2, 'Ледрова Инга Томировна', 'O', 'BTL', 'S', 2000),
  (DATE '2024-05-15', 2024, 2, 'Ледрова Инга Томировна', 'O', 'Агентский Договор RADO', 'S', 1000),
  (DATE '2024-05-16', 2024, 2, 'Ледрова Инга Томировна', 'O', 'BTL', 'S', 500),
  (DATE '2024-04-02', 2024, 2, 'Ледрова Инга Томировна', 'O', 'BTL', 'Клиенты площадки', 700),
  (DATE '2024-04-03', 2024, 2, 'Кормаков Ефрем Ольгердович', 'O', 'BTL', 'S', 400),
  (DATE '2025-04-03', 2025, 2, 'Ставецкий Юлиан Юлианович', 'O', 'BTL', 'S', 1500),
  (DATE '2025-04-04', 2025, 2, 'Грамова Нелли Эрастовна', 'O', 'Агентский Договор RADO', 'S', 300),
  (DATE '2025-04-05', 2025, 2, 'Тирсова Майя', 'O', 'BTL', 'S', -0.125),
  (DATE '2025-04-06', 2025, 2, 'Хведорова Лиана', 'Управленческая организация', 'BTL', 'S', 800),
  (DATE '2025-04-07', 2025, 2, 'Дерябина Злата Игоревна', 'O', 'BTL', 'S', 1.005),
  (DATE '2025-04-08', 2025, 2, 'Чужой Менеджер', 'O', 'BTL', 'S', 50),
  (DATE '2025-04-09', 2025, 2, 'Партнер', 'O', 'BTL', 'S', 500),
  (DATE '2031-01-02', 2031, 1, 'X', 'O', 'BTL', 'S', 10),
  (DATE '2031-01-02', 2031, 1, 'Y', 'O', 'BTL', 'S', 20),
  (DATE '2031-03-05', 2031, 1, 'X', 'O', 'BTL', 'S', 5.5),
  (DATE '2030-12-31', 2030, 4, 'X', 'O', 'BTL', 'S', 7),
  (DATE '2030-06-01', 2030, 2, 'X', 'O', 'BTL', 'S', NULL),
  (DATE '2031-02-01', 2031, 1, 'X', 'Управленческая организация', 'BTL', 'S', 100),
  (DATE '2031-02-02', 2031, 1, 'X', 'O', 'Агентский Договор RADO', 'S', 100),
  (DATE '2029-01-01', 2029, 1, 'X', 'O', 'BTL', 'S', 1),
  (NULL, 2031, 1, 'X', 'O', 'BTL', 'S', 1);
)SQL";

// gtest builds a new fixture object for each test, so each one has its own directory and file and
// cannot see what another did.
class Meeting : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("meeting.duckdb");
        // The schema has to come first in the script, because the INSERT needs md_count to exist.
        write_db(path_, std::string(ostrel::testing::schema_sql()) + std::string(kRows));
    }
    // Makes a new LocalDuckDB on each call, so nothing held in the object carries over from one
    // report to the next.
    LocalDuckDB db() const { return LocalDuckDB(path_); }

    TempDir dir_;
    std::string path_;
};

}  // namespace

// The date cuts off only the previous year's quarter. Sales of 2025-05-20 and 2025-06-30 count
// although the date is 2025-05-15, while 2024-05-15 counts and 2024-05-16 does not. Delta is
// (current - previous) / previous: (1000 - 3000) / 3000 gives -0.67. With nothing before, a
// positive current sum gives null, and a zero or negative one gives 0.0. The sale under
// 'Управленческая организация' is left out, and so is 'Чужой Менеджер', who appears in no team.
TEST_F(Meeting, FourTeamsWithRoundedSumsAndDeltas) {
    EXPECT_EQ(
        to_json(db().sales_adv_meeting("2025-05-15", 2025, 2)),
        R"([{"team":"ОП","rows":[)"
        // 1250.125 rounds half away from zero; delta from unrounded sums.
        R"({"manager":"Варнецов Тагир Ратмирович","net_current":1250.13,"net_previous":1000.0,"delta":0.25,"net_mega":100.0,"total_net":1350.13},)"
        // Previous: the agency contract counts, the day after the date and the platform's own clients do not.
        R"({"manager":"Ледрова Инга Томировна","net_current":1000.0,"net_previous":3000.0,"delta":-0.67,"net_mega":0.0,"total_net":1000.0},)"
        R"({"manager":"Ставецкий Юлиан Юлианович","net_current":1500.0,"net_previous":0.0,"delta":null,"net_mega":0.0,"total_net":1500.0},)"
        R"({"manager":"Тирсова Майя","net_current":-0.13,"net_previous":0.0,"delta":0.0,"net_mega":0.0,"total_net":-0.13},)"
        // Only in the previous list, then only in the agency-contract list.
        R"({"manager":"Кормаков Ефрем Ольгердович","net_current":0.0,"net_previous":400.0,"delta":-1.0,"net_mega":0.0,"total_net":0.0},)"
        R"({"manager":"Грамова Нелли Эрастовна","net_current":0.0,"net_previous":0.0,"delta":0.0,"net_mega":300.0,"total_net":300.0}]},)"
        R"({"team":"VELTOR","rows":[]},)"
        // 1.005 * 100 is just below 100.5.
        R"({"team":"КД","rows":[{"manager":"Дерябина Злата Игоревна","net_current":1.0,"net_previous":0.0,"delta":null,"net_mega":0.0,"total_net":1.0}]},)"
        R"({"team":"FREELANCE","rows":[{"manager":"Партнер","net_current":500.0,"net_previous":0.0,"delta":null,"net_mega":0.0,"total_net":500.0}]}])");

    // Neither 2025 nor 2024 has sales in quarter 4, and the four teams must still be listed, in
    // the same order, with empty rows.
    const std::string empty = R"([{"team":"ОП","rows":[]},{"team":"VELTOR","rows":[]},{"team":"КД","rows":[]},)"
                              R"({"team":"FREELANCE","rows":[]}])";
    EXPECT_EQ(to_json(db().sales_adv_meeting("2025-05-15", 2025, 4)), empty);
    // A date of the right form that is no calendar day is judged by the database.
    const std::string bad_day = error_text([&] { db().sales_adv_meeting("2025-02-30", 2025, 2); });
    // Both checks are needed: the second alone would also pass for a call that raised nothing.
    EXPECT_NE(bad_day, "<no error>");
    EXPECT_EQ(bad_day.find("invalid meeting args"), std::string::npos);
}

// Each entry is the sum of one day, not a running total: 10 + 20 gives 30.0 on 2031-01-02, and
// 2031-03-05 shows 5.5, not 35.5. A day whose only amount is NULL stays in the list with 0.0. The
// row without a date, the agency contract and the 'Управленческая организация' row are left out,
// and days come in ascending order whatever the order of insertion.
TEST_F(Meeting, CumulativeSplitsDaysByYear) {
    EXPECT_EQ(to_json(db().sales_adv_cumulative(2031)),
              R"({"prev_year":2030,"curr_year":2031,)"
              R"("prev":[{"date":"2030-06-01","sum":0.0},{"date":"2030-12-31","sum":7.0}],)"
              R"("curr":[{"date":"2031-01-02","sum":30.0},{"date":"2031-03-05","sum":5.5}]})");
    // The lowest accepted year still asks for the year before it, 1999, and years without sales
    // give empty lists rather than an error.
    EXPECT_EQ(to_json(db().sales_adv_cumulative(2000)), R"({"prev_year":1999,"curr_year":2000,"prev":[],"curr":[]})");
}
