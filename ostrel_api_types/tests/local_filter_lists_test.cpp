// Every filter list of every report restricts its own column. Each case sends one list the value
// of one row that differs from the base row in that list's column only, and every other list the
// base row's value: exactly that row is selected. A list that is dropped or emptied lets the base
// row in too; a list that lands in another list's place matches nothing.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_db.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {

// One row per list kind, plus the base row, each with its own amount bit. The base row ends its
// placement in 2026, every other row in 2025, so the latest placement year tells them apart too.
// Amounts: gross 3a, paid a (so a debt of 2a), and a in each SK column.
constexpr std::string_view kRows = R"SQL(
INSERT INTO enriched_clients ("год", "кв", "период_по_мес", "по", "ДатаОплаты (РО)", "Дата оплаты факт",
  "Стоимость GROSS (факт)", "Стоимость NET (факт)", "Сумма оплаты", "ПО + пп", "Организация",
  "Направление деятельности", "Менеджер", "Бренд", "Вид медиа", "Сеть", "Клиент", "ЮрЛ Клиента", "Агентство",
  "Ссылка", "Заказ-Счет", "Приложение", "Источник проекта", "Статус СК к оплате", "СК1_sum", "СК2_sum",
  "СК3_sum", "СК3_на_руки")
SELECT 2025, 1, 6, po, DATE '2025-06-30', DATE '2025-06-30', 3 * a, 3 * a, a, 'K-' || label, org, dir, mgr,
  brand, media, 'Сеть', label, 'ЮЛ ' || label, 'Агентство', 'S-' || label, 'З-' || label, 'П-' || label, src,
  'К оплате', a, a, a, a
FROM (VALUES
  ('base',    1,  DATE '2026-01-31', 'ВЕРНАЛ ООО',         'BTL',                'Анна',  'Бренд А', 'ТВ',    'Сайт'),
  ('org',     2,  DATE '2025-06-30', 'Прочая организация', 'BTL',                'Анна',  'Бренд А', 'ТВ',    'Сайт'),
  ('dir',     4,  DATE '2025-06-30', 'ВЕРНАЛ ООО',         'Прочее направление', 'Анна',  'Бренд А', 'ТВ',    'Сайт'),
  ('manager', 8,  DATE '2025-06-30', 'ВЕРНАЛ ООО',         'BTL',                'Борис', 'Бренд А', 'ТВ',    'Сайт'),
  ('brand',   16, DATE '2025-06-30', 'ВЕРНАЛ ООО',         'BTL',                'Анна',  'Бренд Б', 'ТВ',    'Сайт'),
  ('media',   32, DATE '2025-06-30', 'ВЕРНАЛ ООО',         'BTL',                'Анна',  'Бренд А', 'Радио', 'Сайт'),
  ('source',  64, DATE '2025-06-30', 'ВЕРНАЛ ООО',         'BTL',                'Анна',  'Бренд А', 'ТВ',    'Выставка')
) AS r(label, a, po, org, dir, mgr, brand, media, src);
INSERT INTO income_trecker_cohort VALUES
  (2025, DATE '2025-06-30', 'ВЕРНАЛ ООО',         'BTL',                'Анна', NULL, '2025-06', '2025-06', 1),
  (2025, DATE '2025-06-30', 'Прочая организация', 'BTL',                'Анна', NULL, '2025-06', '2025-06', 2),
  (2025, DATE '2025-06-30', 'ВЕРНАЛ ООО',         'Прочее направление', 'Анна', NULL, '2025-06', '2025-06', 4);
)SQL";

// The numeric value of each entry is its index in Lists::all. A new entry therefore needs a larger
// array and a row in kKinds, otherwise at() reaches past the end or the list stays empty.
enum class List { orgs, directions, managers, brands, media_types, project_sources, leak_orgs, leak_directions, leak_managers };

// Ties a filter list to the fixture row that answers it. The two values must be spelled exactly as
// in kRows, or the case selects nothing.
struct Kind {
    List list;
    const char* name;
    // Must also be one of the labels in rows_of, because the expected text is built from this name
    // and the actual text from those labels.
    const char* row;  // the row whose value the list is sent
    const char* base_value;
    const char* row_value;
};

// The three leak lists repeat the values of orgs, directions and managers, as they filter the same
// columns in a separate argument position.
const Kind kKinds[] = {
    {List::orgs, "orgs", "org", "ВЕРНАЛ ООО", "Прочая организация"},
    {List::directions, "directions", "dir", "BTL", "Прочее направление"},
    {List::managers, "managers", "manager", "Анна", "Борис"},
    {List::brands, "brands", "brand", "Бренд А", "Бренд Б"},
    {List::media_types, "media_types", "media", "ТВ", "Радио"},
    {List::project_sources, "project_sources", "source", "Сайт", "Выставка"},
    {List::leak_orgs, "leak_orgs", "org", "ВЕРНАЛ ООО", "Прочая организация"},
    {List::leak_directions, "leak_directions", "dir", "BTL", "Прочее направление"},
    {List::leak_managers, "leak_managers", "manager", "Анна", "Борис"},
};

// Searches by the list itself, so the order of kKinds is free. A list without an entry throws and
// fails the test instead of running with the wrong values.
const Kind& kind(List l) {
    for (const Kind& k : kKinds) {
        if (k.list == l) return k;
    }
    throw std::logic_error("no such list");
}

// The lists of one call: the case's list holds its row's value, every other its base value.
struct Lists {
    explicit Lists(List picked) {
        // Picking managers gives managers the value "Борис" and leaves orgs, brands and the others
        // at the base row's value. Only the manager row passes such a set, so the amount is 8. The
        // leak lists are separate entries: leak_managers keeps "Анна" in that case.
        for (const Kind& k : kKinds) at(k.list) = {k.list == picked ? k.row_value : k.base_value};
    }
    // The index is not checked against the array size; it relies on the enum and the array having
    // the same length.
    StrList& at(List l) { return all[static_cast<std::size_t>(l)]; }
    const StrList& operator[](List l) const { return all[static_cast<std::size_t>(l)]; }
    // One slot for each of the nine entries of List.
    StrList all[9];
};

// The rows an amount is made of, by their bits ("base+org"); "none" for 0.
std::string rows_of(double amount) {
    // The position of a label is its bit number, so the order must follow the amounts in kRows:
    // base is 1, org 2, up to source with 64.
    static const char* const kLabels[] = {"base", "org", "dir", "manager", "brand", "media", "source"};
    const auto whole = static_cast<long long>(amount);
    // All seven rows together make 127, so a fraction, a negative amount or 128 and more cannot be
    // a set of rows. Such an amount is returned as text behind a "?", which makes the test fail
    // with the number in view. Counting the source row twice, for example, gives "?128.000000".
    if (static_cast<double>(whole) != amount || whole < 0 || whole >= 128) return "?" + std::to_string(amount);
    if (whole == 0) return "none";
    std::string out;
    // An amount of 9 has bits 0 and 3 set and becomes "base+manager", which names the rows that
    // slipped in.
    for (int bit = 0; bit < 7; ++bit) {
        if (whole & (1LL << bit)) out += (out.empty() ? "" : "+") + std::string(kLabels[bit]);
    }
    return out;
}

// No rows give 0, which rows_of turns into "none", so an empty result fails the comparison without
// special handling. The amounts are small whole numbers, which a double holds exactly, so the
// equality test in rows_of is reliable.
template <class Rows, class Fn>
double sum_of(const Rows& rows, Fn&& value) {
    double s = 0;
    for (const auto& r : rows) s += value(r);
    return s;
}

// A report is described by two functions that must produce the same text, with the same parts in
// the same order: run from the database, expected from the row's label alone.
struct Report {
    const char* name;
    // Names the lists that the report takes as arguments. A list left out here is not exercised
    // for that report.
    std::vector<List> lists;
    std::function<std::string(const LocalDuckDB&, const Lists&)> run;
    // What the case of `list` shows, given the row it selects.
    std::function<std::string(List, const std::string&)> expected;
};

using L = List;
// Lies after 2025-06-30, the payment date of every row, so a cut-off at this day keeps them all
// in.
constexpr const char* kDate = "2025-12-31";
// The rows with the base organisation and direction.
const std::string kBaseColumns = "base+manager+brand+media+source";

// Shared by the three totals reports, whose types both carry sales_year and yoy_months. Gross and
// net are stored as 3a alike, so dividing by 3 gives the bit back: the org row has 6, which
// becomes 2.
template <class Total>
std::string totals_parts(const Total& t) {
    return "sales=" + rows_of(t.sales_year / 3) +
           " yoy=" + rows_of(sum_of(t.yoy_months, [](const YoYMonthBar& b) { return b.gross; }) / 3);
}

// Only the sold amount is divided by 3, as payments are stored as a. The dir row sells 12 and pays
// 4, and both parts read "dir".
std::string plan_parts(const std::vector<PaymentPlanMonth>& months) {
    return "sold=" + rows_of(sum_of(months, [](const PaymentPlanMonth& m) { return m.sold; }) / 3) +
           " paid=" + rows_of(sum_of(months, [](const PaymentPlanMonth& m) { return m.paid; }));
}

// Each row owes 3a less a, that is 2a, hence the division by 2: the brand row owes 48 - 16 = 32,
// which gives 16. Adding both totals makes the result independent of whether a debt is booked
// under the agency or the client.
template <class Debt>
std::string debt_parts(const Debt& d) {
    return "debt=" + rows_of((d.agency_total + d.clients_total) / 2);
}

// The table is built on the first call and kept. Its functions receive the database as an
// argument, so it holds nothing that belongs to a particular test.
const std::vector<Report>& reports() {
    static const std::vector<Report> table = {
        {"sales_adv_total", {L::orgs, L::directions, L::managers, L::brands, L::media_types},
         [](const LocalDuckDB& db, const Lists& f) {
             return totals_parts(db.sales_adv_total(2025, "GROSS", f[L::orgs], f[L::directions], f[L::managers],
                                                    f[L::brands], f[L::media_types]));
         },
         [](List, const std::string& r) { return "sales=" + r + " yoy=" + r; }},
        {"sales_mega_total", {L::orgs, L::directions, L::managers, L::brands, L::media_types},
         [](const LocalDuckDB& db, const Lists& f) {
             // The base row is the only one placed into 2026. A leaked_year of 2025 therefore
             // shows that the lists also restrict the search for the latest year; if one were
             // dropped there, it would read 2026.
             const SalesMegaTotal t = db.sales_mega_total(2025, "GROSS", f[L::orgs], f[L::directions],
                                                          f[L::managers], f[L::brands], f[L::media_types]);
             return totals_parts(t) + " leaked=" + std::to_string(t.leaked_year);
         },
         [](List, const std::string& r) { return "sales=" + r + " yoy=" + r + " leaked=2025"; }},
        {"sales_eqt_total", {L::orgs, L::directions, L::managers},
         [](const LocalDuckDB& db, const Lists& f) {
             const SalesEqtTotal t = db.sales_eqt_total(2025, "GROSS", f[L::orgs], f[L::directions], f[L::managers]);
             // The equipment rows are a third figure of the same call, so a list that reaches the
             // totals but not this part is still noticed.
             return totals_parts(t) + " equipment=" +
                    rows_of(sum_of(t.equipment_rows, [](const EqtSalesRow& e) { return e.gross; }) / 3) +
                    " leaked=" + std::to_string(t.leaked_year);
         },
         [](List, const std::string& r) { return "sales=" + r + " yoy=" + r + " equipment=" + r + " leaked=2025"; }},
        {"sales_adv_payments", {L::orgs, L::directions},
         [](const LocalDuckDB& db, const Lists& f) {
             // The grand total is a sum of payments, which are stored as a, so it needs no
             // division.
             return "paid=" + rows_of(db.sales_adv_payments(366, kDate, f[L::orgs], f[L::directions]).grand_total);
         },
         [](List, const std::string& r) { return "paid=" + r; }},
        {"sales_mega_payments", {L::orgs, L::directions, L::managers, L::brands, L::media_types},
         [](const LocalDuckDB& db, const Lists& f) {
             return "paid=" + rows_of(db.sales_mega_payments(366, kDate, 2025, f[L::orgs], f[L::directions],
                                                             f[L::managers], f[L::brands], f[L::media_types])
                                          .grand_total);
         },
         [](List, const std::string& r) { return "paid=" + r; }},
        {"sales_adv_payment_plan", {L::orgs, L::directions},
         [](const LocalDuckDB& db, const Lists& f) {
             return plan_parts(db.sales_adv_payment_plan(f[L::orgs], f[L::directions]));
         },
         [](List, const std::string& r) { return "sold=" + r + " paid=" + r; }},
        {"sales_mega_payment_plan", {L::orgs, L::directions, L::managers, L::brands, L::media_types},
         [](const LocalDuckDB& db, const Lists& f) {
             const MegaPaymentPlan p = db.sales_mega_payment_plan(2025, f[L::orgs], f[L::directions], f[L::managers],
                                                                  f[L::brands], f[L::media_types]);
             return plan_parts(p.months) + " leaked=" + std::to_string(p.leaked_year);
         },
         [](List, const std::string& r) { return "sold=" + r + " paid=" + r + " leaked=2025"; }},
        // The months follow orgs and directions only (left at the base values by a leak case, they
        // let in every row outside those two columns), the latest year the leak lists only.
        {"sales_eqt_payment_plan", {L::orgs, L::directions, L::leak_orgs, L::leak_directions, L::leak_managers},
         [](const LocalDuckDB& db, const Lists& f) {
             // The leak lists come after the year, in the same order as the first ones. Both
             // groups have the same type, so only these cases would reveal a swap.
             const MegaPaymentPlan p = db.sales_eqt_payment_plan(f[L::orgs], f[L::directions], 2025, f[L::leak_orgs],
                                                                 f[L::leak_directions], f[L::leak_managers]);
             return plan_parts(p.months) + " leaked=" + std::to_string(p.leaked_year);
         },
         [](List l, const std::string& r) {
             // With orgs or directions picked, the leak lists stay at the base values and let in
             // the base row, so the year is 2026. With a leak list picked, the year comes from a
             // 2025 row, while the months cover the five rows with base organisation and
             // direction: 1 + 8 + 16 + 32 + 64 = 121.
             return l == L::orgs || l == L::directions ? "sold=" + r + " paid=" + r + " leaked=2026"
                                                       : "sold=" + kBaseColumns + " paid=" + kBaseColumns + " leaked=2025";
         }},
        {"sales_adv_debt", {L::orgs, L::directions},
         [](const LocalDuckDB& db, const Lists& f) {
             return debt_parts(db.sales_adv_debt(kDate, f[L::orgs], f[L::directions]));
         },
         [](List, const std::string& r) { return "debt=" + r; }},
        {"sales_eqt_debt", {L::orgs, L::directions},
         [](const LocalDuckDB& db, const Lists& f) {
             return debt_parts(db.sales_eqt_debt(kDate, f[L::orgs], f[L::directions]));
         },
         [](List, const std::string& r) { return "debt=" + r; }},
        {"sales_mega_debt", {L::orgs, L::directions, L::managers, L::brands, L::media_types},
         [](const LocalDuckDB& db, const Lists& f) {
             const SalesMegaDebt d = db.sales_mega_debt(kDate, 2025, f[L::orgs], f[L::directions], f[L::managers],
                                                        f[L::brands], f[L::media_types]);
             // The monthly debts are added up and halved like the totals, so both parts must name
             // the same row.
             return debt_parts(d) +
                    " by_month=" + rows_of(sum_of(d.by_month, [](const DebtByMonthRow& m) { return m.debt; }) / 2);
         },
         [](List, const std::string& r) { return "debt=" + r + " by_month=" + r; }},
        {"sk12_quarters", {L::orgs, L::directions},
         [](const LocalDuckDB& db, const Lists& f) {
             // Each of the three SK columns holds a, and they are shown separately so that a
             // failure tells which group lost its filter.
             const Sk12Quarters q = db.sk12_quarters(2025, f[L::orgs], f[L::directions]);
             auto sum = [](const SkGroupRow& g) { return g.sum; };
             return "sk1=" + rows_of(sum_of(q.sk1, sum)) + " sk2=" + rows_of(sum_of(q.sk2, sum)) +
                    " sk3=" + rows_of(sum_of(q.sk3, sum));
         },
         [](List, const std::string& r) { return "sk1=" + r + " sk2=" + r + " sk3=" + r; }},
        {"sk3_tab2", {L::orgs, L::directions, L::project_sources},
         [](const LocalDuckDB& db, const Lists& f) {
             // Only the last figure of the row is compared. back() needs at least one entry, so
             // all_row must not be empty.
             return "on_hands=" +
                    rows_of(db.sk3_tab2(2025, f[L::orgs], f[L::directions], f[L::project_sources]).on_hands.all_row.back());
         },
         [](List, const std::string& r) { return "on_hands=" + r; }},
        {"payments_plan_fact", {L::orgs, L::directions},
         [](const LocalDuckDB& db, const Lists& f) {
             // The cohort table has only the amounts 1, 2 and 4, for the base, org and dir rows,
             // which is enough for the two lists taken here.
             const PlanFactCohort c = db.payments_plan_fact({2025}, f[L::orgs], f[L::directions]);
             // The total can be absent; it is then shown as "none", the same text as a sum of 0,
             // and not dereferenced.
             return "plan=" + (c.total ? rows_of(c.total->plan_sum) : std::string("none"));
         },
         [](List, const std::string& r) { return "plan=" + r; }},
    };
    return table;
}

}  // namespace

// One database serves all cases, since the reports are only queried. EXPECT lets the loops go on
// after a mismatch, so a single run lists every report and list that fails.
TEST(FilterLists, EachListSelectsOnItsOwnColumn) {
    TempDir dir;
    const std::string path = dir.file("lists.duckdb");
    write_db(path, std::string(ostrel::testing::schema_sql()) + std::string(kRows));
    const LocalDuckDB db(path);
    for (const Report& report : reports()) {
        for (List l : report.lists) {
            const Kind& k = kind(l);
            EXPECT_EQ(report.run(db, Lists(l)), report.expected(l, k.row)) << report.name << ", " << k.name;
        }
    }
}
