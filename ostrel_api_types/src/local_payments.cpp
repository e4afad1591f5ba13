// Payment windows (money received in the last days, pivoted by date) and payment plans by
// month of the planned payment date.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

std::size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Open addressing over ids 0..n-1 whose keys live elsewhere: the table keeps only ids and their
// hashes, and `same(id)` compares the key being looked up with the id's key.
class IdIndex {
public:
    IdIndex() : slots_(64, 0) {}

    template <class Same>
    uint32_t find_or_add(std::size_t hash, uint32_t next_id, Same&& same) {
        std::size_t i = hash & (slots_.size() - 1);
        while (uint32_t slot = slots_[i]) {
            const uint32_t id = slot - 1;
            if (hashes_[id] == hash && same(id)) return id;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = next_id + 1;
        hashes_.push_back(hash);
        if (hashes_.size() * 2 > slots_.size()) grow();
        return next_id;
    }

private:
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        for (uint32_t id = 0; id < hashes_.size(); ++id) {
            std::size_t i = hashes_[id] & (slots_.size() - 1);
            while (slots_[i]) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = id + 1;
        }
    }
    std::vector<uint32_t> slots_;  // id + 1, 0 for empty
    std::vector<std::size_t> hashes_;
};

// Builds the pivot from raw payment rows (organisation, direction, client, date text, amount)
// fed one by one. Rows and dates get ids in the order they are first seen; the dense table is
// filled only at the end, row by row.
class PaymentPivot {
public:
    void add(std::string org, std::string direction, std::string client, const std::string& date, double amount) {
        const std::size_t rh = mix(mix(hash_text(org), hash_text(direction)), hash_text(client));
        const auto row_id = static_cast<uint32_t>(rows_.size());
        const uint32_t row = row_index_.find_or_add(rh, row_id, [&](uint32_t id) {
            const PaymentPivotRow& r = rows_[id];
            return r.client == client && r.direction == direction && r.org == org;
        });
        if (row == row_id) {
            PaymentPivotRow& r = rows_.emplace_back();
            r.org = std::move(org);
            r.direction = std::move(direction);
            r.client = std::move(client);
        }
        const auto date_id = static_cast<uint32_t>(date_texts_.size());
        const uint32_t d = date_index_.find_or_add(hash_text(date), date_id,
                                                   [&](uint32_t id) { return date_texts_[id] == date; });
        if (d == date_id) date_texts_.push_back(date);
        cells_.push_back(Cell{row, d, amount});
    }

    SalesAdvPayments finish() &&;

private:
    struct Cell {
        uint32_t row;
        uint32_t date;
        double amount;
    };
    std::vector<PaymentPivotRow> rows_;
    IdIndex row_index_;
    std::vector<std::string> date_texts_;
    IdIndex date_index_;
    std::vector<Cell> cells_;
};

// A row's cells outside its raw rows are exact zeros, and no cell or running sum is ever -0.0
// (every sum starts at +0.0), so adding only the touched cells in date order gives the same
// totals, bit for bit, as adding the whole dense row or column.
SalesAdvPayments PaymentPivot::finish() && {
    SalesAdvPayments out;

    // Dates sorted by their bytes; position of each date id.
    std::vector<uint32_t> by_text(date_texts_.size());
    for (uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    std::sort(by_text.begin(), by_text.end(),
              [&](uint32_t a, uint32_t b) { return date_texts_[a] < date_texts_[b]; });
    std::vector<uint32_t> position(date_texts_.size());
    out.dates.reserve(by_text.size());
    for (uint32_t id : by_text) {
        position[id] = static_cast<uint32_t>(out.dates.size());
        out.dates.push_back(std::move(date_texts_[id]));
    }
    const std::size_t n = out.dates.size();
    const std::size_t row_count = rows_.size();

    // Cells grouped by row, each row's in the order they came (a stable counting sort).
    std::vector<uint32_t> first(row_count + 1, 0);
    for (const Cell& c : cells_) ++first[c.row + 1];
    for (std::size_t r = 0; r < row_count; ++r) first[r + 1] += first[r];
    std::vector<uint32_t> cell_pos(cells_.size());
    std::vector<double> cell_amount(cells_.size());
    {
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (const Cell& c : cells_) {
            const uint32_t k = next[c.row]++;
            cell_pos[k] = position[c.date];
            cell_amount[k] = c.amount;
        }
        cells_ = {};
    }

    // Fill each row, then keep its distinct touched positions in date order for the sums.
    std::vector<uint32_t> touched_end(row_count);
    for (std::size_t r = 0; r < row_count; ++r) {
        PaymentPivotRow& row = rows_[r];
        row.by_date.assign(n, 0.0);
        const auto b = cell_pos.begin() + first[r];
        const auto e = cell_pos.begin() + first[r + 1];
        for (uint32_t k = first[r]; k < first[r + 1]; ++k) row.by_date[cell_pos[k]] += cell_amount[k];
        std::sort(b, e);
        const auto u = std::unique(b, e);
        touched_end[r] = static_cast<uint32_t>(u - cell_pos.begin());
        double total = 0.0;
        for (auto it = b; it != u; ++it) total += row.by_date[*it];
        row.total = total;
    }

    std::vector<uint32_t> order(row_count);
    for (uint32_t i = 0; i < row_count; ++i) order[i] = i;
    // No two rows share their texts, so this order is total and a plain sort gives the stable one.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return pivot_row_before(rows_[a], rows_[b]); });

    out.totals.assign(n, 0.0);
    out.rows.reserve(row_count);
    for (uint32_t r : order) {
        PaymentPivotRow& row = rows_[r];
        for (uint32_t k = first[r]; k < touched_end[r]; ++k) out.totals[cell_pos[k]] += row.by_date[cell_pos[k]];
        out.rows.push_back(std::move(row));
    }
    double grand = 0.0;
    for (double v : out.totals) grand += v;
    out.grand_total = grand;
    return out;
}

SalesAdvPayments read_payments_pivot(const DuckConnection& conn, const std::string& sql) {
    PaymentPivot pivot;
    DuckResult r = conn.query(sql);
    while (r.next()) {
        // Read left to right, so a bad value reports the first failing column.
        std::string org = r.text(0);
        std::string direction = r.text(1);
        std::string client = r.text(2);
        const std::string date = r.text(3);
        const double amount = r.f64(4);
        pivot.add(std::move(org), std::move(direction), std::move(client), date, amount);
    }
    return std::move(pivot).finish();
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
    return read_payments_pivot(conn, sql);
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
    return read_payments_pivot(conn, sql);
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
