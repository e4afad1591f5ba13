// Private helpers shared by the payment, plan-fact, receivables and SK reports.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/records.hpp"

namespace ostrel::second {

// The agency value that marks a direct sale (compared byte for byte, no trimming).
inline constexpr std::string_view DIRECT_SALE = "Прямая продажа";

// Order lines of enriched_clients with the payment total of their order key; filled with a
// six-part condition. Used by the Mega plan and the Mega receivables.
inline constexpr std::string_view MEGA_CTE_SQL =
    R"SQL(WITH f AS (SELECT * FROM enriched_clients WHERE {COND}),          pay AS (SELECT "ПО + пп" AS k, COALESCE(SUM("Сумма оплаты"), 0) AS paid                  FROM f WHERE "ПО + пп" IS NOT NULL GROUP BY 1),          ord AS (SELECT * FROM f WHERE "Стоимость GROSS (факт)" IS NOT NULL),          m AS (SELECT o.*, p.paid AS paid_agg                FROM ord o FULL OUTER JOIN pay p ON p.k = o."ПО + пп"))SQL";

// One result row of a payment-window statement.
struct RawPayment {
    std::string org;
    std::string direction;
    std::string client;
    std::string date;  // "YYYY-MM-DD"
    double amount = 0.0;
};

// The payment windows' table: one row per organisation, direction and client, one column per
// distinct date (in byte order), row and date totals, rows by total, largest first. The reports
// feed their rows straight from the result; this form serves the tests and the benchmark.
SalesAdvPayments payments_pivot_from_raw(const std::vector<RawPayment>& rows);

}  // namespace ostrel::second
