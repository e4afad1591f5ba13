// Rows whose sort keys tie: every report that shows them in order, or cuts them at a limit, gives
// the same rows in the same order on every run. Each group holds at least eight tied rows, put in
// out of the order expected (most in its opposite): an answer that keeps the table's order fails,
// and one in whatever order the engine happens to give passes by a chance below 1 in 3000.
#include <gtest/gtest.h>

#include <algorithm>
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
// start on 2025-06-01, more than a listing's 500; then eight lines that end in June of 2024 down
// to 2017, so ten months share the month number 6 (their early start and their key keep them out
// of every listing).
// enriched_clients_dedup: C0 above nine clients with equal sums. normalized_clients: nine groups
// with equal sums that all show the name "F". enriched_clients: the order lines of kLines.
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
INSERT INTO processed_sales SELECT 2025, 'old', 'c', 'b', DATE '2010-01-01', make_date(2024 - i, 6, 15), 1,
  2024 - i, 0, 'ag3', 'old' FROM range(8) t(i);
INSERT INTO enriched_clients_dedup VALUES
  ('C9', 'm3', 'ag1', DATE '2025-05-01', 100, 0, 0, 0),
  ('C8', 'm2', NULL, DATE '2025-05-01', 100, 0, 0, 0),
  ('C7', 'm1', 'ag3', DATE '2025-05-01', 100, 0, 0, 0),
  ('C6', 'm1', 'ag1', DATE '2025-05-01', 100, 0, 0, 0),
  ('C5', 'm2', 'ag2', DATE '2025-05-01', 100, 0, 0, 0),
  ('C4', 'm1', NULL, DATE '2025-05-01', 100, 0, 0, 0),
  ('C3', 'm1', 'ag1', DATE '2025-05-01', 100, 0, 0, 0),
  ('C2', 'm2', 'ag1', DATE '2025-05-01', 100, 0, 0, 0),
  ('C1', 'm1', 'ag2', DATE '2025-05-01', 100, 0, 0, 0),
  ('C0', 'm1', 'ag1', DATE '2025-05-01', 300, 0, 0, 0);
INSERT INTO normalized_clients VALUES
  (NULL, 'F', 2025, 100), (NULL, 'F', 2024, 90),
  ('F', 'r8', 2025, 100), ('F', 'r8', 2024, 80), ('F', 'r7', 2025, 100), ('F', 'r7', 2024, 70),
  ('F', 'r6', 2025, 100), ('F', 'r6', 2024, 60), ('F', 'r5', 2025, 100), ('F', 'r5', 2024, 50),
  ('F', 'r4', 2025, 100), ('F', 'r4', 2024, 40), ('F', 'r3', 2025, 100), ('F', 'r3', 2024, 30),
  ('F', 'r2', 2025, 100), ('F', 'r2', 2024, 20), ('F', 'r1', 2025, 100), ('F', 'r1', 2024, 10);
)SQL";

// enriched_clients, 2025: sixteen order lines of 100 each, none paid. Every (manager, brand) pair
// of m1-m4 and b1-b4 occurs once, every (media, network) pair once; eight agency lines and eight
// direct sales whose order needs the second or third sort column.
struct Line {
    const char* agency;
    const char* link;
    const char* manager;
    const char* brand;
    const char* media;
    const char* network;
};
constexpr Line kLines[] = {
    {"agB", "L2", "m3", "b1", "TV", "n07"},
    {"agA", "L3", "m1", "b4", "Radio", "n03"},
    {"agB", "L1", "m2", "b2", "TV", "n12"},
    {"agA", "L1", "m4", "b3", "Radio", "n08"},
    {"agA", "L4", "m2", "b1", "TV", "n01"},
    {"agB", "L4", "m1", "b3", "Radio", "n15"},
    {"agA", "L2", "m3", "b2", "TV", "n10"},
    {"agB", "L3", "m4", "b4", "Radio", "n05"},
    {"Прямая продажа", "D2", "m2", "b4", "TV", "n14"},
    {"Прямая продажа", "D1", "m3", "b3", "Radio", "n02"},
    {"Прямая продажа", "D2", "m1", "b2", "TV", "n09"},
    {"Прямая продажа", "D4", "m4", "b1", "Radio", "n16"},
    {"Прямая продажа", "D1", "m1", "b1", "TV", "n04"},
    {"Прямая продажа", "D3", "m2", "b3", "Radio", "n11"},
    {"Прямая продажа", "D4", "m3", "b4", "TV", "n06"},
    {"Прямая продажа", "D3", "m4", "b2", "Radio", "n13"},
};

std::string lines_sql() {
    std::string sql = R"SQL(INSERT INTO enriched_clients ("год", "кв", "по", "ДатаОплаты (РО)", "Стоимость GROSS (факт)",
  "ПО + пп", "Менеджер", "Бренд", "Вид медиа", "Сеть", "Агентство", "Ссылка") VALUES )SQL";
    int key = 0;
    for (const Line& l : kLines) {
        if (key) sql += ", ";
        sql += "(2025, 1, DATE '2025-02-28', DATE '2025-03-01', 100, 'K" + std::to_string(++key) + "', '" + l.manager +
               "', '" + l.brand + "', '" + l.media + "', '" + l.network + "', '" + l.agency + "', '" + l.link + "')";
    }
    return sql + ";";
}

// The sunburst pairs of kLines, each worth 100, in (parent, label) order.
std::string pairs_json(const char* Line::*parent, const char* Line::*label) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Line& l : kLines) pairs.emplace_back(l.*parent, l.*label);
    std::sort(pairs.begin(), pairs.end());
    std::string out = "[";
    for (const auto& [p, l] : pairs) {
        out += std::string(out.size() > 1 ? "," : "") + R"({"parent":")" + p + R"(","label":")" + l +
               R"(","value":100.0})";
    }
    return out + "]";
}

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
    for (const DebtDisplayRow& r : rows) out += r.agency + "/" + r.link + "/" + r.manager + " ";
    return out;
}

class TieOrder : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("ties.duckdb");
        write_db(path_, std::string(ostrel::testing::schema_sql()) + std::string(kRows) + lines_sql());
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
    const std::string brand_pairs = pairs_json(&Line::manager, &Line::brand);
    const std::string media_pairs = pairs_json(&Line::media, &Line::network);
    // Ten months of number 6: June of 2017 to 2024 (worth their year), of the report year and of
    // the next.
    std::string months = "[";
    for (int year = 2017; year <= 2024; ++year) {
        const std::string y = std::to_string(year);
        months += R"({"month":")" + y + R"(-06","month_code":6,"paid":0.0,"unpaid":)" + y + R"(.0,"total":)" + y +
                  ".0},";
    }
    months += R"({"month":"2025-06","month_code":6,"paid":600.0,"unpaid":600.0,"total":1200.0},)"
              R"({"month":"2026-06","month_code":6,"paid":25.0,"unpaid":0.0,"total":25.0}])";
    // Nine groups show the same name; they follow the final manager (an absent one last), then the
    // recorded one.
    std::string yoy = "[";
    for (int i = 1; i <= 9; ++i) {
        yoy += std::string(i > 1 ? "," : "") + R"({"manager":"F","current_year":100.0,"previous_year":)" +
               std::to_string(10 * i) + R"(.0,"delta":)" + std::to_string(100 - 10 * i) + ".0}";
    }
    yoy += "]";
    auto client = [](int i, int gross) {
        return R"({"client":"C)" + std::to_string(i) + R"(","gross":)" + std::to_string(gross) +
               R"(.0,"net":0.0,"lines":1})";
    };
    auto top = [&](int n) {
        std::string out = "[" + client(0, 300);
        for (int i = 1; i < n; ++i) out += "," + client(i, 100);
        return out + "]";
    };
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
        {"top_clients", [&] { return to_json(db.top_clients(2025, 20)); }, top(10)},
        {"top_clients limit", [&] { return to_json(db.top_clients(2025, 5)); }, top(5)},
        {"debt", [&] { return to_json(db.debt("2025-12-31", 0.0)); },
         R"([{"agency":"ag1","manager":"m1","client":"C0","debt":300.0},)"
         R"({"agency":"ag1","manager":"m1","client":"C3","debt":100.0},)"
         R"({"agency":"ag1","manager":"m1","client":"C6","debt":100.0},)"
         R"({"agency":"ag1","manager":"m2","client":"C2","debt":100.0},)"
         R"({"agency":"ag1","manager":"m3","client":"C9","debt":100.0},)"
         R"({"agency":"ag2","manager":"m1","client":"C1","debt":100.0},)"
         R"({"agency":"ag2","manager":"m2","client":"C5","debt":100.0},)"
         R"({"agency":"ag3","manager":"m1","client":"C7","debt":100.0},)"
         R"({"agency":"?","manager":"m1","client":"C4","debt":100.0},)"
         R"({"agency":"?","manager":"m2","client":"C8","debt":100.0}])"},
        {"yoy", [&] { return to_json(db.yoy(2025, 2024)); }, yoy},
        {"sales_by_month", [&] { return to_json(db.sales_by_month(2025, std::nullopt)); }, months},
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
         "agA/L1/m4 agA/L2/m3 agA/L3/m1 agA/L4/m2 agB/L1/m2 agB/L2/m3 agB/L3/m4 agB/L4/m1 "},
        {"sales_adv_debt direct", [&] { return debt_labels(db.sales_adv_debt("2025-12-31", none, none).client_rows); },
         "Прямая продажа/D1/m1 Прямая продажа/D1/m3 Прямая продажа/D2/m1 Прямая продажа/D2/m2 "
         "Прямая продажа/D3/m2 Прямая продажа/D3/m4 Прямая продажа/D4/m3 Прямая продажа/D4/m4 "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}
