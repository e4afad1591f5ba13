// Private helpers of the dashboard, domain, totals and meeting reports.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/duckdb_conn.hpp"
#include "ostrel/records.hpp"

namespace ostrel {

// Row mappings shared by the sales listings and the monthly report.
SalesRow map_sales_row(const DuckResult& r);
SalesByMonthRow map_sales_by_month_row(const DuckResult& r);


}  // namespace ostrel

namespace ostrel::local_first {

// The local calendar year ("%Y") and month ("%m") as the clock writes them.
struct YearMonthText {
    std::string year;
    std::string month;
};

using LocalClockFn = YearMonthText (*)();

// The machine's clock in its local time zone.
YearMonthText system_local_year_month();

// Clock read by the monthly sales report; tests fix the date through it. A null function
// restores the system clock. Safe to call while reports run on other threads.
void set_local_clock(LocalClockFn fn);
YearMonthText local_year_month();

}  // namespace ostrel::local_first
