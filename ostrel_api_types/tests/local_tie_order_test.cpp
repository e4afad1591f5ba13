// Rows whose sort keys tie: every report that shows them in order, or cuts them at a limit, gives
// the same rows in the same order on every run. The fixture inserts each group of tied rows in
// the opposite of the order expected, so an answer that keeps the table's order fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../src/local_first_common.hpp"
#include "fixture_db.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

using namespace ostrel;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {

// processed_sales, 2025: five late lines (2025-07-01) that tie on the start date, then 600
// equipment lines ("e599" down to "e000") and 600 SK1 lines ("a599" down to "a000") that all
// start on 2025-06-01, more than a listing's 500.
// enriched_clients_dedup and normalized_clients: groups with equal sums.
// enriched_clients: five order lines of 100 each, none paid, with distinct sunburst pairs.
constexpr std::string_view kRows = R"SQL(
INSERT INTO processed_sales VALUES
  (2025, 'x', 'c2', 'b', DATE '2025-07-01', DATE '2026-06-30', 5, 5, 5, 'ag2', 'SK1-late'),
  (2025, 'x', 'c1', 'b', DATE '2025-07-01', DATE '2026-06-30', 5, 5, 5, 'ag2', 'SK1-late'),
  (2025, 'w', 'c9', 'b', DATE '2025-07-01', DATE '2026-06-30', 5, 5, 5, 'ag2', 'Оборудование-late'),
  (2025, 'v', 'c', 'b', DATE '2025-07-01', DATE '2026-06-30', 7, 5, 5, 'ag2', 'SK1-late'),
  (2025, 'v', 'c', 'b', DATE '2025-07-01', DATE '2026-06-30', 6, 5, 5, 'ag2', 'SK1-late');
INSERT INTO processed_sales SELECT 2025, 'e' || lpad((599 - i)::VARCHAR, 3, '0'), 'c', 'b', DATE '2025-06-01',
  DATE '2025-06-30', 1, 1, 1, 'ag', 'Оборудование-' || i FROM range(600) t(i);
INSERT INTO processed_sales SELECT 2025, 'a' || lpad((599 - i)::VARCHAR, 3, '0'), 'c', 'b', DATE '2025-06-01',
  DATE '2025-06-30', 1, 1, 0, 'ag', 'SK1-' || i FROM range(600) t(i);
INSERT INTO enriched_clients_dedup VALUES
  ('C4', 'm1', NULL, DATE '2025-05-01', 100, 0, 0, 0),
  ('C3', 'm1', 'ag2', DATE '2025-05-01', 100, 0, 0, 0),
  ('C2', 'm2', 'ag1', DATE '2025-05-01', 100, 0, 0, 0),
  ('C1', 'm1', 'ag1', DATE '2025-05-01', 100, 0, 0, 0),
  ('C0', 'm1', 'ag1', DATE '2025-05-01', 300, 0, 0, 0);
INSERT INTO normalized_clients VALUES
  (NULL, 'F', 2025, 100), (NULL, 'F', 2024, 30),
  ('F', 'r2', 2025, 100), ('F', 'r2', 2024, 20),
  ('F', 'r1', 2025, 100), ('F', 'r1', 2024, 10);
INSERT INTO enriched_clients ("год", "кв", "по", "ДатаОплаты (РО)", "Стоимость GROSS (факт)", "ПО + пп", "Менеджер",
  "Бренд", "Вид медиа", "Сеть", "Агентство", "Ссылка") VALUES
  (2025, 1, DATE '2025-02-28', DATE '2025-03-01', 100, 'K1', 'm3', 'b4', 'TV', 'n5', 'Прямая продажа', 'L9'),
  (2025, 1, DATE '2025-02-28', DATE '2025-03-01', 100, 'K2', 'm3', 'b3', 'TV', 'n4', 'Прямая продажа', 'L8'),
  (2025, 1, DATE '2025-02-28', DATE '2025-03-01', 100, 'K3', 'm2', 'b1', 'TV', 'n2', 'agB', 'L1'),
  (2025, 1, DATE '2025-02-28', DATE '2025-03-01', 100, 'K4', 'm1', 'b2', 'TV', 'n1', 'agA', 'L2'),
  (2025, 1, DATE '2025-02-28', DATE '2025-03-01', 100, 'K5', 'm1', 'b1', 'Radio', 'n3', 'agA', 'L1');
)SQL";

// A listing as "reference/client/net" labels, one per line shown.
std::string labels(const std::vector<SalesRow>& rows) {
    std::string out;
    for (const SalesRow& r : rows) out += r.id + "/" + r.client + "/" + decimal(static_cast<int64_t>(r.net)) + " ";
    return out;
}

// The late lines given, then the first `n` lines of a 600-line block ("e000/c/1" onwards).
std::string expected_listing(std::string_view late, char block, int n) {
    std::string out(late);
    for (int i = 0; i < n; ++i) {
        std::string num = std::to_string(i);
        out += std::string(1, block) + std::string(3 - num.size(), '0') + num + "/c/1 ";
    }
    return out;
}

std::string debt_labels(const std::vector<DebtDisplayRow>& rows) {
    std::string out;
    for (const DebtDisplayRow& r : rows) out += r.agency + "/" + r.link + " ";
    return out;
}

class TieOrder : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("ties.duckdb");
        write_db(path_, std::string(ostrel::testing::schema_sql()) + std::string(kRows));
        // A year long past, so no running month is left out.
        local_first::set_local_clock([] { return local_first::YearMonthText{"2030", "01"}; });
    }
    void TearDown() override { local_first::set_local_clock(nullptr); }

    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(TieOrder, EqualKeysComeOutInOneOrder) {
    const LocalDuckDB db(path_);
    const StrList none;
    const std::string late_sk = "v/c/6 v/c/7 x/c1/5 x/c2/5 ";
    const std::string late_all = "v/c/6 v/c/7 w/c9/5 x/c1/5 x/c2/5 ";
    const std::string brand_pairs =
        R"([{"parent":"m1","label":"b1","value":100.0},{"parent":"m1","label":"b2","value":100.0},)"
        R"({"parent":"m2","label":"b1","value":100.0},{"parent":"m3","label":"b3","value":100.0},)"
        R"({"parent":"m3","label":"b4","value":100.0}])";
    const std::string media_pairs =
        R"([{"parent":"Radio","label":"n3","value":100.0},{"parent":"TV","label":"n1","value":100.0},)"
        R"({"parent":"TV","label":"n2","value":100.0},{"parent":"TV","label":"n4","value":100.0},)"
        R"({"parent":"TV","label":"n5","value":100.0}])";
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const Case cases[] = {
        // The listings order tied start dates by every column shown, and cut at 500 there.
        {"sales_equipment", [&] { return labels(db.sales_equipment(2025)); }, expected_listing("w/c9/5 ", 'e', 499)},
        {"sk123", [&] { return labels(db.sk123(2025, 1)); }, expected_listing(late_sk, 'a', 496)},
        {"payments", [&] { return labels(db.payments(2025)); }, expected_listing(late_all, 'e', 495)},
        {"sales_mega", [&] { return labels(db.sales_mega(2025, std::nullopt)); }, expected_listing(late_all, 'a', 495)},
        {"sales_mega agency", [&] { return labels(db.sales_mega(2025, std::string("ag"))); },
         expected_listing("", 'a', 500)},
        // Grouped rows fall back on their group columns, an absent value last.
        {"top_clients", [&] { return to_json(db.top_clients(2025, 10)); },
         R"([{"client":"C0","gross":300.0,"net":0.0,"lines":1},{"client":"C1","gross":100.0,"net":0.0,"lines":1},)"
         R"({"client":"C2","gross":100.0,"net":0.0,"lines":1},{"client":"C3","gross":100.0,"net":0.0,"lines":1},)"
         R"({"client":"C4","gross":100.0,"net":0.0,"lines":1}])"},
        {"top_clients limit", [&] { return to_json(db.top_clients(2025, 2)); },
         R"([{"client":"C0","gross":300.0,"net":0.0,"lines":1},{"client":"C1","gross":100.0,"net":0.0,"lines":1}])"},
        {"debt", [&] { return to_json(db.debt("2025-12-31", 0.0)); },
         R"([{"agency":"ag1","manager":"m1","client":"C0","debt":300.0},)"
         R"({"agency":"ag1","manager":"m1","client":"C1","debt":100.0},)"
         R"({"agency":"ag1","manager":"m2","client":"C2","debt":100.0},)"
         R"({"agency":"ag2","manager":"m1","client":"C3","debt":100.0},)"
         R"({"agency":"?","manager":"m1","client":"C4","debt":100.0}])"},
        // Three groups show the same name; they follow the final manager, then the recorded one.
        {"yoy", [&] { return to_json(db.yoy(2025, 2024)); },
         R"([{"manager":"F","current_year":100.0,"previous_year":10.0,"delta":90.0},)"
         R"({"manager":"F","current_year":100.0,"previous_year":20.0,"delta":80.0},)"
         R"({"manager":"F","current_year":100.0,"previous_year":30.0,"delta":70.0}])"},
        // June of the year and June of the next share a month number.
        {"sales_by_month", [&] { return to_json(db.sales_by_month(2025, std::nullopt)); },
         R"([{"month":"2025-06","month_code":6,"paid":600.0,"unpaid":600.0,"total":1200.0},)"
         R"({"month":"2026-06","month_code":6,"paid":25.0,"unpaid":0.0,"total":25.0}])"},
        {"sales_adv_total brands",
         [&] { return to_json(db.sales_adv_total(2025, "GROSS", none, none, none, none, none).brand_sunburst); },
         brand_pairs},
        {"sales_adv_total media",
         [&] { return to_json(db.sales_adv_total(2025, "GROSS", none, none, none, none, none).media_sunburst); },
         media_pairs},
        {"sales_mega_total media",
         [&] { return to_json(db.sales_mega_total(2025, "NET", none, none, none, none, none).media_sunburst); },
         media_pairs},
        {"sales_eqt_total brands",
         [&] { return to_json(db.sales_eqt_total(2025, "GROSS", none, none, none).brand_sunburst); }, brand_pairs},
        {"sales_adv_debt agencies", [&] { return debt_labels(db.sales_adv_debt("2025-12-31", none, none).agency_rows); },
         "agA/L1 agA/L2 agB/L1 "},
        {"sales_adv_debt direct", [&] { return debt_labels(db.sales_adv_debt("2025-12-31", none, none).client_rows); },
         "Прямая продажа/L8 Прямая продажа/L9 "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}
