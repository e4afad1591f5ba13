// Dashboard row reports: one statement each, rows mapped one to one onto records.
#include <atomic>
#include <charconv>
#include <ctime>

#include "local_first_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace local_first {

namespace {
// Null stands for the system clock. Being atomic, the pointer can be replaced while another thread
// is running a report.
std::atomic<LocalClockFn> g_clock{nullptr};
}

// Year and month in the process's local time zone, as text such as "2025" and "06". Both buffers
// start empty, so when localtime_r fails the function returns two empty strings instead of an
// error, and sales_by_month then falls back on its defaults.
YearMonthText system_local_year_month() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char year[16] = "";
    char month[8] = "";
    // localtime_r fills the caller's own struct, whereas localtime would share one static buffer
    // between threads.
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(year, sizeof year, "%Y", &local);
        std::strftime(month, sizeof month, "%m", &local);
    }
    return {year, month};
}

// Passing null brings the system clock back. The setting is process-wide and applies from the next
// call of local_year_month.
void set_local_clock(LocalClockFn fn) { g_clock.store(fn); }

YearMonthText local_year_month() {
    // Loaded once into a local, so the pointer that is tested is the one that is called, even if
    // set_local_clock stores null in between.
    const LocalClockFn fn = g_clock.load();
    return fn ? fn() : system_local_year_month();
}

}  // namespace local_first

namespace {

// Every ORDER BY ends on columns that tell its rows apart, so rows with equal keys come out in
// the same order, and a LIMIT keeps the same ones, on every run and whatever the engine's
// thread count. Grouped rows end on their group columns (qualified where an output name
// hides them); the sales listings, which have no key, end on every output column: rows that
// agree on all of them are the same line to the reader.
constexpr std::string_view kTopClientsSql = R"SQL(
            SELECT "Клиент",
                   SUM(COALESCE("Стоимость_GROSS_факт", 0)) AS gross,
                   SUM(COALESCE("Стоимость_NET_факт", 0))   AS net,
                   COUNT(*)                                 AS lines
            FROM enriched_clients_dedup
            WHERE "Клиент" IS NOT NULL
              AND "по" >= CAST(? AS DATE)
              AND "по" <  CAST(? AS DATE)
            GROUP BY "Клиент"
            ORDER BY gross DESC, "Клиент"
            LIMIT ?
        )SQL";

// Binds the last day, which is included, then the amount that debt must exceed. A missing sum
// counts as 0: gross 1000, payments 300 and no shipments leave 700, which passes a minimum of 699
// but not one of 700. Grouping uses the raw columns and the '?' is put in afterwards, so a NULL
// client and a client literally named '?' stay two rows.
constexpr std::string_view kDebtSql = R"SQL(
            SELECT COALESCE("Агентство_final", '?')   AS Агентство,
                   COALESCE("Менеджер", '?')           AS Менеджер,
                   COALESCE("Клиент", '?')             AS Клиент,
                   SUM(COALESCE("Стоимость_GROSS_факт", 0)
                     - COALESCE("Сумма_оплаты_total", 0)
                     - COALESCE("Сумма_отгрузки_total", 0)) AS debt
            FROM enriched_clients_dedup
            WHERE "по" >= DATE '2025-01-01'
              AND "по" <= CAST(? AS DATE)
            GROUP BY "Агентство_final", "Менеджер", "Клиент"
            HAVING debt > ?
            ORDER BY debt DESC, enriched_clients_dedup."Агентство_final", enriched_clients_dedup."Менеджер",
                     enriched_clients_dedup."Клиент"
            LIMIT 100
        )SQL";

// The placeholders take the current and the previous year alternately, three times over. Grouping
// is by both manager columns while one name is shown, so the same name can appear on several rows.
// The CASE has no COALESCE around the amount: a group whose rows all belong to the current year
// and have NULL amounts sums to NULL, which NULLS LAST puts at the end instead of ahead of real
// figures.
constexpr std::string_view kYoySql = R"SQL(
            SELECT COALESCE("Менеджер_final", "Менеджер", '?') AS Менеджер,
                   SUM(CASE WHEN "год" = ? THEN "Стоимость_NET_факт" ELSE 0 END) AS current_year,
                   SUM(CASE WHEN "год" = ? THEN "Стоимость_NET_факт" ELSE 0 END) AS previous_year,
                   SUM(CASE WHEN "год" = ? THEN "Стоимость_NET_факт" ELSE 0 END)
                 - SUM(CASE WHEN "год" = ? THEN "Стоимость_NET_факт" ELSE 0 END) AS delta
            FROM normalized_clients
            WHERE "год" IN (?, ?)
            GROUP BY "Менеджер_final", "Менеджер"
            ORDER BY current_year DESC NULLS LAST, normalized_clients."Менеджер_final", normalized_clients."Менеджер"
            LIMIT 30
        )SQL";

// Carries one placeholder of its own. Both templates put {0} straight after the year condition, so
// the agency has to be bound second.
constexpr std::string_view kAgencyCond = R"SQL(AND "Агентство_final" = ?)SQL";

// The nine columns are read by position in map_sales_row, so their order is fixed. The numbers in
// ORDER BY refer to these positions too, and a column added or moved changes the tie-breaking as
// well.
constexpr std::string_view kSalesMegaSql = R"SQL(
            SELECT "Ссылка",
                   COALESCE("Клиент", '') AS "Клиент",
                   COALESCE("Бренд", '') AS "Бренд",
                   CAST("Период С" AS VARCHAR) AS period_start,
                   CAST("по" AS VARCHAR) AS period_end,
                   COALESCE("Стоимость_NET_факт", 0),
                   COALESCE("Стоимость_GROSS_факт", 0),
                   COALESCE("Сумма_оплаты_total", 0),
                   COALESCE("Агентство_final", 'N/A') AS agency
            FROM processed_sales
            WHERE год = ?
              {0}
            ORDER BY "Период С" DESC, 1, 2, 3, 4, 5, 6, 7, 8, 9
            LIMIT 500
        )SQL";

// Same column order as the other sales listings, since they share map_sales_row. Rows whose
// category is NULL do not match LIKE and drop out.
constexpr std::string_view kSalesEquipmentSql = R"SQL(
            SELECT "Ссылка",
                   "Клиент",
                   "Бренд",
                   "Период С",
                   "по",
                   COALESCE("Стоимость_NET_факт", 0),
                   COALESCE("Стоимость_GROSS_факт", 0),
                   COALESCE("Сумма_оплаты_total", 0),
                   COALESCE("Агентство_final", '?')
            FROM processed_sales
            WHERE год = ?
              AND "ПО + пп" LIKE 'Оборудование%'
            ORDER BY "Период С" DESC, 1, 2, 3, 4, 5, 6, 7, 8, 9
            LIMIT 500
        )SQL";

// Differs from the equipment listing in that the category prefix is bound as a parameter, after
// the year.
constexpr std::string_view kSk123Sql = R"SQL(
            SELECT "Ссылка",
                   "Клиент",
                   "Бренд",
                   "Период С",
                   "по",
                   COALESCE("Стоимость_NET_факт", 0),
                   COALESCE("Стоимость_GROSS_факт", 0),
                   COALESCE("Сумма_оплаты_total", 0),
                   COALESCE("Агентство_final", '?')
            FROM processed_sales
            WHERE год = ?
              AND "ПО + пп" LIKE ?
            ORDER BY "Период С" DESC, 1, 2, 3, 4, 5, 6, 7, 8, 9
            LIMIT 500
        )SQL";

// A row needs a payment above zero to be listed; zero and negative totals are left out.
constexpr std::string_view kPaymentsSql = R"SQL(
            SELECT "Ссылка",
                   COALESCE("Клиент", '') AS "Клиент",
                   COALESCE("Бренд", '') AS "Бренд",
                   CAST("Период С" AS VARCHAR) AS period_start,
                   CAST("по" AS VARCHAR) AS period_end,
                   COALESCE("Стоимость_NET_факт", 0),
                   COALESCE("Стоимость_GROSS_факт", 0),
                   COALESCE("Сумма_оплаты_total", 0),
                   COALESCE("Агентство_final", 'N/A') AS agency
            FROM processed_sales
            WHERE год = ?
              AND "Сумма_оплаты_total" IS NOT NULL
              AND "Сумма_оплаты_total" > 0
            ORDER BY "Период С" DESC, 1, 2, 3, 4, 5, 6, 7, 8, 9
            LIMIT 500
        )SQL";

// The whole gross amount of a row goes to one side, however small the payment: gross 1000 with 10
// paid adds 1000 to paid and nothing to unpaid. The year filter uses its own column while the
// month comes from the end date, so one month number can occur under two calendar years; grouping
// by the year-month text keeps those apart. The outer condition removes one month, and only when
// the requested year equals the current one.
constexpr std::string_view kSalesByMonthSql = R"SQL(
            WITH monthly AS (
                SELECT
                    strftime('%Y-%m', "по")                          AS month,
                    CAST(strftime('%m', "по") AS INTEGER)            AS month_code,
                    COALESCE(SUM(CASE WHEN COALESCE("Сумма_оплаты_total", 0) > 0
                                      THEN "Стоимость_GROSS_факт" ELSE 0 END), 0) AS paid,
                    COALESCE(SUM(CASE WHEN COALESCE("Сумма_оплаты_total", 0) = 0
                                      THEN "Стоимость_GROSS_факт" ELSE 0 END), 0) AS unpaid
                FROM processed_sales
                WHERE год = ? {0}
                GROUP BY 1, 2
            )
            SELECT month, month_code, paid, unpaid, (paid + unpaid) AS total
            FROM monthly
            WHERE NOT (month_code = ?
                       AND ? = ?)
            ORDER BY month_code, month
        )SQL";

// The year zero-padded to at least four digits, then "-01-01".
std::string new_year_day(int64_t year) {
    // The sign is taken off first so that the padding counts digits alone: -5 becomes "0005" and
    // then "-0005-01-01". The 64-bit parameter lets every int32 year be negated without overflow.
    std::string digits = decimal(year < 0 ? -year : year);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return (year < 0 ? "-" : "") + digits + "-01-01";
}

// A whole decimal number with nothing around it; nullopt otherwise.
std::optional<int32_t> read_i32(std::string_view text) {
    int32_t v = 0;
    // from_chars skips no leading spaces and accepts no plus sign, and it stops at the first
    // character that is not a digit, so the end has to be compared as well: "06" gives 6, "6a"
    // gives nullopt.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Puts the condition, not the agency's value, into the SQL. The caller must bind the agency
// exactly when it is present, or the number of parameters no longer matches the placeholders.
std::string agency_clause(const std::optional<std::string>& agency, std::string_view tpl) {
    return fill_sql(tpl, {{"0", agency ? kAgencyCond : std::string_view()}});
}

}  // namespace

// Reads the current row by position, so every query passed to sales_rows must select these nine
// columns in this order.
SalesRow map_sales_row(const DuckResult& r) {
    SalesRow row;
    row.id = r.text(0);
    row.client = r.text(1);
    row.brand = r.text(2);
    row.period_start = r.text(3);
    row.period_end = r.text(4);
    row.net = r.f64(5);
    row.gross = r.f64(6);
    row.paid = r.f64(7);
    row.agency = r.text(8);
    return row;
}

// Positions follow the outer SELECT of kSalesByMonthSql.
SalesByMonthRow map_sales_by_month_row(const DuckResult& r) {
    SalesByMonthRow row;
    row.month = r.text(0);
    row.month_code = r.i32(1);
    row.paid = r.f64(2);
    row.unpaid = r.f64(3);
    row.total = r.f64(4);
    return row;
}

namespace {

// The result is declared after the connection and is therefore destroyed before it.
std::vector<SalesRow> sales_rows(const LocalDuckDB& db, std::string_view sql, const std::vector<SqlParam>& params) {
    const DuckConnection conn = db.connect();
    DuckResult r = conn.query(sql, params);
    std::vector<SalesRow> out;
    while (r.next()) out.push_back(map_sales_row(r));
    return out;
}

}  // namespace

std::vector<TopClientsRow> LocalDuckDB::top_clients(int32_t year, int32_t limit) const {
    check_year(year);
    const DuckConnection conn = connect();
    // A half-open range: 2025 gives "2025-01-01" up to but not including "2026-01-01", so 31
    // December still counts. The year is widened before 1 is added, which keeps the sum from
    // overflowing int32.
    DuckResult r = conn.query(kTopClientsSql, {new_year_day(year), new_year_day(int64_t{year} + 1), int64_t{limit}});
    std::vector<TopClientsRow> out;
    while (r.next()) out.push_back({r.text(0), r.f64(1), r.f64(2), r.i64(3)});
    return out;
}

std::vector<DebtRow> LocalDuckDB::debt(const std::string& date, double min_amount) const {
    const DuckConnection conn = connect();
    DuckResult r = conn.query(kDebtSql, {date, min_amount});
    std::vector<DebtRow> out;
    while (r.next()) out.push_back({r.text(0), r.text(1), r.text(2), r.f64(3)});
    return out;
}

std::vector<YoYRow> LocalDuckDB::yoy(int32_t year, int32_t prev_year) const {
    const DuckConnection conn = connect();
    // One value per placeholder in textual order: two for the yearly sums, two for delta, two for
    // the IN list.
    DuckResult r = conn.query(kYoySql, {year, prev_year, year, prev_year, year, prev_year});
    std::vector<YoYRow> out;
    while (r.next()) out.push_back({r.text(0), r.f64(1), r.f64(2), r.f64(3)});
    return out;
}

std::vector<SalesRow> LocalDuckDB::sales_mega(int32_t year, const std::optional<std::string>& agency) const {
    std::vector<SqlParam> params{year};
    // Must follow the year, matching where the agency condition lands in the statement.
    if (agency) params.emplace_back(*agency);
    return sales_rows(*this, agency_clause(agency, kSalesMegaSql), params);
}

std::vector<SalesRow> LocalDuckDB::sales_equipment(int32_t year) const {
    return sales_rows(*this, kSalesEquipmentSql, {year});
}

std::vector<SalesRow> LocalDuckDB::sk123(int32_t year, int32_t k) const {
    // For k = 2 the pattern is "SK2%", matching categories that begin with SK2.
    return sales_rows(*this, kSk123Sql, {year, "SK" + decimal(k) + "%"});
}

std::vector<SalesRow> LocalDuckDB::payments(int32_t year) const {
    return sales_rows(*this, kPaymentsSql, {year});
}

std::vector<SalesByMonthRow> LocalDuckDB::sales_by_month(int32_t year, const std::optional<std::string>& agency) const {
    const std::string sql = agency_clause(agency, kSalesByMonthSql);
    const DuckConnection conn = connect();
    // Read once per call: the running month of the current year is left out.
    const local_first::YearMonthText now = local_first::local_year_month();
    // An unreadable year is taken as the requested one, and an unreadable month as 13, which no
    // month number equals. With both unreadable, as after a failed localtime_r, no month is
    // dropped.
    const int32_t current_year = read_i32(now.year).value_or(year);
    const int32_t current_month = read_i32(now.month).value_or(13);
    std::vector<SqlParam> params{year};
    if (agency) params.emplace_back(*agency);
    // These go last because the month filter closes the statement. In June 2025 a request for 2025
    // binds 6, 2025, 2025 and June is left out; a request for 2024 binds 6, 2024, 2025, the years
    // differ, and June stays.
    params.insert(params.end(), {current_month, year, current_year});
    DuckResult r = conn.query(sql, params);
    std::vector<SalesByMonthRow> out;
    while (r.next()) out.push_back(map_sales_by_month_row(r));
    return out;
}

}  // namespace ostrel
