// Team meeting tables and the daily sums behind the cumulative sales chart.
#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "local_first_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {


// Both fields are views, so they must point at data that outlives the table, as the static arrays
// below do. A members list must not be empty, because it becomes an SQL IN list.
struct Team {
    std::string_view label;
    std::span<const std::string_view> members;
};

constexpr std::string_view kTeamOp[] = {
    "Варнецов Тагир Ратмирович", "Ледрова Инга Томировна", "Кормаков Ефрем Ольгердович",
    "Ставецкий Юлиан Юлианович", "Грамова Нелли Эрастовна", "Тирсова Майя", "Хведорова Лиана"};
constexpr std::string_view kTeamVeltor[] = {"Мелентьева Дарина", "Урядов Святослав", "Ельцов Назар", "Вайгель Тимур",
                                            "Брыкалов Игнат"};
constexpr std::string_view kTeamKd[] = {"Окунева Василиса Демидовна", "Дерябина Злата Игоревна",
                                        "Пименова Ярослава Львовна", "Зубарев Платон Ефимович"};
constexpr std::string_view kTeamFreelance[] = {
    "Партнер", "Тюрин Савелий Маркович", "Ладыгин Остап Всеволодович", "Гарипова Камила Ренатовна",
    "Сомова Влада", "Рожнов Глеб", "Шубин Арсений Петрович", "Жарков Лев"};

// The sales teams in the order of the meeting tables; members are matched as exact text.
constexpr std::array<Team, 4> TEAMS = {{
    {"ОП", kTeamOp},
    {"VELTOR", kTeamVeltor},
    {"КД", kTeamKd},
    {"FREELANCE", kTeamFreelance},
}};

// Shared by the three queries of a team. The != test yields NULL for a row without an
// organisation, so such a row is left out too.
constexpr std::string_view kBaseClause =
    R"SQL(FROM md_count WHERE "Менеджер" IN ({MEMBERS}) AND "Организация" != 'Управленческая организация')SQL";
// Takes the quarter without the agency contracts, which kAgencyClause selects from the same
// quarter, so no amount is counted in both. A row with a NULL direction matches neither.
constexpr std::string_view kCurrentClause =
    R"SQL(AND "год" = {YEAR} AND "кв" = {QUARTER} AND "Направление деятельности" != 'Агентский Договор RADO')SQL";
// Stops at the same day one year earlier: for 2025-05-20 and quarter 2 it takes rows of 2024,
// quarter 2, dated up to 2024-05-20. The current clause has no such date limit.
constexpr std::string_view kPreviousClause =
    R"SQL(AND "год" = {YEAR} AND "кв" = {QUARTER} AND "Источник проекта" != 'Клиенты площадки' AND CAST("Date" AS DATE) <= DATE '{DATE}' - INTERVAL 1 YEAR)SQL";
constexpr std::string_view kAgencyClause =
    R"SQL(AND "год" = {YEAR} AND "кв" = {QUARTER} AND "Направление деятельности" = 'Агентский Договор RADO')SQL";
// SUM over nothing but NULL amounts is NULL; COALESCE turns it into 0, so a manager with such rows
// still gets a number.
constexpr std::string_view kMeetingSql =
    R"SQL(SELECT "Менеджер", COALESCE(SUM("Стоимость NET (факт)"), 0) {BASE} {FILTER} GROUP BY 1 ORDER BY 1)SQL";

constexpr std::string_view kCumulativeSql =
    R"SQL(SELECT CAST("Date" AS DATE)::VARCHAR, SUM(COALESCE("Стоимость NET (факт)", 0)) FROM md_count WHERE "Организация" != 'Управленческая организация' AND "Направление деятельности" != 'Агентский Договор RADO' AND "Date" IS NOT NULL AND CAST("Date" AS DATE) <= DATE '2262-04-11' AND EXTRACT(YEAR FROM "Date") IN ({YEAR}, {PREV}) GROUP BY 1 ORDER BY 1)SQL";

using ManagerSums = std::vector<std::pair<std::string, double>>;

// Two decimals, halves away from zero, computed on the double product.
double r2(double x) { return std::round(x * 100.0) / 100.0; }

ManagerSums manager_sums(const DuckConnection& conn, std::string_view base, std::string_view filter) {
    DuckResult r = conn.query(fill_sql(kMeetingSql, {{"BASE", base}, {"FILTER", filter}}));
    ManagerSums out;
    while (r.next()) out.emplace_back(r.text(0), r.f64(1));
    return out;
}

// The pointer leads into sums and is valid only while that list lives unchanged; null means the
// manager has no row there.
const double* find_sum(const ManagerSums& sums, const std::string& manager) {
    for (const auto& [name, sum] : sums) {
        if (name == manager) return &sum;
    }
    return nullptr;
}

double sum_or_zero(const ManagerSums& sums, const std::string& manager) {
    const double* hit = find_sum(sums, manager);
    return hit ? *hit : 0.0;
}

}  // namespace

// Runs three queries per team (current, previous, agency) on one connection and merges them by
// manager name. A team with no matching rows still gets a table, with no rows in it.
std::vector<TeamSalesTable> LocalDuckDB::sales_adv_meeting(const std::string& date, int32_t year,
                                                           int32_t quarter) const {
    // The date is placed inside a quoted SQL literal, so it is checked before any statement is
    // built.
    if (!is_date_text(date) || year < 2000 || year > 2100 || quarter < 1 || quarter > 4) {
        throw Error("invalid meeting args: " + date + " " + decimal(year) + " " + decimal(quarter));
    }
    const DuckConnection conn = connect();
    const std::string y = decimal(year);
    const std::string q = decimal(quarter);
    const std::string current = fill_sql(kCurrentClause, {{"YEAR", y}, {"QUARTER", q}});
    const std::string previous =
        fill_sql(kPreviousClause, {{"YEAR", decimal(int64_t{year} - 1)}, {"QUARTER", q}, {"DATE", date}});
    const std::string agency = fill_sql(kAgencyClause, {{"YEAR", y}, {"QUARTER", q}});

    std::vector<TeamSalesTable> out;
    for (const Team& team : TEAMS) {
        std::string members;
        for (std::string_view m : team.members) {
            if (!members.empty()) members += ", ";
            members += sql_quote(m);
        }
        const std::string base = fill_sql(kBaseClause, {{"MEMBERS", members}});
        const ManagerSums cur = manager_sums(conn, base, current);
        const ManagerSums prev = manager_sums(conn, base, previous);
        const ManagerSums mega = manager_sums(conn, base, agency);

        std::vector<std::string> managers;
        // Union in order of first appearance, since a manager may be in only one list: current A,
        // C and previous B, C give A, C, B.
        for (const ManagerSums* list : {&cur, &prev, &mega}) {
            for (const auto& entry : *list) {
                bool seen = false;
                for (const auto& m : managers) seen = seen || m == entry.first;
                if (!seen) managers.push_back(entry.first);
            }
        }

        TeamSalesTable table;
        table.team = std::string(team.label);
        for (const std::string& manager : managers) {
            const double c = sum_or_zero(cur, manager);
            const double p = sum_or_zero(prev, manager);
            const double m = sum_or_zero(mega, manager);
            TeamSalesRow row;
            row.manager = manager;
            row.net_current = r2(c);
            row.net_previous = r2(p);
            row.net_mega = r2(m);
            // Rounds the raw sum, not the rounded parts: 0.004 and 0.004 each show 0.00 but total
            // 0.01.
            row.total_net = r2(c + m);
            // Relative change on the unrounded sums, with the agency sum left out: 150 against 120
            // gives 0.25.
            if (p != 0.0) {
                row.delta = r2(c / p - 1.0);
            } else if (c > 0.0) {
                // Sales without a base have no ratio, so the delta stays empty; 0.0 is kept for
                // rows where the current sum is not positive either.
                row.delta = std::nullopt;
            } else {
                row.delta = 0.0;
            }
            table.rows.push_back(std::move(row));
        }
        out.push_back(std::move(table));
    }
    return out;
}

CumulativeSales LocalDuckDB::sales_adv_cumulative(int32_t year) const {
    check_year(year);
    const DuckConnection conn = connect();
    const std::string y = decimal(year);
    DuckResult r = conn.query(fill_sql(kCumulativeSql, {{"YEAR", y}, {"PREV", decimal(int64_t{year} - 1)}}));
    CumulativeSales out;
    out.prev_year = year - 1;
    out.curr_year = year;
    const std::string prefix = y + "-";
    while (r.next()) {
        // The query admits only two years, so for 2025 a day that does not start with "2025-"
        // belongs to 2024. Rows arrive in date order and both lists keep it.
        CumulativeDaySum day{r.text(0), r.f64(1)};
        (day.date.starts_with(prefix) ? out.curr : out.prev).push_back(std::move(day));
    }
    return out;
}

}  // namespace ostrel
