// The compact writer: number layout, string escapes, null and empty-list forms, key order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/json.hpp"

namespace ostrel {
namespace {

TEST(JsonWrite, DoubleLayout) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-100.0, "-100.0"},
        {1234.5, "1234.5"},
        {-1234.5, "-1234.5"},
        {0.001234, "0.001234"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e20, "1.5e+20"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {-1.25e-7, "-1.25e-7"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {123456789012345.67, "123456789012345.67"},
        {9007199254740993.0, "9007199254740992.0"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json(std::vector<double>{c.value}), std::string("[") + c.text + "]") << c.text;
    }
}

TEST(JsonWrite, StringEscapes) {
    // Quote, backslash, the short control escapes, \u00XX for the rest, nothing else escaped.
    const std::string text = std::string("q\"b\\t\tn\nr\rb\bf\fz") + '\0' + "\x01\x1b\x1f/\x7f Привет";
    EXPECT_EQ(to_json(std::vector<std::string>{text}),
              "[\"q\\\"b\\\\t\\tn\\nr\\rb\\bf\\fz\\u0000\\u0001\\u001b\\u001f/\x7f Привет\"]");
}

TEST(JsonWrite, RecordsInDeclarationOrderWithNullsAndEmptyLists) {
    SalesRow sale{"D-1", "Клиент", "Бренд", "2025-01-01", "2025-01-31", 1.0, 2.5, 0.0, "Агентство"};
    EXPECT_EQ(to_json(sale),
              R"({"id":"D-1","client":"Клиент","brand":"Бренд","period_start":"2025-01-01",)"
              R"("period_end":"2025-01-31","net":1.0,"gross":2.5,"paid":0.0,"agency":"Агентство"})");

    DataSourceMetadata meta{"local", "duckdb_local", "/tmp/a.db", std::nullopt, {{"sales", 12}, {"clients", -1}}};
    EXPECT_EQ(to_json(meta), R"({"name":"local","source_type":"duckdb_local","db_path":"/tmp/a.db",)"
                             R"("last_updated":null,"row_counts":[["sales",12],["clients",-1]]})");

    EXPECT_EQ(to_json(PlanFactCohort{}), R"({"fact_months":[],"rows":[],"total":null})");
    EXPECT_EQ(to_json(SkGroupRow{std::nullopt, "b", -1, -0.0}), R"({"l1":null,"l2":"b","quarter":-1,"sum":-0.0})");

    const double nan = std::nan("");
    TeamSalesRow team{"m", nan, std::numeric_limits<double>::infinity(), nan, 1.0, 2.0};
    EXPECT_EQ(to_json(std::vector<TeamSalesRow>{team}),
              R"([{"manager":"m","net_current":null,"net_previous":null,"delta":null,"net_mega":1.0,"total_net":2.0}])");
    QuarterPivotRow cells{"k", {1.0, std::nullopt, -std::numeric_limits<double>::infinity()}, 0.5};
    EXPECT_EQ(to_json(cells), R"({"key":"k","cells":[1.0,null,null],"total":0.5})");

    EXPECT_EQ(to_json(std::vector<TopClientsRow>{}), "[]");
    EXPECT_EQ(to_json(std::vector<int32_t>{2025, -2147483647 - 1}), "[2025,-2147483648]");
    EXPECT_EQ(to_json(TopClientsRow{"c", 1.0, 2.0, std::numeric_limits<int64_t>::min()}),
              R"({"client":"c","gross":1.0,"net":2.0,"lines":-9223372036854775808})");
}

TEST(JsonWrite, AppendsToTheCallersBuffer) {
    std::string out = "prefix:";
    write_json(out, std::vector<std::string>{"a"});
    EXPECT_EQ(out, R"(prefix:["a"])");
}

}  // namespace
}  // namespace ostrel
