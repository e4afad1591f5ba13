// Argument checks of the payment, plan-fact, receivables and SK reports come before the
// database is opened: run against a folder, which passes construction but cannot be opened.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::TempDir;

namespace {


// One row of the table: a call with its arguments bound in, and the error text it must end in.
struct Case {
    // Printed with a failed expectation; without it a failure in the loop would not tell which
    // call it came from.
    const char* what;
    // Takes the database by const reference, so only const operations can be put in the table. The
    // lambdas use auto& and deduce the const type from this signature.
    std::function<void(const LocalDuckDB&)> call;
    std::string message;  // empty: the checks pass and the open fails
};

}  // namespace

// The error text tells how far a call got: an "invalid ..." message means an argument check
// stopped it, an "opening ..." message means all checks passed. No database file is needed for
// either.
TEST(SecondReportsArgs, ChecksComeBeforeTheOpen) {
    TempDir dir;
    // The folder itself, not a file in it, is the path; that is what makes each open fail.
    const std::string path = dir.path().string();
    // Shared by all cases. Construction must succeed here, otherwise no argument check would be
    // reached.
    const LocalDuckDB db(path);
    // Eight ASCII bytes and two bytes of one letter make ten, the length of a proper date, so a
    // check of the length alone would let it through. It has to be refused for its content, and
    // the message must repeat the bytes unchanged.
    const std::string ten_bytes_non_ascii = "2025-01-\xC3\xA9";  // "é" in the last two bytes
    // Limits are tried on both sides: days 0 and 367 are refused and 1 and 366 pass, years 1999
    // and 2101 are refused and 2000 and 2100 pass. The SK reports are narrower and refuse 2024 and
    // 2027. Calls with two bad arguments fix the order of the checks: days come before the year,
    // and so does the date. Dates are checked for form only, so month 13 gets as far as the open,
    // and so does "x" given as today. A bad year in a list is reported with the whole list.
    const std::vector<Case> cases = {
        {"days 0", [](auto& d) { d.sales_adv_payments(0, std::nullopt, {}, {}); }, "invalid days: 0"},
        {"days -3", [](auto& d) { d.sales_adv_payments(-3, "2025-01-01", {}, {}); }, "invalid days: -3"},
        {"days 367", [](auto& d) { d.sales_adv_payments(367, std::nullopt, {}, {}); }, "invalid days: 367"},
        {"days 366, bad today", [](auto& d) { d.sales_adv_payments(366, "2025-1-01", {}, {}); }, ""},
        {"mega days before year", [](auto& d) { d.sales_mega_payments(0, std::nullopt, 1999, {}, {}, {}, {}, {}); },
         "invalid days: 0"},
        {"mega year 1999", [](auto& d) { d.sales_mega_payments(7, std::nullopt, 1999, {}, {}, {}, {}, {}); },
         "invalid year: 1999"},
        {"mega year 2101", [](auto& d) { d.sales_mega_payments(1, std::nullopt, 2101, {}, {}, {}, {}, {}); },
         "invalid year: 2101"},
        {"mega 1 day, 2000", [](auto& d) { d.sales_mega_payments(1, "x", 2000, {}, {}, {}, {}, {}); }, ""},
        {"mega 366 days, 2100", [](auto& d) { d.sales_mega_payments(366, std::nullopt, 2100, {}, {}, {}, {}, {}); },
         ""},
        {"adv plan", [](auto& d) { d.sales_adv_payment_plan({}, {}); }, ""},
        {"mega plan 1999", [](auto& d) { d.sales_mega_payment_plan(1999, {}, {}, {}, {}, {}); }, "invalid year: 1999"},
        {"mega plan 2101", [](auto& d) { d.sales_mega_payment_plan(2101, {}, {}, {}, {}, {}); }, "invalid year: 2101"},
        {"mega plan 2100", [](auto& d) { d.sales_mega_payment_plan(2100, {}, {}, {}, {}, {}); }, ""},
        {"mega plan 2000", [](auto& d) { d.sales_mega_payment_plan(2000, {}, {}, {}, {}, {}); }, ""},
        {"eqt plan 2101", [](auto& d) { d.sales_eqt_payment_plan({}, {}, 2101, {}, {}, {}); }, "invalid year: 2101"},
        {"eqt plan 1999", [](auto& d) { d.sales_eqt_payment_plan({}, {}, 1999, {}, {}, {}); }, "invalid year: 1999"},
        {"eqt plan 2000", [](auto& d) { d.sales_eqt_payment_plan({}, {}, 2000, {}, {}, {}); }, ""},
        {"eqt plan 2100", [](auto& d) { d.sales_eqt_payment_plan({}, {}, 2100, {}, {}, {}); }, ""},
        {"years [2025, 1999]", [](auto& d) { d.payments_plan_fact({2025, 1999}, {}, {}); },
         "invalid years: [2025, 1999]"},
        {"years [2101]", [](auto& d) { d.payments_plan_fact({2101}, {}, {}); }, "invalid years: [2101]"},
        {"years [2000, 2100]", [](auto& d) { d.payments_plan_fact({2000, 2100}, {}, {}); }, ""},
        {"adv debt 9 bytes", [](auto& d) { d.sales_adv_debt("2025-1-01", {}, {}); }, "invalid date: 2025-1-01"},
        {"adv debt slashes", [](auto& d) { d.sales_adv_debt("2025/01/01", {}, {}); }, "invalid date: 2025/01/01"},
        {"eqt debt letter", [](auto& d) { d.sales_eqt_debt("2025-0a-01", {}, {}); }, "invalid date: 2025-0a-01"},
        {"eqt debt non-ASCII", [&](auto& d) { d.sales_eqt_debt(ten_bytes_non_ascii, {}, {}); },
         "invalid date: " + ten_bytes_non_ascii},
        {"eqt debt month 13", [](auto& d) { d.sales_eqt_debt("2025-13-01", {}, {}); }, ""},
        {"mega debt date before year", [](auto& d) { d.sales_mega_debt("bad", 1999, {}, {}, {}, {}, {}); },
         "invalid date: bad"},
        {"mega debt 1999", [](auto& d) { d.sales_mega_debt("2025-01-01", 1999, {}, {}, {}, {}, {}); },
         "invalid year: 1999"},
        {"mega debt 2101", [](auto& d) { d.sales_mega_debt("2025-01-01", 2101, {}, {}, {}, {}, {}); },
         "invalid year: 2101"},
        {"mega debt 2000", [](auto& d) { d.sales_mega_debt("2025-01-01", 2000, {}, {}, {}, {}, {}); }, ""},
        {"mega debt 2100", [](auto& d) { d.sales_mega_debt("2025-01-01", 2100, {}, {}, {}, {}, {}); }, ""},
        {"sk12 2024", [](auto& d) { d.sk12_quarters(2024, {}, {}); }, "invalid year: 2024"},
        {"sk12 2027", [](auto& d) { d.sk12_quarters(2027, {}, {}); }, "invalid year: 2027"},
        {"sk12 2025", [](auto& d) { d.sk12_quarters(2025, {}, {}); }, ""},
        {"sk3 2024", [](auto& d) { d.sk3_tab2(2024, {}, {}, {}); }, "invalid year: 2024"},
        {"sk3 2027", [](auto& d) { d.sk3_tab2(2027, {}, {}, {}); }, "invalid year: 2027"},
        {"sk3 2026", [](auto& d) { d.sk3_tab2(2026, {}, {}, {}); }, ""},
    };
    // Only this beginning is fixed; the text after it is the reason for the failed open and is not
    // compared.
    const std::string opening = "opening " + path + ": ";
    // The expectations do not stop the loop, so one run reports every case that fails.
    for (const Case& c : cases) {
        const std::string got = error_text([&] { c.call(db); });
        if (c.message.empty()) {
            // Taking a prefix from position 0 works for a shorter text too, so an unexpected
            // message fails the comparison and does not throw. The full text is printed, since the
            // prefix alone would hide the reason.
            EXPECT_EQ(got.substr(0, opening.size()), opening) << c.what << ": " << got;
        } else {
            // The whole message is compared, because it must name the refused value as it was
            // passed.
            EXPECT_EQ(got, c.message) << c.what;
        }
    }
}
