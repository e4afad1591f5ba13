// Payment windows (money received in the last days, pivoted by date) and payment plans by
// month of the planned payment date.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "local_second_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {

constexpr std::string_view ADV_WINDOW_SQL =
    R"SQL(SELECT "Организация", "Направление деятельности", "Клиент", CAST("Дата оплаты факт" AS DATE)::VARCHAR AS dt, SUM("Сумма оплаты") FROM enriched_clients WHERE {ORGS} AND {DIRS} AND CAST("Дата оплаты факт" AS DATE) BETWEEN DATE '{START}' AND DATE '{TODAY}' AND "Организация" IS NOT NULL AND "Направление деятельности" IS NOT NULL AND "Клиент" IS NOT NULL GROUP BY 1, 2, 3, 4)SQL";
constexpr std::string_view MEGA_WINDOW_SQL =
    R"SQL(SELECT "Организация", "Направление деятельности", "Клиент", CAST("Дата оплаты факт" AS DATE)::VARCHAR AS dt, SUM("Сумма оплаты") FROM enriched_clients WHERE {COND} AND CAST("Дата оплаты факт" AS DATE) BETWEEN DATE '{START}' AND DATE '{TODAY}' AND "Организация" IS NOT NULL AND "Направление деятельности" IS NOT NULL AND "Клиент" IS NOT NULL GROUP BY 1, 2, 3, 4)SQL";
constexpr std::string_view ADV_PLAN_SQL =
    R"SQL({CTE} SELECT strftime('%Y-%m', "ДатаОплаты (РО)") AS mon, SUM(COALESCE("Стоимость GROSS (факт)", 0)) AS sold, SUM(COALESCE(paid_agg, 0)) AS paid FROM m WHERE "ДатаОплаты (РО)" IS NOT NULL AND "ДатаОплаты (РО)" >= DATE '2025-01-01' AND "ДатаОплаты (РО)" <= DATE '2262-04-11' GROUP BY 1 ORDER BY 1)SQL";
constexpr std::string_view MEGA_PLAN_SQL =
    R"SQL({CTE} SELECT strftime('%Y-%m', "ДатаОплаты (РО)") AS mon, SUM(COALESCE("Стоимость GROSS (факт)", 0)) AS sold, SUM(COALESCE(paid_agg, 0)) AS paid FROM m WHERE "по" IS NOT NULL AND "ДатаОплаты (РО)" IS NOT NULL AND "ДатаОплаты (РО)" <= DATE '2262-04-11' GROUP BY 1 ORDER BY 1)SQL";

struct RawPayment {
    std::string org;
    std::string direction;
    std::string client;
    std::string date;
    double amount = 0.0;
};

// Largest total first; rows whose total is NaN go after every number. Equal totals (and two
// NaN totals) fall back on the texts, so the order is a strict weak order.
bool pivot_row_before(const PaymentPivotRow& a, const PaymentPivotRow& b) {
    const bool a_nan = std::isnan(a.total);
    const bool b_nan = std::isnan(b.total);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan) {
        if (a.total > b.total) return true;
        if (a.total < b.total) return false;
    }
    return std::tie(a.org, a.direction, a.client) < std::tie(b.org, b.direction, b.client);
}

SalesAdvPayments payments_pivot_from_raw(std::vector<RawPayment> raw) {
    SalesAdvPayments out;
    std::map<std::string, std::size_t> date_index;
    for (const RawPayment& r : raw) date_index.emplace(r.date, 0);
    out.dates.reserve(date_index.size());
    for (auto& [date, index] : date_index) {
        index = out.dates.size();
        out.dates.push_back(date);
    }
    const std::size_t n = out.dates.size();

    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> row_index;
    for (RawPayment& r : raw) {
        auto [it, fresh] = row_index.try_emplace(std::tuple(r.org, r.direction, r.client), out.rows.size());
        if (fresh) {
            PaymentPivotRow row;
            row.org = std::move(r.org);
            row.direction = std::move(r.direction);
            row.client = std::move(r.client);
            row.by_date.assign(n, 0.0);
            out.rows.push_back(std::move(row));
        }
        out.rows[it->second].by_date[date_index.at(r.date)] += r.amount;
    }
    for (PaymentPivotRow& row : out.rows) {
        double total = 0.0;
        for (double v : row.by_date) total += v;
        row.total = total;
    }
    std::stable_sort(out.rows.begin(), out.rows.end(), pivot_row_before);

    out.totals.assign(n, 0.0);
    for (const PaymentPivotRow& row : out.rows) {
        for (std::size_t i = 0; i < n; ++i) out.totals[i] += row.by_date[i];
    }
    double grand = 0.0;
    for (double v : out.totals) grand += v;
    out.grand_total = grand;
    return out;
}

std::vector<RawPayment> read_raw_payments(const DuckConnection& conn, const std::string& sql) {
    std::vector<RawPayment> rows;
    DuckResult r = conn.query(sql);
    while (r.next()) rows.push_back(RawPayment{r.text(0), r.text(1), r.text(2), r.text(3), r.f64(4)});
    return rows;
}

std::vector<PaymentPlanMonth> read_plan_months(const DuckConnection& conn, const std::string& sql) {
    std::vector<PaymentPlanMonth> months;
    DuckResult r = conn.query(sql);
    while (r.next()) months.push_back(PaymentPlanMonth{r.text(0), r.f64(1), r.f64(2)});
    return months;
}

}  // namespace

SalesAdvPayments LocalDuckDB::sales_adv_payments(int32_t days, const std::optional<std::string>& today,
                                                 const StrList& orgs, const StrList& directions) const {
    check_days(days);
    DuckConnection conn = connect();
    const std::string end = resolve_today(conn, today);
    const std::string start = shift_days(end, -static_cast<int64_t>(days));
    const std::string sql = fill_sql(ADV_WINDOW_SQL, {{"ORGS", sql_in("Организация", orgs)},
                                                      {"DIRS", sql_in("Направление деятельности", directions)},
                                                      {"START", start},
                                                      {"TODAY", end}});
    return payments_pivot_from_raw(read_raw_payments(conn, sql));
}

SalesAdvPayments LocalDuckDB::sales_mega_payments(int32_t days, const std::optional<std::string>& today, int32_t year,
                                                  const StrList& orgs, const StrList& directions,
                                                  const StrList& managers, const StrList& brands,
                                                  const StrList& media_types) const {
    check_days(days);
    check_year(year);
    const std::string cond = mega_clients_where(year, orgs, directions, managers, brands, media_types);
    DuckConnection conn = connect();
    const std::string end = resolve_today(conn, today);
    const std::string start = shift_days(end, -static_cast<int64_t>(days));
    const std::string sql = fill_sql(MEGA_WINDOW_SQL, {{"COND", cond}, {"START", start}, {"TODAY", end}});
    return payments_pivot_from_raw(read_raw_payments(conn, sql));
}

std::vector<PaymentPlanMonth> LocalDuckDB::sales_adv_payment_plan(const StrList& orgs,
                                                                  const StrList& directions) const {
    const std::string sql = fill_sql(ADV_PLAN_SQL, {{"CTE", adv_df_plot_cte(orgs, directions)}});
    DuckConnection conn = connect();
    return read_plan_months(conn, sql);
}

MegaPaymentPlan LocalDuckDB::sales_eqt_payment_plan(const StrList& orgs, const StrList& directions, int32_t leak_year,
                                                    const StrList& leak_orgs, const StrList& leak_directions,
                                                    const StrList& leak_managers) const {
    check_year(leak_year);
    const std::string leak_cond = mega_clients_where(leak_year, leak_orgs, leak_directions, leak_managers, {}, {});
    const std::string sql = fill_sql(ADV_PLAN_SQL, {{"CTE", adv_df_plot_cte(orgs, directions)}});
    DuckConnection conn = connect();
    MegaPaymentPlan out;
    out.leaked_year = mega_leaked_year(conn, leak_cond);
    out.months = read_plan_months(conn, sql);
    return out;
}

MegaPaymentPlan LocalDuckDB::sales_mega_payment_plan(int32_t year, const StrList& orgs, const StrList& directions,
                                                     const StrList& managers, const StrList& brands,
                                                     const StrList& media_types) const {
    check_year(year);
    const std::string cond = mega_clients_where(year, orgs, directions, managers, brands, media_types);
    const std::string sql = fill_sql(MEGA_PLAN_SQL, {{"CTE", fill_sql(second::MEGA_CTE_SQL, {{"COND", cond}})}});
    DuckConnection conn = connect();
    MegaPaymentPlan out;
    out.leaked_year = mega_leaked_year(conn, cond);
    out.months = read_plan_months(conn, sql);
    return out;
}

}  // namespace ostrel
