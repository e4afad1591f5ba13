// The compact writer: number layout, string escapes, null and empty-list forms, key order.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

#include "ostrel/json.hpp"

namespace ostrel {
namespace {

// The number and string forms as they were first written (a to_chars scientific text laid out
// again, and a byte-by-byte escaper): every text of the writer must stay byte-identical to them.
std::size_t reference_format(char* buf, double value) {
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char sci[32];
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* const end = result.ptr;
    char* o = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[20];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    ++p;  // 'e'
    const bool negative_exponent = *p++ == '-';
    int exponent = 0;
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (negative_exponent) exponent = -exponent;

    auto put = [&o](const char* from, int count) {
        std::memcpy(o, from, static_cast<std::size_t>(count));
        o += count;
    };
    auto zeros = [&o](int count) {
        for (int i = 0; i < count; ++i) *o++ = '0';
    };
    if (n == 1 && digits[0] == '0') {
        put("0.0", 3);
    } else if (exponent >= -5 && exponent <= 15) {
        if (exponent >= n - 1) {
            put(digits, n);
            zeros(exponent - n + 1);
            put(".0", 2);
        } else if (exponent >= 0) {
            put(digits, exponent + 1);
            *o++ = '.';
            put(digits + exponent + 1, n - exponent - 1);
        } else {
            put("0.", 2);
            zeros(-exponent - 1);
            put(digits, n);
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            put(digits + 1, n - 1);
        }
        *o++ = 'e';
        *o++ = exponent > 0 ? '+' : '-';
        o = std::to_chars(o, buf + 32, exponent > 0 ? exponent : -exponent).ptr;
    }
    return static_cast<std::size_t>(o - buf);
}

std::string reference_double(double value) {
    if (!std::isfinite(value)) return "null";
    char buf[32];
    return std::string(buf, reference_format(buf, value));
}

std::string reference_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Doubles where a layout or a fast path could go wrong, and a large deterministic sample.
std::vector<double> doubles_to_compare() {
    std::vector<double> v;
    auto with_neighbours = [&](double x) {
        for (double y : {x, -x}) {
            v.push_back(y);
            double up = y, down = y;
            for (int i = 0; i < 3; ++i) {
                up = std::nextafter(up, std::numeric_limits<double>::infinity());
                down = std::nextafter(down, -std::numeric_limits<double>::infinity());
                v.push_back(up);
                v.push_back(down);
            }
        }
    };
    using L = std::numeric_limits<double>;
    for (double x : {0.0, 1.0, 0.1, 0.5, L::denorm_min(), L::min(), L::max(), 0x0.fffffffffffffp-1022, 0x1p53,
                     0x1p52, 0x1p63, 0x1p64, 9007199254740993.0, 1e15 + 0.5, 1e16 - 2, 0.1 + 0.2}) {
        with_neighbours(x);
    }
    for (int e = -325; e <= 309; ++e) with_neighbours(std::pow(10.0, e));
    for (int e = -1074; e <= 1023; ++e) with_neighbours(std::ldexp(1.0, e));
    for (double x : {L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), L::signaling_NaN()}) {
        v.push_back(x);
    }
    // Whole numbers around 2^53 and 10^16, and every small integer and cent amount.
    for (int64_t d = -2000; d <= 2000; ++d) {
        v.push_back(static_cast<double>((int64_t{1} << 53) + d));
        v.push_back(static_cast<double>(int64_t{10000000000000000} + d));
    }
    for (int k = -100000; k <= 100000; ++k) {
        v.push_back(k);
        v.push_back(k / 100.0);
        v.push_back(k / 10.0);
    }
    std::mt19937_64 rng(20260101);
    for (int i = 0; i < 600000; ++i) {
        const uint64_t bits = rng();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        v.push_back(any);                                                        // any bit pattern
        v.push_back(static_cast<double>(static_cast<int64_t>(rng() >> 11)) / 100.0);  // amounts in cents
        v.push_back(static_cast<double>(static_cast<int64_t>(rng() >> (11 + rng() % 53))));  // whole numbers
        v.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));  // fractions
    }
    return v;
}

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

TEST(JsonWrite, EveryDoubleTextAsBefore) {
    const std::vector<double> values = doubles_to_compare();
    ASSERT_GT(values.size(), 2000000u);
    // Compared in batches, each written in one go as a list would be.
    constexpr std::size_t batch = 4096;
    for (std::size_t from = 0; from < values.size(); from += batch) {
        const std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(from),
                                       values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), from + batch)));
        std::string expected = "[";
        for (std::size_t i = 0; i < part.size(); ++i) expected += (i ? "," : "") + reference_double(part[i]);
        expected += "]";
        if (to_json(part) == expected) continue;
        for (double x : part) {
            ASSERT_EQ(to_json(std::vector<double>{x}), "[" + reference_double(x) + "]")
                << std::hexfloat << x;
        }
    }
}

TEST(JsonWrite, EveryByteEscapedAsBeforeWhereverItStands) {
    // Each byte value at each place of texts of 1 to 24 bytes: the word-at-a-time scan and its
    // byte-by-byte tail must agree with the plain escaper.
    std::string all;
    for (int length = 1; length <= 24; ++length) {
        for (int at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(static_cast<std::size_t>(length), 'a');
                text[static_cast<std::size_t>(at)] = static_cast<char>(byte);
                if (length > 2) text[static_cast<std::size_t>(length - 1)] = '\xD0';
                ASSERT_EQ(to_json(text), reference_string(text)) << length << " " << at << " " << byte;
            }
        }
    }
    // Long texts full of escapes grow the buffer from within an escape.
    std::string noisy;
    for (int i = 0; i < 5000; ++i) noisy += std::string("\x01\"Привет\\\n", 15 + (i % 3));
    EXPECT_EQ(to_json(noisy), reference_string(noisy));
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
    // A reserve already held is written into, and nothing beyond the text is left behind.
    std::string reserved = "x";
    reserved.reserve(100000);
    write_json(reserved, std::vector<double>(20000, 1.5));
    EXPECT_EQ(reserved.size(), 1 + 1 + 20000 * 4);
    EXPECT_EQ(reserved.substr(0, 7), "x[1.5,1");
    EXPECT_EQ(reserved.back(), ']');
    // A large answer (its own reserve spans several 2 MiB pages) is whole after the prefix.
    std::string large = "y";
    write_json(large, std::vector<double>(1500000, 2.5));
    ASSERT_EQ(large.size(), 1 + 1 + 1500000 * 4);
    EXPECT_EQ(large.substr(0, 6), "y[2.5,");
    EXPECT_EQ(large.substr(large.size() - 5), ",2.5]");
}

}  // namespace
}  // namespace ostrel
