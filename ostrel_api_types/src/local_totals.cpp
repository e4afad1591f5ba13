// Sales totals: one shared computation behind the advertising, agency-contract and
// equipment reports.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "local_first_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {


// Computes the sales totals that three reports share: year sums, months, quarter pivots, sunburst
// pairs and a year-on-year series. A report's filters become one SQL condition, and the shared
// method runs its statements under it on a single connection. The Mega and equipment reports first
// read a leaked year, pass it in as the base of the year-on-year series, then move the shared
// parts into their own result and add what is theirs. The chosen price column affects the year's
// sales, the pivots and the prolongation sum, while the other parts use the fixed gross cost.
constexpr std::string_view kTotalsSql =
    R"SQL(SELECT COALESCE(SUM("{PRICE}"), 0), COALESCE(SUM("Сумма оплаты"), 0) FROM enriched_clients WHERE {COND})SQL";

// Payments are summed per key first and then joined to the order lines, so money is booked to the
// month of the line's "по", not to the month it was paid. The left join keeps lines without a
// payment, and COALESCE counts them as 0. Payments whose key has no order line do not appear.
constexpr std::string_view kMonthsSql =
    R"SQL(WITH f AS (SELECT * FROM enriched_clients WHERE {COND}), ord AS (SELECT * FROM f WHERE "Стоимость GROSS (факт)" IS NOT NULL), pay AS (SELECT "ПО + пп" AS k, SUM("Сумма оплаты") AS p FROM f GROUP BY 1) SELECT EXTRACT(MONTH FROM o."по")::INT AS m, SUM(o."Стоимость GROSS (факт)") AS sold, SUM(COALESCE(p.p, 0)) AS paid FROM ord o LEFT JOIN pay p ON p.k = o."ПО + пп" WHERE o."по" IS NOT NULL GROUP BY 1 ORDER BY 1)SQL";

// Lines without a name or quarter are left out, so a pivot can add up to less than the year's
// sales. The sunburst statement below keeps unnamed lines under a substitute text instead.
constexpr std::string_view kPivotSql =
    R"SQL(SELECT "{DIM}", "кв", COALESCE(SUM("{PRICE}"), 0) FROM enriched_clients WHERE {COND} AND "{DIM}" IS NOT NULL AND "кв" IS NOT NULL GROUP BY 1, 2)SQL";

// Equal values by parent, then label: the same sector order on every run.
constexpr std::string_view kPairsSql =
    R"SQL(SELECT COALESCE("{PARENT}", 'Не указано'), COALESCE("{LABEL}", 'Не указано'), COALESCE(SUM("Стоимость GROSS (факт)"), 0) FROM enriched_clients WHERE {COND} AND "Стоимость GROSS (факт)" IS NOT NULL GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2)SQL";

// Has to match, character for character, the start of the condition built for the filters;
// yoy_condition finds the year part by this text.
constexpr std::string_view kYoyYearOne = R"SQL("год" = {YEAR})SQL";
constexpr std::string_view kYoyYearTwo = R"SQL("год" IN ({B}, {B1}))SQL";

constexpr std::string_view kYoySql =
    R"SQL(SELECT "год", "период_по_мес", COALESCE(SUM("Стоимость GROSS (факт)"), 0) FROM enriched_clients WHERE {COND} AND "период_по_мес" IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2)SQL";

// The braces of the regular expression are literal text.
constexpr std::string_view kProlongSql =
    R"SQL(SELECT COALESCE(SUM(c."{PRICE}"), 0) FROM enriched_clients c WHERE c."Ссылка" IN ( SELECT DISTINCT "Регистратор" FROM normalized_registr_stati WHERE "Направление" IN ('Агентский Договор RADO') AND CAST(try_strptime(NULLIF(regexp_extract("Регистратор", '(\d{2}\.\d{2}\.\d{4})', 1), ''), '%d.%m.%Y') AS DATE) <= DATE '2026-02-03' AND "Период РК с" <= DATE '2026-01-10' AND "Трафик подрядный" IN ('Вострикова Алла')))SQL";

constexpr std::string_view kEquipmentSql =
    R"SQL(SELECT "Менеджер", "Клиент", COALESCE(SUM("Стоимость GROSS (факт)"), 0), COALESCE(SUM("Сумма оплаты"), 0) FROM enriched_clients WHERE {COND} AND "Менеджер" IS NOT NULL AND "Клиент" IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2)SQL";

// Larger total first, equal totals by key; rows whose total is not a number go after all
// others, by key. Keys are unique, so this is a strict total order.
bool pivot_row_before(const QuarterPivotRow& a, const QuarterPivotRow& b) {
    const bool a_nan = std::isnan(a.total);
    const bool b_nan = std::isnan(b.total);
    // When just one total is NaN, a goes first exactly if b is that one. NaN must be settled
    // before the comparison below, because it is neither greater than nor less than a number, and
    // the sort would lose the consistent order it requires.
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.total != b.total) return a.total > b.total;
    return a.key < b.key;
}

// Turns rows of name, quarter and amount into one row per name with a cell for each quarter found
// anywhere in the result. The dimension and price are pasted in as column names, so they must be
// known columns.
QuarterPivot quarter_pivot(const DuckConnection& conn, std::string_view dim, std::string_view price,
                           std::string_view cond) {
    DuckResult r = conn.query(fill_sql(kPivotSql, {{"DIM", dim}, {"PRICE", price}, {"COND", cond}}));
    std::vector<int32_t> quarters;
    std::unordered_map<std::string, std::map<int32_t, double>> by_key;
    while (r.next()) {
        std::string key = r.text(0);
        const int32_t quarter = r.i32(1);
        const double value = r.f64(2);
        quarters.push_back(quarter);
        // Starts a new cell at zero and leaves an existing one alone, so repeated name and quarter
        // pairs add up.
        auto [cell, fresh] = by_key[std::move(key)].try_emplace(quarter, 0.0);
        (void)fresh;
        cell->second += value;
    }
    std::sort(quarters.begin(), quarters.end());
    quarters.erase(std::unique(quarters.begin(), quarters.end()), quarters.end());

    QuarterPivot pivot;
    pivot.quarters = quarters;
    pivot.rows.reserve(by_key.size());
    for (auto& [key, amounts] : by_key) {
        QuarterPivotRow row;
        row.key = key;
        row.cells.reserve(quarters.size());
        for (int32_t q : quarters) {
            const auto hit = amounts.find(q);
            // No data gives an empty cell, distinct from a real zero. With quarters 1 and 2 and a
            // single amount of 30 in quarter 2, the cells are empty and 30, and the total is 30.
            row.cells.push_back(hit == amounts.end() ? std::nullopt : std::optional<double>(hit->second));
        }
        for (const auto& cell : row.cells) {
            if (cell) row.total += *cell;
        }
        pivot.rows.push_back(std::move(row));
    }
    // The rows come out of a hash map in no fixed order; the key as tie-break is what makes the
    // result repeatable.
    std::stable_sort(pivot.rows.begin(), pivot.rows.end(), pivot_row_before);
    return pivot;
}

std::vector<SunburstPair> sunburst_pairs(const DuckConnection& conn, std::string_view parent, std::string_view label,
                                         std::string_view cond) {
    DuckResult r = conn.query(fill_sql(kPairsSql, {{"PARENT", parent}, {"LABEL", label}, {"COND", cond}}));
    std::vector<SunburstPair> out;
    while (r.next()) out.push_back({r.text(0), r.text(1), r.f64(2)});
    return out;
}

// The filter condition with its leading year part widened to the base year and the one
// before. Only that leading part is rewritten: a filter value that happens to hold the
// same text stays the literal it was.
std::string yoy_condition(std::string_view cond, int32_t year, int32_t base) {
    // For year 2026 and base 2025, the leading "год" = 2026 becomes "год" IN (2025, 2024), and the
    // rest of the condition follows unchanged.
    const std::string one = fill_sql(kYoyYearOne, {{"YEAR", decimal(year)}});
    // The base is widened to 64 bits before the subtraction, so even the smallest 32-bit value
    // cannot overflow.
    const std::string two = fill_sql(kYoyYearTwo, {{"B", decimal(base)}, {"B1", decimal(int64_t{base} - 1)}});
    // If the condition does not start with the expected year part, it is returned as it is, and
    // the series then covers whatever years it already allowed.
    if (cond.substr(0, one.size()) != one) return std::string(cond);
    return two + std::string(cond.substr(one.size()));
}

std::string total_condition(int32_t year, const StrList& orgs, const StrList& directions, const StrList& managers,
                            const StrList& brands, const StrList& media_types) {
    return mega_clients_where(year, orgs, directions, managers, brands, media_types);
}

}  // namespace

// The shared computation; opens and closes its own connection.
SalesAdvTotal LocalDuckDB::sales_total_impl(int32_t year, const std::string& price_type, const StrList& orgs,
                                            const StrList& directions, const StrList& managers,
                                            const StrList& brands, const StrList& media_types,
                                            int32_t base_year) const {
    // Year and price type are judged before a connection is opened, so bad arguments cost no
    // database work.
    check_year(year);
    const std::string_view price = price_column(price_type);
    const std::string cond = total_condition(year, orgs, directions, managers, brands, media_types);
    const DuckConnection conn = connect();

    SalesAdvTotal out;
    {
        // An aggregate without GROUP BY gives one row even when nothing matches, and COALESCE
        // turns its NULL sums into zeros.
        DuckResult r = conn.single_row(fill_sql(kTotalsSql, {{"PRICE", price}, {"COND", cond}}));
        out.sales_year = r.f64(0);
        out.paid_year = r.f64(1);
    }
    {
        DuckResult r = conn.query(fill_sql(kMonthsSql, {{"COND", cond}}));
        while (r.next()) out.months.push_back({r.i32(0), r.f64(1), r.f64(2)});
    }
    out.manager_quarters = quarter_pivot(conn, "Менеджер", price, cond);
    out.brand_quarters = quarter_pivot(conn, "Бренд", price, cond);
    out.network_quarters = quarter_pivot(conn, "Сеть", price, cond);
    out.media_sunburst = sunburst_pairs(conn, "Вид медиа", "Сеть", cond);
    out.brand_sunburst = sunburst_pairs(conn, "Менеджер", "Бренд", cond);
    {
        // The only statement here whose condition is rewritten: it needs two years, while the
        // others stay on the requested one.
        DuckResult r = conn.query(fill_sql(kYoySql, {{"COND", yoy_condition(cond, year, base_year)}}));
        while (r.next()) out.yoy_months.push_back({r.i32(0), r.i32(1), r.f64(2)});
    }
    return out;
}

// Passes the requested year as the base, so the year-on-year series covers that year and the one
// before.
SalesAdvTotal LocalDuckDB::sales_adv_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                           const StrList& directions, const StrList& managers, const StrList& brands,
                                           const StrList& media_types) const {
    return sales_total_impl(year, price_type, orgs, directions, managers, brands, media_types, year);
}

SalesMegaTotal LocalDuckDB::sales_mega_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                             const StrList& directions, const StrList& managers,
                                             const StrList& brands, const StrList& media_types) const {
    // Repeated in the shared computation, but needed here as well, because the leaked year and the
    // prolongation sum are queried before that runs.
    check_year(year);
    const std::string_view price = price_column(price_type);
    const std::string cond = total_condition(year, orgs, directions, managers, brands, media_types);
    // Held open while the shared computation runs on its own connection.
    const DuckConnection conn = connect();
    const int32_t leaked = mega_leaked_year(conn, cond);
    // Takes only the price column: the year and the filter lists do not influence this sum, whose
    // conditions are fixed in the statement.
    const double prolong = conn.single_row(fill_sql(kProlongSql, {{"PRICE", price}})).f64(0);
    SalesAdvTotal t =
        sales_total_impl(year, price_type, orgs, directions, managers, brands, media_types, leaked);

    SalesMegaTotal out;
    out.sales_year = t.sales_year;
    out.paid_year = t.paid_year;
    out.prolong_sum = prolong;
    out.leaked_year = leaked;
    out.months = std::move(t.months);
    out.manager_quarters = std::move(t.manager_quarters);
    out.brand_quarters = std::move(t.brand_quarters);
    out.network_quarters = std::move(t.network_quarters);
    out.media_sunburst = std::move(t.media_sunburst);
    out.brand_sunburst = std::move(t.brand_sunburst);
    out.yoy_months = std::move(t.yoy_months);
    return out;
}

// Brand and media type are not offered as filters, so empty lists stand in for them, both in the
// local condition and in the shared call. The two must stay alike, or the equipment rows would
// describe a different selection from the totals.
SalesEqtTotal LocalDuckDB::sales_eqt_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                           const StrList& directions, const StrList& managers) const {
    check_year(year);
    // The price type is judged by the shared computation, after the leaked year is read.
    const std::string cond = mega_clients_where(year, orgs, directions, managers, {}, {});
    const DuckConnection conn = connect();
    const int32_t leaked = mega_leaked_year(conn, cond);
    SalesAdvTotal t = sales_total_impl(year, price_type, orgs, directions, managers, {}, {}, leaked);

    // The network pivot and the media sunburst are computed by the shared method but not carried
    // over into this result.
    SalesEqtTotal out;
    out.sales_year = t.sales_year;
    out.paid_year = t.paid_year;
    out.leaked_year = leaked;
    out.months = std::move(t.months);
    out.manager_quarters = std::move(t.manager_quarters);
    out.brand_quarters = std::move(t.brand_quarters);
    out.brand_sunburst = std::move(t.brand_sunburst);
    out.yoy_months = std::move(t.yoy_months);
    // One row per manager and client with sold and paid sums, under the same condition as the
    // totals. Lines lacking either name are skipped, so these rows can add up to less than the
    // year's figures.
    DuckResult r = conn.query(fill_sql(kEquipmentSql, {{"COND", cond}}));
    while (r.next()) out.equipment_rows.push_back({r.text(0), r.text(1), r.f64(2), r.f64(3)});
    return out;
}

}  // namespace ostrel
