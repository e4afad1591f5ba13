/*
 * Checks the two SK reports, sk12_quarters and sk3_tab2, against exact JSON on hand-made rows. The
 * first sums three amounts per quarter, each under two levels of grouping. The second puts amounts
 * on hand beside payments from two tables and derives the debt from both. Each test loads the
 * schema and its rows into a new file and then queries it with different years and filters.
 * Several rows are there only to be left out, and they carry large amounts such as 999 or 1000, so
 * that one counted by mistake stands out in the sums.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::schema_sql;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {


// M1 works for a fixed organisation in a fixed direction; M2 does not, so his rows never count.
constexpr const char* kSk12Rows = R"SQL(
INSERT INTO enriched_clients ("год", "кв", "Организация", "Направление деятельности", "Менеджер", "Агентство",
  "ЮрЛ Клиента", "Бренд", "Клиент", "СК1_sum", "СК2_sum", "СК3_sum") VALUES
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'A1', 'L1', 'B1', 'C1', 10, 1, 100),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'A1', 'L1', 'B1', 'C1', 5, NULL, NULL),
  (2025, 2, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'A1', 'L1', 'B1', 'C1', NULL, NULL, NULL),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'Прямая продажа', 'L2', 'B2', 'C2', 7, 7, 7),
  (2025, 3, 'Other', 'BTL', 'M1', NULL, 'L3', 'Прямая продажа', 'C3', 3, 4, 9),
  (2025, 4, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'A0', 'L1', NULL, 'C4', 2, 2, 2),
  (2025, 1, 'Other', 'BTL', 'M2', 'A1', 'L1', 'B1', 'C1', 1000, 1000, 1000),
  (2026, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'A1', 'L1', 'B1', 'C1', 500, 0, 0);
)SQL";

// SK3 on hands of 2025 (source S1 unless said) and payments of both payment tables.
constexpr const char* kSk3Rows = R"SQL(
INSERT INTO enriched_clients ("год", "кв", "Организация", "Направление деятельности", "Менеджер", "Клиент",
  "СК3_на_руки", "Ссылка", "Статус СК к оплате", "Источник проекта") VALUES
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C1', 100, NULL, 'К оплате', 'S1'),
  (2025, 2, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C1', 50, 'other ref', 'К оплате', 'S1'),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C1', 20, NULL, 'К оплате', 'S1'),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C2', 40, NULL, 'К оплате', 'S1'),
  (2025, 3, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C2', NULL, NULL, 'К оплате', 'S1'),
  (2025, 2, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'МИРАС ОРБИЛЬ ООО', 300, NULL, 'К оплате', 'S1'),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C3', 999, 'project order 000001623 от 19.11.2025 15:28:13', 'К оплате', 'S1'),
  (2025, 2, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C4', NULL, NULL, 'К оплате', 'S1'),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C5', -10, NULL, 'К оплате', 'S1'),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C6', 500, NULL, 'Оплачено', 'S1'),
  (2025, 1, 'ВЕРНАЛ ООО', 'BTL', 'M1', 'C7', 60, NULL, 'К оплате', 'S2');
INSERT INTO kassa_payments_stub VALUES
  ('C1', 'СК3', 2025, 1, 30), ('C1', 'СК3', 2025, 1, 5), ('МИРАС ОРБИЛЬ ООО', 'СК3', 2025, 2, 100),
  ('C2', 'Другое', 2025, 1, 999), ('C2', 'СК3', 2024, 1, 999), ('Z9', 'СК3', 2025, 4, 15),
  ('C1', 'СК3', 2026, 2, 11);
INSERT INTO lichnaya_karta_stub VALUES
  ('C1', 'СК3', 2025, 1, 15), ('C2', 'СК3', 2025, 3, 25), ('C2', 'СК3', 2025, NULL, 7);
)SQL";

}  // namespace

// The first level is the agency for sk1 and sk2 but the brand for sk3, so the direct-sale marker
// removes different rows in each.
TEST(Sk12, QuarterGroupsPerRunWithDirectSaleExcludedOnFirstLevel) {
    TempDir dir;
    const std::string path = dir.file("sk12.duckdb");
    write_db(path, std::string(schema_sql()) + kSk12Rows);
    LocalDuckDB db(path);
    // The C2 row has the marker as its agency and counts only in sk3 (7); the C3 row has it as its
    // brand and counts only in sk1 and sk2 (3 and 4). For A1 in quarter 1, sk1 is 10 + 5 = 15 and
    // sk2 is 1, the NULL beside it adding nothing. Quarter 2 has only NULL amounts and still gives
    // a group with 0. A missing first level is kept as null and sorted last. The C3 row belongs to
    // another organisation and counts because M1 qualifies elsewhere.
    EXPECT_EQ(to_json(db.sk12_quarters(2025, {}, {})),
              R"({"sk1":[{"l1":"A0","l2":"L1","quarter":4,"sum":2.0},{"l1":"A1","l2":"L1","quarter":1,"sum":15.0},)"
              R"({"l1":"A1","l2":"L1","quarter":2,"sum":0.0},{"l1":null,"l2":"L3","quarter":3,"sum":3.0}],)"
              R"("sk2":[{"l1":"A0","l2":"L1","quarter":4,"sum":2.0},{"l1":"A1","l2":"L1","quarter":1,"sum":1.0},)"
              R"({"l1":"A1","l2":"L1","quarter":2,"sum":0.0},{"l1":null,"l2":"L3","quarter":3,"sum":4.0}],)"
              R"("sk3":[{"l1":"B1","l2":"C1","quarter":1,"sum":100.0},{"l1":"B1","l2":"C1","quarter":2,"sum":0.0},)"
              R"({"l1":"B2","l2":"C2","quarter":1,"sum":7.0},{"l1":null,"l2":"C4","quarter":4,"sum":2.0}]})");
    // Amounts of zero keep their groups here too.
    EXPECT_EQ(to_json(db.sk12_quarters(2026, {"ВЕРНАЛ ООО"}, {})),
              R"({"sk1":[{"l1":"A1","l2":"L1","quarter":1,"sum":500.0}],)"
              R"("sk2":[{"l1":"A1","l2":"L1","quarter":1,"sum":0.0}],)"
              R"("sk3":[{"l1":"B1","l2":"C1","quarter":1,"sum":0.0}]})");
    // The organisation filter works on the row itself, so L3 disappears although its manager still
    // qualifies.
    EXPECT_EQ(to_json(db.sk12_quarters(2025, {"ВЕРНАЛ ООО"}, {"BTL"})).find("L3"), std::string::npos);
}

// The three parts are built from each other: dolg is on_hands less pay, for the clients and
// quarters that on_hands shows.
TEST(Sk3, OnHandsPaymentsAndDebt) {
    TempDir dir;
    const std::string path = dir.file("sk3.duckdb");
    write_db(path, std::string(schema_sql()) + kSk3Rows);
    LocalDuckDB db(path);
    // C4 (only NULL amounts), C5 (negative total) and the excluded client are not shown but count
    // in the on-hand totals; Z9 is paid in a quarter without amounts on hand.
    EXPECT_EQ(to_json(db.sk3_tab2(2025, {}, {}, {"S1"})),
              R"({"on_hands":{"quarters":[1,2,3],"rows":[)"
              R"({"client":"C1","cells":[120.0,50.0,null],"all":170.0},)"
              R"({"client":"C2","cells":[40.0,null,null],"all":40.0}],"all_row":[150.0,350.0,0.0,500.0]},)"
              R"("pay":{"quarters":[1,2,3,4],"rows":[{"recipient":"C1","cells":[50.0,null,null,null]},)"
              R"({"recipient":"C2","cells":[null,null,25.0,null]},{"recipient":"Z9","cells":[null,null,null,15.0]},)"
              R"({"recipient":"МИРАС ОРБИЛЬ ООО","cells":[null,100.0,null,null]}]},)"
              R"("dolg":{"quarters":[1,2,3],"rows":[{"client":"C1","cells":[70.0,50.0,0.0],"all":120.0},)"
              R"({"client":"C2","cells":[40.0,0.0,-25.0],"all":15.0}],"all_row":[110.0,50.0,-25.0,135.0]}})");
    // Without the source filter C7 is shown too.
    EXPECT_NE(to_json(db.sk3_tab2(2025, {"ВЕРНАЛ ООО"}, {"BTL"}, {})).find(R"({"client":"C7","cells":[60.0,null,null],"all":60.0})"),
              std::string::npos);
    // No amounts on hand: empty pivots with a single zero total; payments still listed.
    EXPECT_EQ(to_json(db.sk3_tab2(2026, {}, {}, {})),
              R"({"on_hands":{"quarters":[],"rows":[],"all_row":[0.0]},)"
              R"("pay":{"quarters":[2],"rows":[{"recipient":"C1","cells":[11.0]}]},)"
              R"("dolg":{"quarters":[],"rows":[],"all_row":[0.0]}})");

    // One NULL recipient fails the whole report.
    write_db(path, "INSERT INTO lichnaya_karta_stub VALUES (NULL, 'СК3', 2025, 1, 1);");
    // The db object was created before this row was written and still meets it, so a call reads
    // the current state of the file. The row goes into the tables already filled above. The error
    // comes from reading column 0 of the payments, and no partial report is returned.
    EXPECT_EQ(error_text([&] { db.sk3_tab2(2025, {}, {}, {}); }),
              "Invalid column type Null at index: 0, name: recipient");
}
