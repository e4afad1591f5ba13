// Receivables: positive debts of order lines whose planned payment date has passed, split or
// totalled on direct sales.
#include <string>
#include <vector>

#include "local_second_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {

// Equal debts fall back on the grouped columns, as in the other two reports: one order every run.
constexpr std::string_view ADV_DEBT_SQL =
    R"SQL({CTE}, plot AS ( SELECT COALESCE("Агентство", 'Не указано') AS agency, COALESCE("Ссылка", 'Не указано') AS link, COALESCE("Менеджер", 'Не указано') AS manager, COALESCE("ЮрЛ Клиента", 'Не указано') AS client_legal, COALESCE("Клиент", 'Не указано') AS client, COALESCE("Сеть", 'Не указано') AS network, COALESCE("Заказ-Счет", 'Не указано') AS order_bill, COALESCE("Приложение", 'Не указано') AS appendix, "по", "ДатаОплаты (РО)", ("Стоимость GROSS (факт)" - paid_agg) AS debt FROM m WHERE "ДатаОплаты (РО)" IS NOT NULL AND "ДатаОплаты (РО)" >= DATE '2025-01-01' AND "ДатаОплаты (РО)" <= DATE '2262-04-11') SELECT agency, link, manager, client_legal, client, network, order_bill, appendix, "по"::VARCHAR, "ДатаОплаты (РО)"::VARCHAR, SUM(debt) FROM plot WHERE debt > 0 AND "ДатаОплаты (РО)" <= DATE '{DATE}' AND "по" >= DATE '2025-01-01' GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 ORDER BY 11 DESC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)SQL";
// Lines without an agency, manager or client are dropped here, where the other two reports show a
// substitute text. The test debt > 0 works on single lines before the sum, so an overpaid line
// does not offset others in its group: debts of 60 and -20 give 60, not 40.
constexpr std::string_view EQT_DEBT_SQL =
    R"SQL({CTE}, plot AS ( SELECT "Агентство", "Менеджер", "Клиент", "по", "ДатаОплаты (РО)", ("Стоимость GROSS (факт)" - paid_agg) AS debt FROM m WHERE "ДатаОплаты (РО)" IS NOT NULL AND "ДатаОплаты (РО)" >= DATE '2025-01-01' AND "ДатаОплаты (РО)" <= DATE '2262-04-11') SELECT "Агентство", "Менеджер", "Клиент", "по"::VARCHAR, SUM(debt) FROM plot WHERE debt > 0 AND "ДатаОплаты (РО)" <= DATE '{DATE}' AND "по" > DATE '2025-03-01' AND "Агентство" IS NOT NULL AND "Менеджер" IS NOT NULL AND "Клиент" IS NOT NULL AND "по" IS NOT NULL GROUP BY 1, 2, 3, 4 ORDER BY 5 DESC, 1, 2, 3, 4)SQL";
// The full outer join in the CTE also yields payment totals that matched no order line; their "по"
// is NULL, so the first condition removes them. An order line without a key finds no payment
// total, and COALESCE then makes its full cost the debt instead of a NULL that debt > 0 would
// discard.
constexpr std::string_view MEGA_DEBT_PLOT_SQL =
    R"SQL({CTE}, plot AS ( SELECT COALESCE("Агентство", 'Не указано') AS agency, COALESCE("Ссылка", 'Не указано') AS link, COALESCE("Менеджер", 'Не указано') AS manager, COALESCE("ЮрЛ Клиента", 'Не указано') AS client_legal, COALESCE("Клиент", 'Не указано') AS client, COALESCE("Сеть", 'Не указано') AS network, COALESCE("Заказ-Счет", 'Не указано') AS order_bill, COALESCE("Приложение", 'Не указано') AS appendix, "по", "ДатаОплаты (РО)", (COALESCE("Стоимость GROSS (факт)", 0) - COALESCE(paid_agg, 0)) AS debt FROM m WHERE "по" IS NOT NULL AND "ДатаОплаты (РО)" IS NOT NULL AND "ДатаОплаты (РО)" <= DATE '2262-04-11'))SQL";
constexpr std::string_view MEGA_DEBT_ROWS_SQL =
    R"SQL({PREFIX} SELECT agency, link, manager, client_legal, client, network, order_bill, appendix, "по"::VARCHAR, "ДатаОплаты (РО)"::VARCHAR, SUM(debt) FROM plot WHERE debt > 0 AND "ДатаОплаты (РО)" <= DATE '{DATE}' AND "по" >= DATE '2025-01-01' GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 ORDER BY 11 DESC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)SQL";
// Starts after 1 March 2025, while the row list above starts on 1 January 2025. Debts placed in
// January or February therefore appear in the rows and their totals but not here, and the months
// need not add up to those totals.
constexpr std::string_view MEGA_DEBT_MONTHS_SQL =
    R"SQL({PREFIX} SELECT strftime('%Y-%m', "по"), SUM(debt) FROM plot WHERE debt > 0 AND "ДатаОплаты (РО)" <= DATE '{DATE}' AND "по" > DATE '2025-03-01' GROUP BY 1 ORDER BY 1)SQL";

// Reads columns by position, so the advertising and Mega row statements must both keep the same
// select list: ten grouping columns, then the summed debt at index 10. The rows stay in the order
// the statement gives them, largest debt first.
std::vector<DebtDisplayRow> read_display_rows(const DuckConnection& conn, const std::string& sql) {
    std::vector<DebtDisplayRow> rows;
    DuckResult r = conn.query(sql);
    while (r.next()) {
        DebtDisplayRow row;
        row.agency = r.text(0);
        row.link = r.text(1);
        row.manager = r.text(2);
        row.client_legal = r.text(3);
        row.client = r.text(4);
        row.network = r.text(5);
        row.order_bill = r.text(6);
        row.appendix = r.text(7);
        row.placement_month = r.text(8);
        row.payment_plan_date = r.text(9);
        row.debt = r.f64(10);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Splits rows on the direct-sale agency, keeping their order, and totals both halves.
template <class Row, class Result>
void split_on_direct_sale(std::vector<Row> rows, Result& out) {
    // Totals are added onto what the result already holds, so callers pass a fresh one. Debts of
    // 100, 70 and 30, with the 70 on direct sale, give clients_total 70 and agency_total 130, and
    // the agency rows stay in the order 100, 30.
    for (Row& row : rows) {
        if (row.agency == second::DIRECT_SALE) {
            out.clients_total += row.debt;
            out.client_rows.push_back(std::move(row));
        } else {
            out.agency_total += row.debt;
            out.agency_rows.push_back(std::move(row));
        }
    }
}

}  // namespace

SalesAdvDebt LocalDuckDB::sales_adv_debt(const std::string& date, const StrList& orgs,
                                         const StrList& directions) const {
    // Must come before the statement is filled, because the date is pasted into it as text between
    // quotes.
    check_date(date);
    const std::string sql = fill_sql(ADV_DEBT_SQL, {{"CTE", adv_df_plot_cte(orgs, directions)}, {"DATE", date}});
    DuckConnection conn = connect();
    SalesAdvDebt out;
    split_on_direct_sale(read_display_rows(conn, sql), out);
    return out;
}

SalesEqtDebt LocalDuckDB::sales_eqt_debt(const std::string& date, const StrList& orgs,
                                         const StrList& directions) const {
    check_date(date);
    const std::string sql = fill_sql(EQT_DEBT_SQL, {{"CTE", adv_df_plot_cte(orgs, directions)}, {"DATE", date}});
    DuckConnection conn = connect();
    std::vector<EqtDebtRow> rows;
    {
        // The initialiser follows the select list by position: three names, the placement date as
        // text, then the debt. Changing the order of columns in the statement means changing it
        // here too.
        DuckResult r = conn.query(sql);
        while (r.next()) rows.push_back(EqtDebtRow{r.text(0), r.text(1), r.text(2), r.text(3), r.f64(4)});
    }
    SalesEqtDebt out;
    split_on_direct_sale(std::move(rows), out);
    return out;
}

SalesMegaDebt LocalDuckDB::sales_mega_debt(const std::string& date, int32_t year, const StrList& orgs,
                                           const StrList& directions, const StrList& managers,
                                           const StrList& brands, const StrList& media_types) const {
    check_date(date);
    check_year(year);
    const std::string cond = mega_clients_where(year, orgs, directions, managers, brands, media_types);
    // Filled from the inside out: the filter condition goes into the CTE, the CTE into the plot
    // part, and that prefix into both statements below. Rows and months thus draw on the same set
    // of debts and differ only in their own date limits and grouping.
    const std::string prefix =
        fill_sql(MEGA_DEBT_PLOT_SQL, {{"CTE", fill_sql(second::MEGA_CTE_SQL, {{"COND", cond}})}});
    DuckConnection conn = connect();
    SalesMegaDebt out;
    out.rows = read_display_rows(conn, fill_sql(MEGA_DEBT_ROWS_SQL, {{"PREFIX", prefix}, {"DATE", date}}));
    // The rows stay in one list here, so the shared split, which would move them into two, is not
    // used; only the totals are separated.
    for (const DebtDisplayRow& row : out.rows) {
        if (row.agency == second::DIRECT_SALE) {
            out.clients_total += row.debt;
        } else {
            out.agency_total += row.debt;
        }
    }
    DuckResult r = conn.query(fill_sql(MEGA_DEBT_MONTHS_SQL, {{"PREFIX", prefix}, {"DATE", date}}));
    while (r.next()) out.by_month.push_back(DebtByMonthRow{r.text(0), r.f64(1)});
    return out;
}

}  // namespace ostrel
