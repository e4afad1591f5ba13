// SK reports: SK1/SK2/SK3 quarterly group sums, and the SK3 on-hand, paid and debt tables.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "local_second_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {

// Produces two SK reports from enriched_clients. The first runs one grouped statement three times
// with different columns. The second reads on-hand sums and payments into maps keyed by name and
// quarter, then lays them out as three tables: on hand, paid, and debt as the difference of the
// two. The on-hand data must be read first, because it decides which clients and quarters the debt
// table shows. Both reports accept only the years that check_sk_year lets through.
constexpr std::string_view SK12_SQL =
    R"SQL(SELECT "{L1}", "{L2}", "кв", COALESCE(SUM("{VALUE}"), 0) FROM enriched_clients WHERE {WHERE} AND ("{L1}" <> 'Прямая продажа' OR "{L1}" IS NULL) GROUP BY 1, 2, 3 ORDER BY 1 NULLS LAST, 2 NULLS LAST, 3)SQL";
// The IS NULL branch is needed because NOT IN gives NULL for a missing reference, and such lines
// would otherwise be lost.
constexpr std::string_view SK3_SELECTION_SQL =
    R"SQL({BASE} AND {SOURCES} AND ("Ссылка" NOT IN ({REFS}) OR "Ссылка" IS NULL) AND "Статус СК к оплате" = 'К оплате')SQL";
// The sum has no COALESCE on purpose of the layout below: a group whose amounts are all NULL gives
// NULL, which later shows as an empty cell and not as zero.
constexpr std::string_view SK3_ON_HAND_SQL =
    R"SQL(SELECT "Клиент", "кв", SUM("СК3_на_руки") FROM enriched_clients WHERE {WHERE} AND "Клиент" IS NOT NULL AND "кв" IS NOT NULL GROUP BY 1, 2)SQL";
constexpr std::string_view SK3_PAYMENT_SQL =
    R"SQL(SELECT recipient, expeence_quarter, SUM(amount) FROM "{TABLE}" WHERE expence_article = 'СК3' AND expeence_year = {YEAR} AND expeence_quarter IS NOT NULL GROUP BY 1, 2)SQL";

constexpr std::array<std::string_view, 4> EXCLUDED_REFS = {
    "project order 000001622 от 19.11.2025 17:02:38", "project order 000001623 от 19.11.2025 15:28:13",
    "project order 000001624 от 19.11.2025 17:07:07", "project order 000001625 от 19.11.2025 16:31:23"};
// Hidden from the rows of the on-hand and debt tables, yet its amounts still count in the on-hand
// total row.
constexpr std::string_view EXCLUDED_CLIENT = "МИРАС ОРБИЛЬ ООО";
constexpr std::array<std::string_view, 2> PAYMENT_TABLES = {"kassa_payments_stub", "lichnaya_karta_stub"};

void check_sk_year(int32_t year) {
    if (year != 2025 && year != 2026) throw Error("invalid year: " + decimal(year));
}

// Amounts keyed by a text (client or recipient) and a quarter.
struct KeyHash {
    // The hash only picks a bucket; the map compares the full pair, so two keys with the same hash
    // stay separate.
    std::size_t operator()(const std::pair<std::string, int32_t>& k) const noexcept {
        return std::hash<std::string>{}(k.first) * 31u + std::hash<int32_t>{}(k.second);
    }
};
using QuarterMap = std::unordered_map<std::pair<std::string, int32_t>, double, KeyHash>;

// Uses find because the map is const and a lookup must not add entries: an added zero would turn
// an empty cell into a filled one.
double amount_or_zero(const QuarterMap& map, const std::string& key, int32_t quarter) {
    auto hit = map.find({key, quarter});
    return hit != map.end() ? hit->second : 0.0;
}

// Sorting has to come first, since unique drops only neighbouring repeats: 2, 1, 2 becomes 1, 2, 2
// and then 1, 2.
template <class T>
void sort_unique(std::vector<T>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

Sk12Quarters LocalDuckDB::sk12_quarters(int32_t year, const StrList& orgs, const StrList& directions) const {
    check_sk_year(year);
    const std::string where = sk_base_where(year, orgs, directions);
    DuckConnection conn = connect();
    // The three names are pasted in as column names, so they must stay fixed texts and not user
    // input. The statement's direct-sale exclusion applies to whichever column is passed first,
    // which for SK3 is the brand. Groups without a name are kept as empty optionals and sorted
    // last.
    auto run = [&](std::string_view l1, std::string_view l2, std::string_view value) {
        std::vector<SkGroupRow> rows;
        DuckResult r = conn.query(fill_sql(SK12_SQL, {{"L1", l1}, {"L2", l2}, {"VALUE", value}, {"WHERE", where}}));
        while (r.next()) {
            rows.push_back(SkGroupRow{r.opt_text(0), r.opt_text(1), static_cast<int32_t>(r.i64(2)), r.f64(3)});
        }
        return rows;
    };
    Sk12Quarters out;
    out.sk1 = run("Агентство", "ЮрЛ Клиента", "СК1_sum");
    out.sk2 = run("Агентство", "ЮрЛ Клиента", "СК2_sum");
    out.sk3 = run("Бренд", "Клиент", "СК3_sum");
    return out;
}

Sk3Tab2 LocalDuckDB::sk3_tab2(int32_t year, const StrList& orgs, const StrList& directions,
                              const StrList& project_sources) const {
    check_sk_year(year);
    std::string refs;
    for (std::size_t i = 0; i < EXCLUDED_REFS.size(); ++i) {
        if (i) refs += ", ";
        refs += sql_quote(EXCLUDED_REFS[i]);
    }
    const std::string where = fill_sql(SK3_SELECTION_SQL, {{"BASE", sk_base_where(year, orgs, directions)},
                                                           {"SOURCES", sql_in("Источник проекта", project_sources)},
                                                           {"REFS", refs}});
    DuckConnection conn = connect();

    std::vector<std::string> clients;
    std::vector<int32_t> quarters;
    QuarterMap on_hand;
    {
        DuckResult r = conn.query(fill_sql(SK3_ON_HAND_SQL, {{"WHERE", where}}));
        while (r.next()) {
            std::string client = r.text(0);
            const auto quarter = static_cast<int32_t>(r.i64(1));
            const std::optional<double> sum = r.opt_f64(2);
            // A NULL sum adds no map entry, but the client and quarter are still recorded below,
            // so the quarter keeps its column.
            if (sum) on_hand[{client, quarter}] += *sum;
            clients.push_back(std::move(client));
            quarters.push_back(quarter);
        }
    }
    sort_unique(clients);
    sort_unique(quarters);

    // Collected over all clients before rows are chosen, so hidden clients count too. With on-hand
    // sums of 50 and -20, only the first client is shown, but the total is 30.
    std::vector<double> quarter_totals(quarters.size(), 0.0);
    std::vector<std::string> shown;
    for (const std::string& client : clients) {
        double total = 0.0;
        for (std::size_t i = 0; i < quarters.size(); ++i) {
            const double v = amount_or_zero(on_hand, client, quarters[i]);
            total += v;
            quarter_totals[i] += v;
        }
        if (client != EXCLUDED_CLIENT && total > 0) shown.push_back(client);
    }

    // Payments are limited by article and year only; the organisation, direction and source
    // filters do not reach them. The same recipient and quarter found in both tables are added
    // together.
    QuarterMap paid;
    for (std::string_view table : PAYMENT_TABLES) {
        DuckResult r = conn.query(fill_sql(SK3_PAYMENT_SQL, {{"TABLE", table}, {"YEAR", decimal(year)}}));
        while (r.next()) {
            std::string recipient = r.text(0);
            const auto quarter = static_cast<int32_t>(r.i64(1));
            const double sum = r.f64(2);
            paid[{std::move(recipient), quarter}] += sum;
        }
    }

    Sk3Tab2 out;

    // The map has no fixed order, so names and quarters are gathered and sorted for a stable
    // table. These quarters come from the payments alone and can differ from the on-hand ones.
    std::vector<std::string> recipients;
    for (const auto& [key, sum] : paid) {
        recipients.push_back(key.first);
        out.pay.quarters.push_back(key.second);
    }
    sort_unique(recipients);
    sort_unique(out.pay.quarters);
    for (const std::string& recipient : recipients) {
        Sk3PayRow row{recipient, {}};
        for (int32_t q : out.pay.quarters) {
            auto hit = paid.find({recipient, q});
            row.cells.push_back(hit != paid.end() ? std::optional<double>(hit->second) : std::nullopt);
        }
        out.pay.rows.push_back(std::move(row));
    }

    out.on_hands.quarters = quarters;
    out.dolg.quarters = quarters;
    std::vector<double> debt_totals(quarters.size(), 0.0);
    for (const std::string& client : shown) {
        Sk3PivotRow hands{client, {}, 0.0};
        Sk3PivotRow debt{client, {}, 0.0};
        for (std::size_t i = 0; i < quarters.size(); ++i) {
            auto hit = on_hand.find({client, quarters[i]});
            hands.cells.push_back(hit != on_hand.end() ? std::optional<double>(hit->second) : std::nullopt);
            hands.all += hit != on_hand.end() ? hit->second : 0.0;
            // A payment counts only if the recipient's text equals the client's and its quarter is
            // among the on-hand columns. With 100 on hand in quarter 1 and payments of 30 in
            // quarter 1 and 50 in quarter 2, the cells are 70 and -50 and the sum is 20; without a
            // quarter 2 column the sum stays 70.
            const double d = (hit != on_hand.end() ? hit->second : 0.0) - amount_or_zero(paid, client, quarters[i]);
            debt.cells.push_back(d);
            debt.all += d;
            debt_totals[i] += d;
        }
        out.on_hands.rows.push_back(std::move(hands));
        out.dolg.rows.push_back(std::move(debt));
    }

    // Appends the grand total, so the total row is one cell longer than the quarter list: 70, -50
    // becomes 70, -50, 20. With no quarters it holds a single zero.
    auto with_grand_total = [](std::vector<double> per_quarter) {
        double grand = 0.0;
        for (double v : per_quarter) grand += v;
        per_quarter.push_back(grand);
        return per_quarter;
    };
    out.on_hands.all_row = with_grand_total(std::move(quarter_totals));
    // Unlike the on-hand totals, these cover only the shown clients and so match the debt rows
    // above them.
    out.dolg.all_row = with_grand_total(std::move(debt_totals));
    return out;
}

}  // namespace ostrel
