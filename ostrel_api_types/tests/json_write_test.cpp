// The compact writer: number layout, string escapes, null and empty-list forms, key order.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string_view>

#include "ostrel/json.hpp"

namespace ostrel {
namespace {

// Every byte that is written as an escape, and its exact escape; every other byte stands as itself.
const std::map<unsigned char, std::string> kEscapes = {
    {0x00, "\\u0000"}, {0x01, "\\u0001"}, {0x02, "\\u0002"}, {0x03, "\\u0003"}, {0x04, "\\u0004"},
    {0x05, "\\u0005"}, {0x06, "\\u0006"}, {0x07, "\\u0007"}, {0x08, "\\b"}, {0x09, "\\t"}, {0x0a, "\\n"},
    {0x0b, "\\u000b"}, {0x0c, "\\f"}, {0x0d, "\\r"}, {0x0e, "\\u000e"}, {0x0f, "\\u000f"}, {0x10, "\\u0010"},
    {0x11, "\\u0011"}, {0x12, "\\u0012"}, {0x13, "\\u0013"}, {0x14, "\\u0014"}, {0x15, "\\u0015"},
    {0x16, "\\u0016"}, {0x17, "\\u0017"}, {0x18, "\\u0018"}, {0x19, "\\u0019"}, {0x1a, "\\u001a"},
    {0x1b, "\\u001b"}, {0x1c, "\\u001c"}, {0x1d, "\\u001d"}, {0x1e, "\\u001e"}, {0x1f, "\\u001f"},
    {'"', "\\\""}, {'\\', "\\\\"}
};

std::string escaped(unsigned char byte) {
    const auto it = kEscapes.find(byte);
    return it != kEscapes.end() ? it->second : std::string(1, static_cast<char>(byte));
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
    // Shortest round-trip digits; fixed notation with a point for decimal exponents -5 to 15,
    // d.ddde+X / d.ddde-X beyond; whole numbers below 2^53 take their own quicker way.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {100.0, "100.0"},
        {-100.0, "-100.0"},
        {9007199254740991.0, "9007199254740991.0"},  // 2^53 - 1, the last whole number of the quick way
        {-9007199254740991.0, "-9007199254740991.0"},
        {9007199254740992.0, "9007199254740992.0"},  // 2^53: the general way, still fixed
        {9007199254740993.0, "9007199254740992.0"},
        {9007199254740994.0, "9007199254740994.0"},
        {1e15, "1000000000000000.0"},
        {1e15 + 0.5, "1000000000000000.5"},  // exponent 15 with a fraction
        {999999999999999.9, "999999999999999.9"},
        {123456789012345.67, "123456789012345.67"},
        {1e16, "1e+16"},                        // exponent 16: the first written with an exponent
        {1.5e16, "1.5e+16"},
        {1.5e20, "1.5e+20"},
        {123456789012345678901.0, "1.2345678901234568e+20"},
        {0x1p63, "9.223372036854776e+18"},
        {0x1p64, "1.8446744073709552e+19"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {1234.5, "1234.5"},
        {-1234.5, "-1234.5"},
        {12345.67, "12345.67"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.01, "0.01"},
        {0.07, "0.07"},
        {-0.3, "-0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.001234, "0.001234"},
        {1e-5, "0.00001"},  // exponent -5: the last fixed one
        {1.5e-5, "0.000015"},
        {-0.000012345, "-0.000012345"},
        {9.99e-6, "9.99e-6"},  // exponent -6: the first small one with an exponent
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {-1.25e-7, "-1.25e-7"},
        {1e-100, "1e-100"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
        {-std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    std::vector<double> all;
    std::string all_text = "[";
    for (const auto& c : cases) {
        EXPECT_EQ(to_json(std::vector<double>{c.value}), std::string("[") + c.text + "]") << c.text;
        EXPECT_EQ(to_json(SkGroupRow{std::nullopt, std::nullopt, 1, c.value}),
                  std::string(R"({"l1":null,"l2":null,"quarter":1,"sum":)") + c.text + "}")
            << c.text;
        all_text += (all.empty() ? "" : ",") + std::string(c.text);
        all.push_back(c.value);
    }
    // One list writes its elements in batches: the same texts, comma-separated.
    EXPECT_EQ(to_json(all), all_text + "]");
}

// What the layout promises, judged from the text alone: it reads back as the same double, one
// significant digit fewer would not, and it is fixed notation exactly for decimal exponents -5 to
// 15. Empty when the text keeps all of it, else what it breaks.
std::string double_text_fault(double value, std::string_view text) {
    if (!std::isfinite(value)) return text == "null" ? "" : "not null";
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    if (std::signbit(value) != (rest.size() != text.size())) return "sign";
    const std::size_t e = rest.find('e');
    const std::string_view mantissa = rest.substr(0, e);
    const std::size_t dot = mantissa.find('.');
    int exponent = 0;
    if (e == std::string_view::npos) {
        // Fixed: digits, a point, digits; no leading zero but a lone one, no trailing zero but ".0".
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == mantissa.size()) return "fixed form";
        if (dot > 1 && mantissa.front() == '0') return "leading zero";
        if (mantissa.size() > dot + 2 && mantissa.back() == '0') return "trailing zero";
        const std::size_t first = mantissa.find_first_not_of("0.");
        if (first == std::string_view::npos) return value == 0 && mantissa == "0.0" ? "" : "zero";
        exponent = first < dot ? static_cast<int>(dot - first) - 1 : -static_cast<int>(first - dot);
        if (exponent < -5 || exponent > 15) return "fixed outside -5..15";
    } else {
        // One digit, optionally a point and more digits without a trailing zero, e, a sign, the exponent.
        if (dot == std::string_view::npos ? mantissa.size() != 1
                                          : dot != 1 || mantissa.size() == 2 || mantissa.back() == '0') {
            return "exponent form";
        }
        if (mantissa.front() == '0') return "leading zero";
        const std::string_view exp_text = rest.substr(e + 1);
        if (exp_text.size() < 2 || (exp_text[0] != '+' && exp_text[0] != '-') || exp_text[1] == '0') {
            return "exponent sign or zero";
        }
        const auto parsed = std::from_chars(exp_text.data() + 1, exp_text.data() + exp_text.size(), exponent);
        if (parsed.ec != std::errc() || parsed.ptr != exp_text.data() + exp_text.size()) return "exponent digits";
        if (exp_text[0] == '-') exponent = -exponent;
        if (exponent >= -5 && exponent <= 15) return "exponent inside -5..15";
    }
    for (char c : mantissa) {
        if (c != '.' && (c < '0' || c > '9')) return "digit";
    }
    double back = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size()) return "unreadable";
    if (std::memcmp(&back, &value, sizeof back) != 0) return "reads back as another double";
    // Significant digits, trailing zeros of a whole number not counted.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.' && (!digits.empty() || c != '0')) digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits.size() > 1) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits.size()) - 2, value);
        if (std::strtod(shorter, nullptr) == value) return std::string("not shortest: ") + shorter;
    }
    return "";
}

TEST(JsonWrite, SampledDoubleTextsKeepTheLayout) {
    const std::vector<double> values = doubles_to_compare();
    ASSERT_GT(values.size(), 2000000u);
    // Written in batches, as a list is, and each text judged on its own.
    constexpr std::size_t batch = 4096;
    int faults = 0;
    for (std::size_t from = 0; from < values.size() && faults < 20; from += batch) {
        const std::size_t to = std::min(values.size(), from + batch);
        const std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(from),
                                       values.begin() + static_cast<std::ptrdiff_t>(to));
        const std::string text = to_json(part);
        ASSERT_GE(text.size(), 2u);
        ASSERT_EQ(text.front(), '[');
        ASSERT_EQ(text.back(), ']');
        std::size_t at = 1;
        for (const double x : part) {
            const std::size_t comma = std::min(text.find(',', at), text.size() - 1);
            const std::string_view one(text.data() + at, comma - at);
            const std::string fault = double_text_fault(x, one);
            if (!fault.empty()) {
                ADD_FAILURE() << std::hexfloat << x << " written as " << one << ": " << fault;
                ++faults;
            }
            at = comma + 1;
        }
        EXPECT_EQ(at, text.size()) << "more texts than values";
    }
}

TEST(JsonWrite, EveryByteEscapedWhereverItStands) {
    // Each byte value at each place of texts of 1 to 24 bytes: the word-at-a-time scan and its
    // byte-by-byte tail write each byte as the table says.
    auto expected = [](const std::string& text) {
        std::string out = "\"";
        for (const char c : text) out += escaped(static_cast<unsigned char>(c));
        return out + "\"";
    };
    for (int length = 1; length <= 24; ++length) {
        for (int at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(static_cast<std::size_t>(length), 'a');
                text[static_cast<std::size_t>(at)] = static_cast<char>(byte);
                if (length > 2) text[static_cast<std::size_t>(length - 1)] = '\xD0';
                ASSERT_EQ(to_json(text), expected(text)) << length << " " << at << " " << byte;
            }
        }
    }
    // Long texts full of escapes grow the buffer from within an escape.
    std::string noisy;
    for (int i = 0; i < 5000; ++i) noisy += std::string("\x01\"Привет\\\n", 15 + (i % 3));
    EXPECT_EQ(to_json(noisy), expected(noisy));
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
