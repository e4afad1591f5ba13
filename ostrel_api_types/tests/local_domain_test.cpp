/*
 * Checks the lookup of distinct column values with filter_domain, and the row counts that metadata
 * reports. The Domain fixture writes eight sales rows before each test, and lookup() returns the
 * values as JSON text, so order, case and spaces are all compared. One group of cases covers which
 * values come back and in what order, another which table names, column names and values are
 * refused. The last test uses a database with most tables absent and a view in place of one.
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


// Row ids follow insertion order: 0 to 7.
constexpr std::string_view kRows = R"SQL(
INSERT INTO processed_sales ("год", "Клиент", "Бренд") VALUES
  (2025, 'Beta', 'x'), (2024, 'alpha', 'y'), (2025, NULL, 'x'), (2025, 'alpha', 'z'),
  (2025, 'Alpha', 'y'), (2025, 'alpha ', 'x'), (2025, '', 'x'), (2024, 'Beta', 'q''uote');
)SQL";

// Each test gets a new object and a newly written file, so the row positions that the expected
// orders rest on are the same every time.
class Domain : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("domain.duckdb");
        write_db(path_, std::string(ostrel::testing::schema_sql()) + std::string(kRows));
    }
    // An error thrown by filter_domain passes through unchanged, which lets the refusal cases
    // compare its text.
    std::string lookup(const std::string& table, const std::string& column, const std::vector<DomainCond>& conds) {
        return to_json(LocalDuckDB(path_).filter_domain(table, column, conds));
    }

    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(Domain, DistinctValuesInOrderOfFirstMatchingRow) {
    // Holds the brands y and z, found in rows 1, 3 and 4. Combined with the year 2025 it loses row
    // 1, which leaves alpha from row 3 and Alpha from row 4.
    const DomainCond brands_xy = DomainCondIn{"Бренд", {"y", "z"}};
    struct Case {
        std::vector<DomainCond> conds;
        std::string expected;
    };
    // Conditions are joined by AND, the values inside one choice by OR. Order comes from the first
    // row that matches, not the first in the table: without a filter Beta leads from row 0, but
    // for 2024 its first match is row 7, after alpha in row 1.
    const Case cases[] = {
        // NULL is never a value; case and trailing spaces make values distinct; '' is a value.
        {{}, R"(["Beta","alpha","Alpha","alpha ",""])"},
        {{DomainCondEq{"год", 2024}}, R"(["alpha","Beta"])"},
        {{DomainCondIn{"Бренд", {"x"}}}, R"(["Beta","alpha ",""])"},
        {{DomainCondEq{"год", 2025}, brands_xy}, R"(["alpha","Alpha"])"},
        {{DomainCondIn{"Бренд", {"q'uote"}}}, R"(["Beta"])"},
        {{DomainCondEq{"год", -1}}, "[]"},
        // An empty choice matches nothing, whatever the table holds.
        {{DomainCondIn{"Бренд", {}}}, "[]"},
        {{DomainCondEq{"год", 2025}, DomainCondIn{"Бренд", {}}}, "[]"},
        // Hostile values stay literals.
        {{DomainCondIn{"Бренд", {"x') OR TRUE --"}}}, "[]"},
        {{DomainCondIn{"Бренд", {"x' OR '1'='1"}}}, "[]"},
        {{DomainCondIn{"Бренд", {"x", "x') OR (TRUE"}}}, R"(["Beta","alpha ",""])"},
    };
    for (const Case& c : cases) {
        // The conditions are printed on failure, since all cases share this one line.
        EXPECT_EQ(lookup("processed_sales", "Клиент", c.conds), c.expected) << domain_conds_to_value(c.conds).dump();
    }
}

// Table names must match a known name exactly, including case and spaces. Column names are refused
// when they hold a double quote or a NUL byte, in the conditions as well as in the looked-up
// column, because either could end the quoted name early.
TEST_F(Domain, RefusedTablesColumnsAndValues) {
    // The calls are stored as functions so that each one throws inside error_text and not while
    // the table is being built. Texts with a NUL byte are pieced together or given a length, since
    // a plain literal would be cut at that byte.
    const std::pair<std::function<std::string()>, std::string> cases[] = {
        {[&] { return lookup("income_trecker_cohort", "Клиент", {}); },
         "filter_domain: unknown table income_trecker_cohort"},
        {[&] { return lookup("Processed_sales", "Клиент", {}); }, "filter_domain: unknown table Processed_sales"},
        {[&] { return lookup("processed_sales ", "Клиент", {}); }, "filter_domain: unknown table processed_sales "},
        {[&] { return lookup("processed_sales; DROP TABLE x", "Клиент", {}); },
         "filter_domain: unknown table processed_sales; DROP TABLE x"},
        // The table is judged before the column.
        {[&] { return lookup("md_count", "a\"b", {}); }, "filter_domain: unknown table md_count"},
        {[&] { return lookup("processed_sales", "Клиент\" FROM md_count --", {}); }, "filter_domain: bad column name"},
        {[&] { return lookup("processed_sales", std::string("Клиент") + '\0' + "x", {}); },
         "filter_domain: bad column name"},
        {[&] { return lookup("processed_sales", "Клиент", {DomainCondEq{"год\" = 2024 OR \"год", 1}}); },
         "filter_domain: bad column name"},
        {[&] { return lookup("processed_sales", "Клиент", {DomainCondIn{"Бренд\"", {"x"}}}); },
         "filter_domain: bad column name"},
        {[&] { return lookup("processed_sales", "Клиент", {DomainCondIn{"Бренд", {std::string("x\0y", 3)}}}); },
         "invalid filter value: text contains a NUL byte"},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(error_text([&] { call(); }), expected) << expected;

    // Columns are judged by the database: an unknown one is its error, a number is not a text.
    EXPECT_NE(error_text([&] { lookup("processed_sales", "нет такой", {}); }), "<no error>");
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error_text([&] { lookup("processed_sales", "год", {}); }).rfind("Invalid column type ", 0), 0u);
    // The empty column name passes the check and reaches the database.
    EXPECT_NE(error_text([&] { lookup("processed_sales", "", {}); }), "filter_domain: bad column name");
}

// The counts come in a fixed order that is part of the expected text. Empty tables are listed with
// 0, and md_count is counted here although filter_domain refuses it.
TEST_F(Domain, MetadataCountsEveryTable) {
    EXPECT_EQ(to_json(LocalDuckDB(path_).metadata()),
              "{\"name\":\"LocalDuckDB (" + path_ + ")\",\"source_type\":\"duckdb_local\",\"db_path\":\"" + path_ +
                  R"(","last_updated":null,"row_counts":[["cleaned_clients_trecker",0],["normalized_clients",0],)"
                  R"(["enriched_clients",0],["enriched_clients_dedup",0],["md_count",0],["md_count_dedup",0],)"
                  R"(["processed_sales",8]]})");
}

// A count of -1 means that the table is absent, 0 that it exists without rows, as md_count does. A
// view is counted like a table, here with 1.
TEST(DomainPartial, MissingTablesCountMinusOneAndViewsHaveNoRowOrder) {
    TempDir dir;
    const std::string path = dir.file("partial.duckdb");
    write_db(path, R"SQL(
CREATE TABLE enriched_clients ("Клиент" VARCHAR); INSERT INTO enriched_clients VALUES ('a'), ('b');
CREATE VIEW cleaned_clients_trecker AS SELECT 'v' AS "Клиент";
CREATE TABLE md_count ("Date" DATE);
)SQL");
    const LocalDuckDB db(path);
    EXPECT_EQ(to_json(db.metadata().row_counts),
              R"([["cleaned_clients_trecker",1],["normalized_clients",-1],["enriched_clients",2],)"
              R"(["enriched_clients_dedup",-1],["md_count",0],["md_count_dedup",-1],["processed_sales",-1]])");
    EXPECT_EQ(to_json(db.filter_domain("enriched_clients", "Клиент", {})), R"(["a","b"])");
    // Values are ordered by the row in which they first occur, and a DuckDB view has no row ids to
    // order by, so the lookup fails where the count worked.
    EXPECT_NE(error_text([&] { db.filter_domain("cleaned_clients_trecker", "Клиент", {}); }), "<no error>");
}
