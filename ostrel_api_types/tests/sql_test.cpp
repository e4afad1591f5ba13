/*
 * Tests the helpers that build SQL conditions, shift and check dates, and find the report's
 * default day and leaked year. Text builders are compared with the exact SQL expected, so a change
 * of spacing or order fails too; where the meaning matters more than the text, the condition is
 * run against a small DuckDB file. Error cases compare the full message.
 */
#include <gtest/gtest.h>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

TEST(SqlText, InListsAndTemplates) {
    // An empty list becomes TRUE, so callers can join conditions with AND without leaving any out.
    EXPECT_EQ(sql_in("Клиент", {}), "TRUE");
    // The column name goes in double quotes, and a single quote inside a value is doubled.
    EXPECT_EQ(sql_in("Организация", {"ВЕРНАЛ ООО", "a'b"}), "\"Организация\" IN ('ВЕРНАЛ ООО', 'a''b')");
    EXPECT_EQ(sql_in("Клиент", {"x", "x", ""}), "\"Клиент\" IN ('x', 'x', '')");
    // Unlike sql_in, this puts its first argument in as it stands, which lets it take an
    // expression; a column that needs quotes must arrive quoted.
    EXPECT_EQ(sql_in_i32("EXTRACT(YEAR FROM d)", {2025, -1}), "EXTRACT(YEAR FROM d) IN (2025, -1)");
    EXPECT_EQ(sql_in_i32("x", {}), "TRUE");
    EXPECT_EQ(mega_clients_where(2026, {}, {}, {}, {}, {}),
              "\"год\" = 2026 AND TRUE AND TRUE AND TRUE AND TRUE AND TRUE");
    // The manager subquery repeats the year but has its own fixed organisations and directions.
    // The caller's BTL filter narrows the outer condition and leaves the subquery as it is.
    EXPECT_EQ(sk_base_where(2025, {}, {"BTL"}),
              "\"год\" = 2025 AND TRUE AND \"Направление деятельности\" IN ('BTL') AND \"Менеджер\" IN (SELECT "
              "DISTINCT \"Менеджер\" FROM enriched_clients WHERE \"год\" = 2025 AND \"Организация\" IN ('ВЕРНАЛ "
              "ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО') AND \"Направление деятельности\" IN ('Digital signage', "
              "'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение', 'Агентский "
              "Договор RADO'))");
    // Payments are summed per order key before the join, so several payment rows do not multiply
    // an order row. The full outer join also keeps payments whose key has no priced order; their
    // order columns are then null.
    EXPECT_EQ(adv_df_plot_cte({"O"}, {}),
              "WITH f AS (SELECT * FROM enriched_clients WHERE \"Организация\" IN ('O') AND TRUE), pay AS (SELECT "
              "\"ПО + пп\" AS k, COALESCE(SUM(\"Сумма оплаты\"), 0) AS paid FROM f WHERE \"ПО + пп\" IS NOT NULL "
              "GROUP BY 1), ord AS (SELECT * FROM f WHERE \"Стоимость GROSS (факт)\" IS NOT NULL), m AS (SELECT "
              "o.*, p.paid AS paid_agg FROM ord o FULL OUTER JOIN pay p ON p.k = o.\"ПО + пп\")");
    // Placeholders are filled once: braces in the template or in a value are left alone.
    EXPECT_EQ(fill_sql("regexp_extract(r, '(\\d{2}\\.\\d{2}\\.\\d{4})') AND {COND}", {{"COND", "'{COND}'"}}),
              "regexp_extract(r, '(\\d{2}\\.\\d{2}\\.\\d{4})') AND '{COND}'");
    // The length is given because building the string from the bare literal would stop at the NUL.
    EXPECT_EQ(error_text([] { sql_in("Клиент", {std::string("a\0b", 3)}); }),
              "invalid filter value: text contains a NUL byte");
}

TEST(SqlText, HostileValuesMatchOnlyLiterally) {
    TempDir dir;
    const std::string path = dir.file("in.duckdb");
    // Quotes are doubled in this SQL: the six quotes in a row store a value of two. The backslash
    // is an ordinary character in a DuckDB string.
    write_db(path, R"SQL(CREATE TABLE t ("Клиент" VARCHAR);
INSERT INTO t VALUES ('plain'), ('x'') OR TRUE --'), ('back\slash'), (''''''), ('other');)SQL");
    DuckConnection conn = LocalDuckDB(path).connect();
    // Each case holds the filter values and the rows they must find. A repeated value still finds
    // its row once.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"x') OR TRUE --"}, {"x') OR TRUE --"}},
        {{"back\\slash"}, {"back\\slash"}},
        {{"''"}, {"''"}},
        {{"nothing' OR '1'='1"}, {}},
        {{"plain", "plain"}, {"plain"}},
    };
    for (const auto& [values, expected] : cases) {
        DuckResult r = conn.query("SELECT \"Клиент\" FROM t WHERE " + sql_in("Клиент", values) + " ORDER BY 1");
        std::vector<std::string> got;
        while (r.next()) got.push_back(r.text(0));
        EXPECT_EQ(got, expected) << values.front();
    }
}

// Months must lie in 1 to 12 and days in 1 to 31, but a day past the end of its month carries
// over: February 2025 has 28 days, so 2025-02-31 becomes 2025-03-03. The parts are read by
// position, so other separators pass and text after the tenth character is ignored.
TEST(SqlDates, ShiftDays) {
    const std::pair<std::pair<const char*, int64_t>, const char*> ok[] = {
        {{"2025-03-01", -1}, "2025-02-28"}, {{"2024-03-01", -1}, "2024-02-29"}, {{"2025-01-01", -7}, "2024-12-25"},
        {{"2025-12-31", 1}, "2026-01-01"},  {{"2025-04-31", 0}, "2025-05-01"},  {{"2025-02-31", 0}, "2025-03-03"},
        {{"2025/01/15", 0}, "2025-01-15"},  {{"2025-01-15T10:00", 0}, "2025-01-15"},
        {{"0099-01-10", -5}, "0099-01-05"}, {{"2000-03-01", -366}, "1999-03-01"},
        // Each part may carry one sign.
        {{"-012-01-01", 0}, "-0012-01-01"}, {{"+012-01-01", 0}, "0012-01-01"}, {{"2025-+2-+3", 0}, "2025-02-03"},
    };
    for (const auto& [in, out] : ok) EXPECT_EQ(shift_days(in.first, in.second), out) << in.first;
    // The message names a digit error when a part is not a number. A part that reads as a number
    // but is out of range, such as month "-1" or day "-0", gets the short form, as does text cut
    // too short or in the middle of a character.
    const std::pair<std::string, std::string> bad[] = {
        {"2025-13-01", "bad date 2025-13-01"},
        {"2025-00-10", "bad date 2025-00-10"},
        {"2025-01-32", "bad date 2025-01-32"},
        {"2025-1x-01", "bad date 2025-1x-01: invalid digit found in string"},
        {"2025-01", "bad date 2025-01"},
        {"2025-01-1Ж", "bad date 2025-01-1Ж"},
        // A second sign is no digit.
        {"--12-01-01", "bad date --12-01-01: invalid digit found in string"},
        {"+-12-01-01", "bad date +-12-01-01: invalid digit found in string"},
        {"-+12-01-01", "bad date -+12-01-01: invalid digit found in string"},
        {"2025-1--01", "bad date 2025-1--01: invalid digit found in string"},
        {"2025--1-01", "bad date 2025--1-01"},
        {"2025-01--0", "bad date 2025-01--0"},
    };
    for (const auto& [in, msg] : bad) EXPECT_EQ(error_text([&] { shift_days(in, 0); }), msg) << in;
}

TEST(SqlDates, ResolveTodayAndLeakedYear) {
    TempDir dir;
    const std::string path = dir.file("t.duckdb");
    write_db(path, std::string(ostrel::testing::schema_sql()) + R"SQL(
INSERT INTO enriched_clients ("год", "по", "Стоимость GROSS (факт)", "Организация") VALUES
  (2025, DATE '2026-02-01', 100, 'A'), (2025, DATE '2027-01-01', NULL, 'A'), (2025, NULL, 5, 'A');
)SQL");
    DuckConnection conn = LocalDuckDB(path).connect();
    // A given day is checked for its shape only and returned unchanged, even if no calendar has
    // it.
    EXPECT_EQ(resolve_today(conn, std::string("2025-13-45")), "2025-13-45");
    EXPECT_EQ(error_text([&] { resolve_today(conn, std::string("2025-1-01")); }), "invalid today: 2025-1-01");
    EXPECT_EQ(resolve_today(conn, std::nullopt).size(), 10u);
    // The line ending in 2027 has no price and the third has no end date, so neither counts and
    // 2026 is the latest year left.
    EXPECT_EQ(mega_leaked_year(conn, "\"Организация\" = 'A'"), 2026);
    EXPECT_EQ(mega_leaked_year(conn, "\"Организация\" = 'B'"), 2024);
    // A failing query must raise its error and not pass for the 2024 that an empty result gives.
    EXPECT_NE(error_text([&] { mega_leaked_year(conn, "\"нет\" = 1"); }), "<no error>");
}

// The limits themselves are valid: years 2000 to 2100 and 1 to 366 days. Price types must match
// exactly, with no change of case and no trimming.
TEST(SqlChecks, MessagesAndBounds) {
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { check_year(1999); }, "invalid year: 1999"},
        {[] { check_year(2101); }, "invalid year: 2101"},
        {[] { check_date("2025-1-01"); }, "invalid date: 2025-1-01"},
        {[] { check_date("2025-01-0a"); }, "invalid date: 2025-01-0a"},
        {[] { check_days(0); }, "invalid days: 0"},
        {[] { check_days(367); }, "invalid days: 367"},
        {[] { price_column("net"); }, "invalid price_type: net"},
        {[] { price_column("GROSS "); }, "invalid price_type: GROSS "},
    };
    for (const auto& [fn, msg] : cases) EXPECT_EQ(error_text(fn), msg);
    EXPECT_NO_THROW(check_year(2000));
    EXPECT_NO_THROW(check_year(2100));
    // The check looks at the form, not the calendar, so February 30 passes.
    EXPECT_NO_THROW(check_date("2025-02-30"));
    EXPECT_NO_THROW(check_days(1));
    EXPECT_NO_THROW(check_days(366));
    EXPECT_EQ(price_column("NET"), "Стоимость NET (факт)");
    EXPECT_EQ(price_column("GROSS"), "Стоимость GROSS (факт)");
}
