// Plan-versus-fact cohort: planned payment months against the months the money came in.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "local_second_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {

// Builds a cohort table that sets the cost planned for a month against the months in which it was
// paid. The method checks the years, turns the filters into one condition and runs two sums under
// it: one by planned month, one by planned and actual month. Both add up the same cost column, so
// a row's debt is the cost of its lines that have no payment month yet. Rows are filled in
// ascending month order because the running debt carries over from one to the next, and a total
// row closes the table.
constexpr std::string_view PLAN_FACT_BASE_SQL =
    R"SQL({YEARS} AND {ORGS} AND {DIRS} AND "Менеджер" IN (SELECT DISTINCT "Менеджер" FROM income_trecker_cohort WHERE {YEARS} AND {FIXED_ORGS} AND {FIXED_DIRS}) AND ("Взаимозачет" <> 'Да' OR "Взаимозачет" IS NULL OR "payment_month" IS NOT NULL))SQL";
constexpr std::string_view PLAN_FACT_PLAN_SQL =
    R"SQL(SELECT "payment_month_plan", COALESCE(SUM("Стоимость GROSS (факт)"), 0) FROM income_trecker_cohort WHERE {FILTER} AND "payment_month_plan" IS NOT NULL GROUP BY 1)SQL";
constexpr std::string_view PLAN_FACT_FACT_SQL =
    R"SQL(SELECT "payment_month_plan", "payment_month", COALESCE(SUM("Стоимость GROSS (факт)"), 0) FROM income_trecker_cohort WHERE {FILTER} AND "payment_month_plan" IS NOT NULL AND "payment_month" IS NOT NULL GROUP BY 1, 2)SQL";

std::string years_text(const std::vector<int32_t>& years) {
    std::string out = "[";
    for (std::size_t i = 0; i < years.size(); ++i) {
        if (i) out += ", ";
        out += decimal(years[i]);
    }
    out += ']';
    return out;
}

}  // namespace

PlanFactCohort LocalDuckDB::payments_plan_fact(const std::vector<int32_t>& years, const StrList& orgs,
                                               const StrList& directions) const {
    // The check runs before any SQL is built, and one bad year rejects the whole list. An empty
    // list passes it.
    for (int32_t y : years) {
        if (y < 2000 || y > 2100) throw Error("invalid years: " + years_text(years));
    }
    const std::string base = fill_sql(PLAN_FACT_BASE_SQL,
                                      {{"YEARS", sql_in_i32("\"год\"", years)},
                                       {"ORGS", sql_in("Организация", orgs)},
                                       {"DIRS", sql_in("Направление деятельности", directions)},
                                       {"FIXED_ORGS", sql_in("Организация", FIXED_ORGS)},
                                       {"FIXED_DIRS", sql_in("Направление деятельности", FIXED_DIRS)}});
    // The years are applied twice: to the year column and to the year of the payment date. With
    // 2025 alone, a 2025 line dated January 2026 drops out of both sums.
    const std::string filter =
        base + " AND " + sql_in_i32("EXTRACT(YEAR FROM \"ДатаОплаты (РО)\")::INT", years);

    DuckConnection conn = connect();
    std::map<std::string, double> plan_sums;
    {
        DuckResult r = conn.query(fill_sql(PLAN_FACT_PLAN_SQL, {{"FILTER", filter}}));
        while (r.next()) {
            std::string month = r.text(0);
            const double amount = r.f64(1);
            plan_sums[std::move(month)] += amount;
        }
    }
    std::map<std::pair<std::string, std::string>, double> cohort;
    std::map<std::string, std::size_t> fact_index;
    {
        DuckResult r = conn.query(fill_sql(PLAN_FACT_FACT_SQL, {{"FILTER", filter}}));
        while (r.next()) {
            std::string plan_month = r.text(0);
            std::string fact_month = r.text(1);
            const double amount = r.f64(2);
            // Copies the month before the next line moves it into the cohort key; swapping the two
            // would register an emptied string.
            fact_index.emplace(fact_month, 0);
            cohort[{std::move(plan_month), std::move(fact_month)}] += amount;
        }
    }

    PlanFactCohort out;
    for (auto& [month, index] : fact_index) {
        index = out.fact_months.size();
        out.fact_months.push_back(month);
    }
    const std::size_t n = out.fact_months.size();

    // The cohort map is ordered by planned month first, so its keys give the plan months in order.
    std::vector<std::string> plan_months;
    for (const auto& [key, amount] : cohort) {
        if (plan_months.empty() || plan_months.back() != key.first) plan_months.push_back(key.first);
    }
    // Rows come from the cohort alone. A planned month with no payment gets no row, and its plan
    // enters neither the running debt nor the total.
    if (plan_months.empty()) return out;

    double running = 0.0;
    for (const std::string& month : plan_months) {
        PlanFactRow row;
        row.plan_month = month;
        row.cells.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            auto hit = cohort.find({month, out.fact_months[i]});
            if (hit != cohort.end()) row.cells[i] = hit->second;
        }
        double fact = 0.0;
        // Counts money that came in by the end of the planned month. With plan 100 for 2025-03 and
        // payments of 20 in 2025-02, 30 in 2025-03 and 40 in 2025-04, fact is 90 and fact_eom 50,
        // so debt is 10 and debt_eom 50. Months are compared as text, which needs labels that sort
        // in calendar order.
        double fact_eom = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            fact += row.cells[i];
            if (out.fact_months[i] <= month) fact_eom += row.cells[i];
        }
        auto plan = plan_sums.find(month);
        row.fact_sum = fact;
        row.plan_sum = plan != plan_sums.end() ? plan->second : 0.0;
        row.debt = row.plan_sum - row.fact_sum;
        running += row.debt;
        row.debt_cum = running;
        row.fact_eom = fact_eom;
        row.debt_eom = row.plan_sum - row.fact_eom;
        out.rows.push_back(std::move(row));
    }

    PlanFactRow total;
    total.plan_month = "Total";
    total.cells.assign(n, 0.0);
    for (const PlanFactRow& row : out.rows) {
        for (std::size_t i = 0; i < n; ++i) total.cells[i] += row.cells[i];
        total.fact_sum += row.fact_sum;
        total.plan_sum += row.plan_sum;
        total.debt += row.debt;
        total.fact_eom += row.fact_eom;
        total.debt_eom += row.debt_eom;
    }
    // The running debt is already a sum, so adding it up over the rows would count early debts
    // again. The last row holds the final balance, and the early return above guarantees that a
    // row exists.
    total.debt_cum = out.rows.back().debt_cum;
    out.total = std::move(total);
    return out;
}

}  // namespace ostrel
