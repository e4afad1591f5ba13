// Payment windows (money received in the last days, pivoted by date) and payment plans by
// month of the planned payment date.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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

// Distinct byte strings numbered in the order they are first seen. The keys sit one after
// another in one buffer; the open-addressing table keeps, per slot, the id and the upper half of
// the key's hash, so a probe rarely looks at a key that does not match.
class KeyIndex {
public:
    KeyIndex() : slots_(64, 0), ends_{0} {}

    // The key's id, and whether the key is new.
    std::pair<uint32_t, bool> find_or_add(std::string_view key) {
        const uint64_t hash = std::hash<std::string_view>{}(key);
        const uint64_t tag = hash >> 32;
        std::size_t i = hash & (slots_.size() - 1);
        while (const uint64_t slot = slots_[i]) {
            if ((slot >> 32) == tag) {
                const auto id = static_cast<uint32_t>(slot) - 1;
                if (this->key(id) == key) return {id, false};
            }
            i = (i + 1) & (slots_.size() - 1);
        }
        const uint32_t id = size();
        slots_[i] = (tag << 32) | (id + 1);
        hashes_.push_back(hash);
        keys_.append(key);
        ends_.push_back(keys_.size());
        if (hashes_.size() * 2 > slots_.size()) grow();
        return {id, true};
    }

    std::string_view key(uint32_t id) const { return {keys_.data() + ends_[id], ends_[id + 1] - ends_[id]}; }
    uint32_t size() const { return static_cast<uint32_t>(hashes_.size()); }

private:
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        for (uint32_t id = 0; id < hashes_.size(); ++id) {
            std::size_t i = hashes_[id] & (slots_.size() - 1);
            while (slots_[i]) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = ((hashes_[id] >> 32) << 32) | (id + 1);
        }
    }

    std::vector<uint64_t> slots_;  // tag << 32 | (id + 1); 0 is empty
    std::vector<uint64_t> hashes_;
    std::string keys_;
    std::vector<std::size_t> ends_;  // key id spans [ends_[id], ends_[id + 1])
};

// Builds the pivot from raw payment rows (organisation, direction, client, date text, amount)
// fed one by one. The organisation and direction pairs, the clients and the dates are each
// numbered in the order they are first seen; there are few of each, so their tables stay in
// cache, where one table of all triples would not. Rows (pair and client) are numbered at the
// end, and each row keeps only its cells that are not zero.
class PaymentPivot {
public:
    void add(std::string_view org, std::string_view direction, std::string_view client, std::string_view date,
             double amount) {
        // The organisation's length, the organisation and the direction: equal keys are equal pairs.
        const std::size_t org_size = org.size();
        pair_key_.assign(reinterpret_cast<const char*>(&org_size), sizeof org_size);
        pair_key_ += org;
        pair_key_ += direction;
        cells_.push_back(Cell{pairs_.find_or_add(pair_key_).first, clients_.find_or_add(client).first,
                              dates_.find_or_add(date).first, amount});
    }

    SalesAdvPayments finish() &&;

private:
    struct Cell {
        uint32_t pair;
        uint32_t client;
        uint32_t date;
        double amount;
    };
    // Row ids by first appearance, one per cell, and each row's pair and client.
    std::vector<uint32_t> number_rows(std::vector<uint32_t>& row_pair, std::vector<uint32_t>& row_client) const;

    std::string pair_key_;
    KeyIndex pairs_;
    KeyIndex clients_;
    KeyIndex dates_;
    std::vector<Cell> cells_;
};

std::vector<uint32_t> PaymentPivot::number_rows(std::vector<uint32_t>& row_pair,
                                                std::vector<uint32_t>& row_client) const {
    std::vector<uint32_t> cell_row(cells_.size());
    const uint64_t clients = clients_.size();
    const uint64_t grid = pairs_.size() * clients;
    if (grid <= 4 * cells_.size() + 4096) {
        // Every pair and client combination has a slot: row id + 1, or 0 while unseen.
        std::vector<uint32_t> slot(grid, 0);
        for (std::size_t k = 0; k < cells_.size(); ++k) {
            uint32_t& s = slot[cells_[k].pair * clients + cells_[k].client];
            if (s == 0) {
                row_pair.push_back(cells_[k].pair);
                row_client.push_back(cells_[k].client);
                s = static_cast<uint32_t>(row_pair.size());
            }
            cell_row[k] = s - 1;
        }
    } else {
        KeyIndex rows;
        for (std::size_t k = 0; k < cells_.size(); ++k) {
            const uint64_t combined = cells_[k].pair * clients + cells_[k].client;
            const auto [row, fresh] = rows.find_or_add({reinterpret_cast<const char*>(&combined), sizeof combined});
            if (fresh) {
                row_pair.push_back(cells_[k].pair);
                row_client.push_back(cells_[k].client);
            }
            cell_row[k] = row;
        }
    }
    return cell_row;
}

// A row's cells outside its raw rows are exact zeros, and no cell or running sum is ever -0.0
// (every sum starts at +0.0), so adding only the touched cells in date order gives the same
// totals, bit for bit, as adding the whole dense row or column; a cell that sums to +0.0 adds
// nothing either, and the rows keep only their other cells.
SalesAdvPayments PaymentPivot::finish() && {
    SalesAdvPayments out;

    // Dates sorted by their bytes; position of each date id.
    const uint32_t date_count = dates_.size();
    std::vector<uint32_t> by_text(date_count);
    for (uint32_t i = 0; i < date_count; ++i) by_text[i] = i;
    std::sort(by_text.begin(), by_text.end(),
              [&](uint32_t a, uint32_t b) { return dates_.key(a) < dates_.key(b); });
    std::vector<uint32_t> position(date_count);
    out.dates.reserve(date_count);
    for (uint32_t id : by_text) {
        position[id] = static_cast<uint32_t>(out.dates.size());
        out.dates.emplace_back(dates_.key(id));
    }
    const std::size_t n = out.dates.size();

    std::vector<uint32_t> row_pair, row_client;
    const std::vector<uint32_t> cell_row = number_rows(row_pair, row_client);
    const std::size_t row_count = row_pair.size();
    std::vector<PaymentPivotRow> rows(row_count);
    for (std::size_t r = 0; r < row_count; ++r) {
        const std::string_view pair = pairs_.key(row_pair[r]);
        std::size_t org_size = 0;
        std::memcpy(&org_size, pair.data(), sizeof org_size);
        rows[r].org.assign(pair.substr(sizeof org_size, org_size));
        rows[r].direction.assign(pair.substr(sizeof org_size + org_size));
        rows[r].client.assign(clients_.key(row_client[r]));
    }

    // Cells grouped by row, within a row by date position, and cells of one row and date in the
    // order they came: two stable counting sorts, by position first.
    const std::size_t cell_count = cells_.size();
    std::vector<uint32_t> by_position(cell_count);
    {
        std::vector<uint32_t> next(n + 1, 0);
        for (const Cell& c : cells_) ++next[position[c.date] + 1];
        for (std::size_t i = 0; i < n; ++i) next[i + 1] += next[i];
        for (uint32_t k = 0; k < cell_count; ++k) by_position[next[position[cells_[k].date]]++] = k;
    }
    std::vector<uint32_t> first(row_count + 1, 0);
    for (uint32_t r : cell_row) ++first[r + 1];
    for (std::size_t r = 0; r < row_count; ++r) first[r + 1] += first[r];
    std::vector<uint32_t> cell_pos(cell_count);
    std::vector<double> cell_value(cell_count);
    {
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (const uint32_t i : by_position) {
            const uint32_t k = next[cell_row[i]]++;
            cell_pos[k] = position[cells_[i].date];
            cell_value[k] = cells_[i].amount;
        }
    }

    // Each row's cells: the amounts of one date added in the order they came, the row total in
    // date order.
    for (std::size_t r = 0; r < row_count; ++r) {
        PaymentPivotRow& row = rows[r];
        row.by_date.reserve_entries(first[r + 1] - first[r]);
        double total = 0.0;
        for (uint32_t k = first[r]; k < first[r + 1];) {
            const uint32_t pos = cell_pos[k];
            double cell = 0.0;
            for (; k < first[r + 1] && cell_pos[k] == pos; ++k) cell += cell_value[k];
            row.by_date.put(pos, cell);
            total += cell;
        }
        row.by_date.resize(n);
        row.total = total;
    }

    // No two rows share their texts, so the order is total and a plain sort gives the stable
    // sort's result. The totals sit beside the row ids, so only ties reach the rows.
    struct Key {
        double total;
        uint32_t row;
    };
    std::vector<Key> order(row_count);
    for (uint32_t r = 0; r < row_count; ++r) order[r] = Key{rows[r].total, r};
    std::sort(order.begin(), order.end(), [&](const Key& a, const Key& b) {
        if (a.total > b.total) return true;
        if (a.total < b.total) return false;
        return pivot_row_before(rows[a.row], rows[b.row]);  // equal, or a NaN on either side
    });

    out.totals.assign(n, 0.0);
    out.rows.reserve(row_count);
    for (const Key& key : order) {
        for (const SparseAmounts::Entry& e : rows[key.row].by_date.entries()) out.totals[e.position] += e.value;
        out.rows.push_back(std::move(rows[key.row]));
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
        // Read left to right, so a bad value reports the first failing column. The texts stay in
        // the result's chunk until next(): the pivot copies each distinct one once.
        const std::string_view org = r.text_view(0);
        const std::string_view direction = r.text_view(1);
        const std::string_view client = r.text_view(2);
        const std::string_view date = r.text_view(3);
        const double amount = r.f64(4);
        pivot.add(org, direction, client, date, amount);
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

SalesAdvPayments second::payments_pivot_from_raw(const std::vector<RawPayment>& rows) {
    PaymentPivot pivot;
    for (const RawPayment& r : rows) pivot.add(r.org, r.direction, r.client, r.date, r.amount);
    return std::move(pivot).finish();
}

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
