/*
 * Checks the yearly totals of the advertising, mega and equipment sales reports against a small
 * database whose sums can be worked out by hand. A test gets its own database file from the
 * fixture, calls a report through db() and compares the answer, mostly as JSON text, with strings
 * put together from shared constants. Those constants hold the 2025 answer without filters, so a
 * change to a 2025 row in kRows must be carried into them and into the numbers written in the
 * tests. Comparing text fixes the order of rows and fields and the number format along with the
 * values.
 */
#include <gtest/gtest.h>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {


// 2025: order rows with GROSS/NET, a payment row without a price (K1), a row with no price at
// all (Olga), a line of 2025 whose period ends in 2026 (Zed). 2024 and 2026 feed the
// year-on-year bars; 2030 and 2040 serve single tests.
constexpr std::string_view kRows = R"SQL(
INSERT INTO enriched_clients ("год", "кв", "период_по_мес", "по", "Стоимость GROSS (факт)", "Стоимость NET (факт)",
  "Сумма оплаты", "ПО + пп", "Организация", "Направление деятельности", "Менеджер", "Бренд", "Вид медиа", "Сеть",
  "Клиент", "Ссылка") VALUES
  (2025, 1, 1, DATE '2025-01-15', 100, 80, 0, 'K1', 'O1', 'D1', 'Ivan', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2025, 1, 1, DATE '2025-01-20', NULL, NULL, 60, 'K1', 'O1', 'D1', 'Ivan', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2025, 3, 7, DATE '2025-07-10', 200, 150, 50, 'K2', 'O1', 'D2', 'Ivan', 'BrB', 'Radio', NULL, 'C2', 'Reg 01.02.2026 A'),
  (2025, 2, 4, DATE '2025-04-05', 300, 250, 0, 'K3', 'O2', 'D1', 'Petr', 'BrA', NULL, 'N2', 'C3', 'Reg 04.02.2026 B'),
  (2025, 2, 5, DATE '2025-05-05', NULL, NULL, 0, 'K4', 'O2', 'D1', 'Olga', 'BrC', 'TV', 'N1', NULL, NULL),
  (2025, 1, 2, DATE '2025-02-01', 280, 230, 280, 'K5', 'O1', 'D1', 'Anna', 'BrA', 'TV', 'N1', 'C1', 'Reg без даты'),
  (2024, 4, 12, DATE '2024-12-10', 40, 30, 0, 'K6', 'O1', 'D1', 'Ivan', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2025, 4, 10, DATE '2026-01-15', 1000, 900, 0, 'K7', 'O3', 'D3', 'Zed', 'BrZ', 'Web', 'N3', 'C9', NULL),
  (2026, 1, 1, DATE '2026-01-20', 7, 6, 0, 'K8', 'O1', 'D1', 'Ivan', 'BrA', 'TV', 'N1', 'C1', 'Reg 01.02.2026 A'),
  (2030, 1, 3, DATE '2030-03-01', 5, 5, 0, 'K9', 'O1', 'D1', '"год" = 2030', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2040, 1, 1, DATE '2040-01-01', 'NaN', 'NaN', 0, 'L1', 'O1', 'D1', 'b', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2040, 1, 1, DATE '2040-01-01', 3, 3, 0, 'L2', 'O1', 'D1', 'a', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2040, 2, 4, DATE '2040-04-01', 5, 5, 0, 'L3', 'O1', 'D1', 'c', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2040, 1, 1, DATE '2040-01-01', 5, 5, 0, 'L4', 'O1', 'D1', 'd', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2041, 1, 1, DATE '2041-01-01', 5, 5, 0, 'M1', 'O1', 'D1', 'Яна', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2041, 1, 1, DATE '2041-01-01', 5, 5, 0, 'M2', 'O1', 'D1', 'Zoe', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2041, 1, 1, DATE '2041-01-01', 5, 5, 0, 'M3', 'O1', 'D1', 'Zo', 'BrA', 'TV', 'N1', 'C1', NULL),
  (2041, 1, 1, DATE '2041-01-01', 5, 5, 0, 'M4', 'O1', 'D1', 'Ян', 'BrA', 'TV', 'N1', 'C1', NULL);
INSERT INTO normalized_registr_stati VALUES
  ('Reg 01.02.2026 A', 'Агентский Договор RADO', DATE '2026-01-10', 'Вострикова Алла'),
  ('Reg 04.02.2026 B', 'Агентский Договор RADO', DATE '2026-01-01', 'Вострикова Алла'),
  ('Reg без даты', 'Агентский Договор RADO', DATE '2025-01-01', 'Вострикова Алла');
)SQL";

// An empty list means no filter on that column, not a filter that nothing passes.
const StrList kNone;

// GoogleTest builds a new fixture object for each test, so tests share no database file and may
// run in any order.
class Totals : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("totals.duckdb");
        // The schema text has to come first, because the inserts in kRows name its tables.
        write_db(path_, std::string(ostrel::testing::schema_sql()) + std::string(kRows));
    }
    // Opens the file by path on each call, so it can be used only after SetUp has filled path_ and
    // written the database.
    LocalDuckDB db() const { return LocalDuckDB(path_); }

    // Holds the directory that path_ points into, so it has to live as long as the test uses the
    // database.
    TempDir dir_;
    std::string path_;
};

// Parts of the unfiltered 2025 result with the GROSS price.
const std::string kMonths =
    R"("months":[{"month":1,"sold":1100.0,"paid":60.0},{"month":2,"sold":280.0,"paid":280.0},)"
    R"({"month":4,"sold":300.0,"paid":0.0},{"month":7,"sold":200.0,"paid":50.0}])";
// Null: no row in that quarter; 0: rows whose prices are all missing. Ivan and Petr tie on 300.
const std::string kManagerGross =
    R"("manager_quarters":{"quarters":[1,2,3,4],"rows":[)"
    R"({"key":"Zed","cells":[null,null,null,1000.0],"total":1000.0},)"
    R"({"key":"Ivan","cells":[100.0,null,200.0,null],"total":300.0},)"
    R"({"key":"Petr","cells":[null,300.0,null,null],"total":300.0},)"
    R"({"key":"Anna","cells":[280.0,null,null,null],"total":280.0},)"
    R"({"key":"Olga","cells":[null,0.0,null,null],"total":0.0}]})";
// BrA collects rows of several managers: 100 of Ivan and 280 of Anna make 380 in the first
// quarter, and Petr's 300 is the second. BrC has a row in the second quarter but no price, which
// gives 0.0 there and null in the quarters where it has no row.
const std::string kBrandGross =
    R"("brand_quarters":{"quarters":[1,2,3,4],"rows":[)"
    R"({"key":"BrZ","cells":[null,null,null,1000.0],"total":1000.0},)"
    R"({"key":"BrA","cells":[380.0,300.0,null,null],"total":680.0},)"
    R"({"key":"BrB","cells":[null,null,200.0,null],"total":200.0},)"
    R"({"key":"BrC","cells":[null,0.0,null,null],"total":0.0}]})";
// The row without a network is left out, so this pivot has no third quarter.
const std::string kNetworkGross =
    R"("network_quarters":{"quarters":[1,2,4],"rows":[)"
    R"({"key":"N3","cells":[null,null,1000.0],"total":1000.0},)"
    R"({"key":"N1","cells":[380.0,0.0,null],"total":380.0},)"
    R"({"key":"N2","cells":[null,300.0,null],"total":300.0}]})";
// Here a missing medium or network is shown as "Не указано", while the network pivot drops such a
// row: K2 has no network and still counts with its 200 under Radio. Olga's priceless row adds no
// pair of her own to the brand part. Pairs run from the largest value down.
const std::string kPairs =
    R"("media_sunburst":[{"parent":"Web","label":"N3","value":1000.0},{"parent":"TV","label":"N1","value":380.0},)"
    R"({"parent":"Не указано","label":"N2","value":300.0},{"parent":"Radio","label":"Не указано","value":200.0}],)"
    R"("brand_sunburst":[{"parent":"Zed","label":"BrZ","value":1000.0},{"parent":"Petr","label":"BrA","value":300.0},)"
    R"({"parent":"Anna","label":"BrA","value":280.0},{"parent":"Ivan","label":"BrB","value":200.0},)"
    R"({"parent":"Ivan","label":"BrA","value":100.0}])";
// The equipment report has brand pairs but no media pairs, so this takes the tail of kPairs from
// the brand key on. It relies on kPairs standing above it, since constants of one source file are
// initialised in order, and on the brand part being the last one there.
const std::string kBrandPairs = kPairs.substr(kPairs.find(R"("brand_sunburst")"));
// The month here is the row's own period month, not the month of its end date as in kMonths. K7
// shows the difference: its 1000 stands in month 10 here, but in kMonths it joins January (100 +
// 1000 = 1100) because it ends on 2026-01-15. May stays as 0.0 although its one row has no price;
// kMonths leaves it out. The outer brackets are missing so that bars of other years can be put
// before or after.
const std::string kBars2025 =
    R"({"year":2025,"month":1,"gross":100.0},{"year":2025,"month":2,"gross":280.0},)"
    R"({"year":2025,"month":4,"gross":300.0},{"year":2025,"month":5,"gross":0.0},)"
    R"({"year":2025,"month":7,"gross":200.0},{"year":2025,"month":10,"gross":1000.0})";
// Without rows a pivot has no quarter columns at all, rather than four empty ones.
const std::string kEmptyPivots =
    R"("manager_quarters":{"quarters":[],"rows":[]},"brand_quarters":{"quarters":[],"rows":[]},)"
    R"("network_quarters":{"quarters":[],"rows":[]})";

}  // namespace

// The sales are 100 + 200 + 300 + 280 + 1000 = 1880. The payments are 60 + 50 + 280 = 390, with
// the 60 counted although it stands on a K1 row that has no price. The bars also cover the year
// before, so the 40 of K6 from December 2024 comes first.
TEST_F(Totals, AdvertisingTotalUnfiltered) {
    EXPECT_EQ(to_json(db().sales_adv_total(2025, "GROSS", kNone, kNone, kNone, kNone, kNone)),
              R"({"sales_year":1880.0,"paid_year":390.0,)" + kMonths + "," + kManagerGross + "," + kBrandGross + "," +
                  kNetworkGross + "," + kPairs + R"(,"yoy_months":[{"year":2024,"month":12,"gross":40.0},)" +
                  kBars2025 + "]}");
}

// With NET the year is 80 + 150 + 250 + 230 + 900 = 1610, and what was paid stays 390. The
// searches at the end look for the GROSS constants in the NET answer: months, sunburst pairs and
// bars do not follow the price type.
TEST_F(Totals, NetPriceChangesOnlyTheTotalsAndPivots) {
    const SalesAdvTotal t = db().sales_adv_total(2025, "NET", kNone, kNone, kNone, kNone, kNone);
    EXPECT_EQ(t.sales_year, 1610.0);
    EXPECT_EQ(t.paid_year, 390.0);
    // Anna and Ivan tie on 230: by key.
    EXPECT_EQ(to_json(t.manager_quarters),
              R"({"quarters":[1,2,3,4],"rows":[)"
              R"({"key":"Zed","cells":[null,null,null,900.0],"total":900.0},)"
              R"({"key":"Petr","cells":[null,250.0,null,null],"total":250.0},)"
              R"({"key":"Anna","cells":[230.0,null,null,null],"total":230.0},)"
              R"({"key":"Ivan","cells":[80.0,null,150.0,null],"total":230.0},)"
              R"({"key":"Olga","cells":[null,0.0,null,null],"total":0.0}]})");
    const std::string json = to_json(t);
    EXPECT_NE(json.find(kMonths), std::string::npos);
    EXPECT_NE(json.find(kPairs), std::string::npos);
    EXPECT_NE(json.find(kBars2025), std::string::npos);
}

// O2 has two rows in 2025: K3 with 300 in April and K4, without price or payment, in May. May is
// therefore absent from the months but present as 0.0 in the bars, and Olga, BrC and N1 keep pivot
// rows with 0.0. The pivots shrink to the second quarter, the one quarter that has rows.
TEST_F(Totals, FiltersNarrowEverySectionAndNoMatchGivesEmptyParts) {
    EXPECT_EQ(to_json(db().sales_adv_total(2025, "GROSS", {"O2"}, kNone, kNone, kNone, kNone)),
              R"({"sales_year":300.0,"paid_year":0.0,"months":[{"month":4,"sold":300.0,"paid":0.0}],)"
              R"("manager_quarters":{"quarters":[2],"rows":[{"key":"Petr","cells":[300.0],"total":300.0},)"
              R"({"key":"Olga","cells":[0.0],"total":0.0}]},)"
              R"("brand_quarters":{"quarters":[2],"rows":[{"key":"BrA","cells":[300.0],"total":300.0},)"
              R"({"key":"BrC","cells":[0.0],"total":0.0}]},)"
              R"("network_quarters":{"quarters":[2],"rows":[{"key":"N2","cells":[300.0],"total":300.0},)"
              R"({"key":"N1","cells":[0.0],"total":0.0}]},)"
              R"("media_sunburst":[{"parent":"Не указано","label":"N2","value":300.0}],)"
              R"("brand_sunburst":[{"parent":"Petr","label":"BrA","value":300.0}],)"
              R"("yoy_months":[{"year":2025,"month":4,"gross":300.0},{"year":2025,"month":5,"gross":0.0}]})");
    // Sums over no rows come out as 0.0, not null. The text stops before the bars because they
    // cover a second year and can hold rows when the chosen year has none.
    const std::string empty_head = R"({"sales_year":0.0,"paid_year":0.0,"months":[],)" + kEmptyPivots +
                                   R"(,"media_sunburst":[],"brand_sunburst":[],"yoy_months":)";
    // The quote inside this value also has to survive the way into the SQL text; unescaped, it
    // would end the literal early.
    EXPECT_EQ(to_json(db().sales_adv_total(2025, "GROSS", {"нет'такой"}, kNone, kNone, kNone, kNone)),
              empty_head + "[]}");
    // Nothing of O2 in 2026, but the bars also cover 2025.
    EXPECT_EQ(to_json(db().sales_adv_total(2026, "GROSS", {"O2"}, kNone, kNone, kNone, kNone)),
              empty_head + R"([{"year":2025,"month":4,"gross":300.0},{"year":2025,"month":5,"gross":0.0}]})");
    // Hostile filter values stay literals.
    EXPECT_EQ(to_json(db().sales_adv_total(2025, "GROSS", kNone, kNone, {"x') OR TRUE OR ('"}, kNone, kNone)),
              empty_head + "[]}");
    EXPECT_EQ(to_json(db().sales_adv_total(2025, "GROSS", kNone, kNone, kNone, {"' OR ''='"}, {"TV"})),
              empty_head + "[]}");
}

TEST_F(Totals, YearOnYearRewriteTouchesOnlyTheYearPart) {
    // A filter value that spells the year part stays the literal it was.
    const SalesAdvTotal t = db().sales_adv_total(2030, "GROSS", kNone, kNone, {"\"год\" = 2030"}, kNone, kNone);
    // The manager of K9 is named exactly like the year condition. If the change of years for the
    // bars also altered that name inside the filter, K9 would no longer match and the bars below
    // would be empty.
    EXPECT_EQ(t.sales_year, 5.0);
    EXPECT_EQ(to_json(t.yoy_months), R"([{"year":2030,"month":3,"gross":5.0}])");
}

// Manager b has a NaN price, which JSON shows as null. NaN compares false with every number, so
// sorting by a plain comparison of totals would have no consistent order; such rows need a rule of
// their own and go last. Managers c and d tie on 5 and follow their keys, ahead of a with 3.
TEST_F(Totals, PivotRowsWithoutANumberTotalGoLast) {
    const SalesAdvTotal t = db().sales_adv_total(2040, "GROSS", kNone, kNone, kNone, kNone, kNone);
    EXPECT_EQ(to_json(t.manager_quarters),
              R"({"quarters":[1,2],"rows":[{"key":"c","cells":[null,5.0],"total":5.0},)"
              R"({"key":"d","cells":[5.0,null],"total":5.0},{"key":"a","cells":[3.0,null],"total":3.0},)"
              R"({"key":"b","cells":[null,null],"total":null}]})");
    // Ties go by the bytes of the UTF-8 keys: Latin before Cyrillic, a prefix before its extensions.
    std::string keys;
    // The loop binds to a member of the returned temporary, which keeps the whole result alive
    // until the loop ends.
    for (const auto& row : db().sales_adv_total(2041, "GROSS", kNone, kNone, kNone, kNone, kNone).manager_quarters.rows)
        keys += row.key + " ";
    // Z is the byte 0x5A and Я begins with 0xD0, so the Latin names lead. The rows were put in as
    // Яна, Zoe, Zo, Ян, so keeping the table's order would fail.
    EXPECT_EQ(keys, "Zo Zoe Ян Яна ");
}

// The prolongation sum of 207 is 200 from K2 and 7 from K8, rows of 2025 and 2026 that share the
// link "Reg 01.02.2026 A". The rows with the other two links, 300 and 280, add nothing.
TEST_F(Totals, MegaTotalUsesTheLeakedYearForTheBars) {
    const std::string shared = kMonths + "," + kManagerGross + "," + kBrandGross + "," + kNetworkGross + "," + kPairs;
    // A 2025 line ending in 2026 makes 2026 the leaked year: bars of 2026 and 2025.
    EXPECT_EQ(to_json(db().sales_mega_total(2025, "GROSS", kNone, kNone, kNone, kNone, kNone)),
              R"({"sales_year":1880.0,"paid_year":390.0,"prolong_sum":207.0,"leaked_year":2026,)" + shared +
                  R"(,"yoy_months":[)" + kBars2025 + R"(,{"year":2026,"month":1,"gross":7.0}]})");
    // The prolongation sum ignores year and filters; only the price type changes it.
    const SalesMegaTotal net = db().sales_mega_total(2040, "NET", {"O2"}, kNone, kNone, kNone, kNone);
    // The same two rows at NET prices: 150 + 6. Neither belongs to O2 or to 2040.
    EXPECT_EQ(net.prolong_sum, 156.0);
    // O2 has no row in 2040, so the leaked year falls back to 2024. The bars then cover 2024 and
    // 2023 and stay empty, because K6, the one row of 2024, belongs to O1: the filter holds for
    // the bars too.
    EXPECT_EQ(net.leaked_year, 2024);
    EXPECT_EQ(to_json(net.yoy_months), "[]");

    const SalesMegaTotal o2 = db().sales_mega_total(2025, "GROSS", {"O2"}, kNone, kNone, kNone, kNone);
    // The priced O2 row ends on 2025-04-05, so here the leaked year equals the report year.
    EXPECT_EQ(o2.leaked_year, 2025);
    EXPECT_EQ(o2.prolong_sum, 207.0);
    EXPECT_EQ(to_json(o2.yoy_months),
              R"([{"year":2025,"month":4,"gross":300.0},{"year":2025,"month":5,"gross":0.0}])");
    // Only Olga's row, which has no price: no leaked year, so 2024 and 2023.
    EXPECT_EQ(db().sales_mega_total(2025, "GROSS", kNone, kNone, {"Olga"}, kNone, kNone).leaked_year, 2024);
}

// The equipment rows are grouped by manager and client and sorted by both, not by amount. Olga's
// row, with neither price nor client, is missing from them although she keeps her 0.0 line in the
// manager pivot.
TEST_F(Totals, EquipmentTotalKeepsManagerAndClientRows) {
    EXPECT_EQ(to_json(db().sales_eqt_total(2025, "GROSS", kNone, kNone, kNone)),
              R"({"sales_year":1880.0,"paid_year":390.0,"leaked_year":2026,)" + kMonths + "," + kManagerGross + "," +
                  kBrandGross + "," + kBrandPairs + R"(,"yoy_months":[)" + kBars2025 +
                  R"(,{"year":2026,"month":1,"gross":7.0}],"equipment_rows":[)"
                  R"({"manager":"Anna","client":"C1","gross":280.0,"paid":280.0},)"
                  R"({"manager":"Ivan","client":"C1","gross":100.0,"paid":60.0},)"
                  R"({"manager":"Ivan","client":"C2","gross":200.0,"paid":50.0},)"
                  R"({"manager":"Petr","client":"C3","gross":300.0,"paid":0.0},)"
                  R"({"manager":"Zed","client":"C9","gross":1000.0,"paid":0.0}]})");
    // These filters leave K2 alone. NET turns the year total into 150, while the equipment row
    // still shows the GROSS 200.
    const SalesEqtTotal ivan = db().sales_eqt_total(2025, "NET", {"O1"}, {"D2"}, {"Ivan"});
    EXPECT_EQ(ivan.sales_year, 150.0);
    EXPECT_EQ(ivan.leaked_year, 2025);
    EXPECT_EQ(to_json(ivan.equipment_rows), R"([{"manager":"Ivan","client":"C2","gross":200.0,"paid":50.0}])");
    // The equipment report judges the price type only after reading the leaked year.
    EXPECT_EQ(error_text([&] { db().sales_eqt_total(2025, "Gross", kNone, kNone, kNone); }),
              "invalid price_type: Gross");
}
