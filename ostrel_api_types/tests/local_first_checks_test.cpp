// Argument checks of the dashboard, domain, totals and meeting reports: each is made before
// the database is opened, so a vanished database file never hides it.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {


// Passed wherever a report takes a list of filter values and the case is about another argument,
// so no filter value can be what gets refused.
const StrList kNone;

}  // namespace

// The file is there while LocalDuckDB is constructed and gone before the first report call. From
// then on a call can fail in two ways only: on its own argument check, with the exact text listed,
// or at the open, with a message that starts with the path. Which message arrives tells on which
// side of the open a check sits.
TEST(FirstReportChecks, EveryCheckComesBeforeTheOpen) {
    TempDir dir;
    const std::string path = dir.file("gone.duckdb");
    write_db(path, "CREATE TABLE t (x INTEGER);");
    const LocalDuckDB db(path);
    std::filesystem::remove(path);
    // Only this beginning is compared later, because the rest of the message comes from the
    // database.
    const std::string opening = "opening " + path + ": ";

    // Some cases carry two bad arguments to fix the order of the checks. Year 1999 with price type
    // "x" must report the year, so the year is judged before the price type; md_count with the
    // column a"b must report the table, so the table name is judged before the column name. Price
    // types are matched exactly: "Gross", " NET" and "GROSS " are refused and quoted back with
    // their spaces.
    const std::pair<std::function<void()>, std::string> refused[] = {
        {[&] { db.top_clients(1999, 10); }, "invalid year: 1999"},
        {[&] { db.top_clients(2101, 10); }, "invalid year: 2101"},
        {[&] { db.sales_adv_total(1999, "NET", kNone, kNone, kNone, kNone, kNone); }, "invalid year: 1999"},
        {[&] { db.sales_adv_total(2101, "net", kNone, kNone, kNone, kNone, kNone); }, "invalid year: 2101"},
        {[&] { db.sales_adv_total(2025, "net", kNone, kNone, kNone, kNone, kNone); }, "invalid price_type: net"},
        {[&] { db.sales_adv_total(2025, "Gross", kNone, kNone, kNone, kNone, kNone); }, "invalid price_type: Gross"},
        {[&] { db.sales_adv_total(2025, " NET", kNone, kNone, kNone, kNone, kNone); }, "invalid price_type:  NET"},
        {[&] { db.sales_mega_total(1999, "x", kNone, kNone, kNone, kNone, kNone); }, "invalid year: 1999"},
        {[&] { db.sales_mega_total(2025, "GROSS ", kNone, kNone, kNone, kNone, kNone); },
         "invalid price_type: GROSS "},
        {[&] { db.sales_eqt_total(2101, "x", kNone, kNone, kNone); }, "invalid year: 2101"},
        {[&] { db.sales_adv_meeting("2025-3-01", 2025, 1); }, "invalid meeting args: 2025-3-01 2025 1"},
        {[&] { db.sales_adv_meeting("2025/03/01", 2025, 1); }, "invalid meeting args: 2025/03/01 2025 1"},
        {[&] { db.sales_adv_meeting("2025-03-0a", 2025, 1); }, "invalid meeting args: 2025-03-0a 2025 1"},
        {[&] { db.sales_adv_meeting("2025-03-011", 2025, 1); }, "invalid meeting args: 2025-03-011 2025 1"},
        {[&] { db.sales_adv_meeting("2025-03-01", 1999, 1); }, "invalid meeting args: 2025-03-01 1999 1"},
        {[&] { db.sales_adv_meeting("2025-03-01", 2025, 0); }, "invalid meeting args: 2025-03-01 2025 0"},
        {[&] { db.sales_adv_meeting("2025-03-01", 2025, 5); }, "invalid meeting args: 2025-03-01 2025 5"},
        {[&] { db.sales_adv_meeting("2025-03-01", 2101, 4); }, "invalid meeting args: 2025-03-01 2101 4"},
        {[&] { db.sales_adv_cumulative(2101); }, "invalid year: 2101"},
        {[&] { db.sales_adv_cumulative(1999); }, "invalid year: 1999"},
        {[&] { db.filter_domain("income_trecker_cohort", "Клиент", {}); },
         "filter_domain: unknown table income_trecker_cohort"},
        {[&] { db.filter_domain("md_count", "a\"b", {}); }, "filter_domain: unknown table md_count"},
        {[&] { db.filter_domain("enriched_clients", "a\"b", {}); }, "filter_domain: bad column name"},
    };
    // The whole message is compared, so rewording a check in the library means changing the table
    // above as well.
    for (const auto& [call, expected] : refused) EXPECT_EQ(error_text(call), expected) << expected;

    // Everything else reaches the open, and its failure names the path first.
    const std::function<void()> opened[] = {
        [&] { db.top_clients(2000, 10); },
        [&] { db.top_clients(2100, 10); },
        [&] { db.debt("not a date", 0.0); },
        [&] { db.yoy(1, 2); },
        [&] { db.sales_mega(1, std::string("x")); },
        [&] { db.sales_equipment(1); },
        [&] { db.sk123(1, -1); },
        [&] { db.payments(1); },
        [&] { db.sales_by_month(1, std::nullopt); },
        [&] { db.sales_adv_total(2000, "NET", kNone, kNone, kNone, kNone, kNone); },
        [&] { db.sales_mega_total(2100, "GROSS", kNone, kNone, kNone, kNone, kNone); },
        // The equipment report judges the price type only after reading the leaked year.
        [&] { db.sales_eqt_total(2025, "net", kNone, kNone, kNone); },
        [&] { db.sales_adv_meeting("2025-13-45", 2025, 4); },
        // Years 2000 to 2100 and quarters 1 to 4, both ends included.
        [&] { db.sales_adv_meeting("2025-03-01", 2000, 1); },
        [&] { db.sales_adv_meeting("2025-03-01", 2100, 4); },
        [&] { db.sales_adv_cumulative(2000); },
        [&] { db.sales_adv_cumulative(2100); },
        // Conditions are judged after the open.
        [&] { db.filter_domain("processed_sales", "Клиент", {DomainCondEq{"a\"b", 1}}); },
        [&] { db.metadata(); },
    };
    // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
    // message begins with the path. The text after << is evaluated on failure only, and the report
    // is then called a second time to show its message.
    for (std::size_t i = 0; i < std::size(opened); ++i) {
        EXPECT_EQ(error_text(opened[i]).rfind(opening, 0), 0u) << "case " << i << ": " << error_text(opened[i]);
    }
}
