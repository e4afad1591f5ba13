// The reader's shortcuts against the exact conversions and the full scan: numbers bit for bit
// against std::from_chars, texts and their faults at every offset around the 8- and 32-byte
// steps, runs of zeros in amounts against the general way, and texts read while they arrive
// against the whole text read at once.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ostrel/json.hpp"

namespace ostrel {
namespace {

std::string read_error_text(const std::string& text) {
    try {
        from_json<std::vector<std::string>>(text);
    } catch (const Error& e) {
        return e.text();
    }
    return "<no error>";
}

double exact(const std::string& text) {
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(r.ec, std::errc()) << text;
    EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
    return value;
}

// Every number is read inside one list, with varied separators, and compared bit for bit.
void expect_same_doubles(const std::vector<std::string>& numbers) {
    static const char* const gaps[] = {",", ", ", " ,\n", "\t,"};
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i) text += gaps[i % 4];
        text += numbers[i];
    }
    text += "]";
    const auto read = from_json<std::vector<double>>(text);
    ASSERT_EQ(read.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint64_t>(read[i]), std::bit_cast<uint64_t>(exact(numbers[i])))
            << numbers[i] << " read as " << read[i];
    }
}

TEST(JsonFastPaths, NumbersReadAsTheExactConversionDoes) {
    std::vector<std::string> numbers = {
        "0", "-0", "0.0", "-0.0", "0.000", "-0.0000000000000000000000", "1", "-1", "7.0", "0.1", "0.2", "0.3",
        "0.30000000000000004", "1234.5", "15594800.0", "100.0", "1000000000000000.0", "1e+16", "1e-6", "0.00001",
        // Around 2^53 and the largest exact powers of ten.
        "9007199254740991", "9007199254740992", "9007199254740993", "9007199254740994", "9007199254740995",
        "900719925474099.3", "9007199254740993.0", "0.9007199254740993", "1e22", "1e23", "10000000000000000000000",
        "100000000000000000000000", "0.0000000000000000000001", "0.00000000000000000000001", "123456789e-22",
        // Long digit strings and halfway cases.
        "1.00000000000000011102230246251565404236316680908203125", "9999999999999999999", "99999999999999999999",
        "18446744073709551615", "18446744073709551616", "0.1000000000000000055511151231257827",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9e-324", "5e-324", "2.4703282292062328e-324",
        "1.7976931348623157e308", "1.7976931348623158e+308", "123456789012345678901234567890", "1E5", "1e-0",
        "-12.5E-3", "0.0000000000000000000000123", "3.141592653589793238462643383279"};
    expect_same_doubles(numbers);

    // What the writer writes for random doubles of every magnitude.
    std::mt19937_64 rng(20260101);
    numbers.clear();
    for (int i = 0; i < 100000; ++i) {
        double value = std::bit_cast<double>(rng());
        if (!std::isfinite(value)) continue;
        if (i % 3 == 0) value = static_cast<double>(static_cast<int64_t>(rng() % 2000000000000)) / 100.0;
        char buf[detail::kDoubleTextMax];
        numbers.emplace_back(buf, detail::format_double(buf, value));
    }
    expect_same_doubles(numbers);

    // Hand-made texts: 1 to 25 digits, a point anywhere, zeros after the point, exponents that
    // keep the value within the normal range, signs.
    numbers.clear();
    for (int i = 0; i < 200000; ++i) {
        std::string digits = std::to_string(1 + rng() % 9);
        for (int d = static_cast<int>(rng() % 25); d > 0; --d) digits += static_cast<char>('0' + rng() % 10);
        if (rng() % 10 == 0) digits = "0";
        std::string number;
        switch (rng() % 4) {
            case 0: number = digits; break;
            case 1: {
                const std::size_t point = 1 + rng() % digits.size();
                number = digits.substr(0, point) + "." + (point < digits.size() ? digits.substr(point) : "0");
                break;
            }
            case 2: number = "0." + std::string(rng() % 24, '0') + digits; break;
            default: number = digits + "." + std::string(1 + rng() % 3, '0'); break;
        }
        if (rng() % 5 == 0) {
            number += rng() % 2 ? "e" : "E";
            const int exponent = static_cast<int>(rng() % 560) - 280;
            number += exponent < 0 ? "-" : (rng() % 2 ? "+" : "");
            number += std::to_string(std::abs(exponent));
        }
        numbers.push_back((rng() % 2 ? "-" : "") + number);
    }
    expect_same_doubles(numbers);
}

TEST(JsonFastPaths, IntegersReadAsTheExactConversionDoes) {
    std::vector<std::string> numbers = {"0", "-0", "1", "-1", "999999999999999999", "1000000000000000000",
                                        "-999999999999999999", "-1000000000000000000", "9223372036854775807",
                                        "-9223372036854775808", "2147483647", "-2147483648"};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        const int64_t value = static_cast<int64_t>(rng()) >> (rng() % 64);
        numbers.push_back(std::to_string(value));
    }
    std::string text = "[";
    for (const std::string& n : numbers) text += (text.size() > 1 ? "," : "") + n;
    text += "]";
    const auto read = from_json<std::vector<int64_t>>(text);
    ASSERT_EQ(read.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        int64_t expected = 0;
        std::from_chars(numbers[i].data(), numbers[i].data() + numbers[i].size(), expected);
        EXPECT_EQ(read[i], expected) << numbers[i];
    }
}

// Texts built from pieces of every kind, at every offset against the 8- and 32-byte steps:
// what the writer wrote reads back unchanged, and a fault placed after any prefix is reported
// at the byte where the full scan reports it, with the text's end near or far.
TEST(JsonFastPaths, TextsAndTheirFaultsAtEveryOffset) {
    const std::string pieces[] = {"a", " ", "Ж", "ё", "«", "№", "€", "😀", "\"", "\\", "\n", "\u0001", "/", "~"};
    std::mt19937 rng(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        for (int n = static_cast<int>(rng() % 80); n > 0; --n) {
            const std::string& piece = pieces[rng() % std::size(pieces)];
            if (piece[0] == '\\') {
                t += piece == "\\\"" ? "\"" : piece == "\\\\" ? "\\" : piece == "\\n" ? "\n" : "\x01";
            } else {
                t += piece;
            }
        }
        texts.push_back(t);
    }
    EXPECT_EQ(from_json<std::vector<std::string>>(to_json(texts)), texts);

    struct Fault {
        std::string bytes;
        std::size_t column_after;  // the error's column, counted from the fault's first byte
        std::string message;
    };
    const Fault faults[] = {
        {"\xFF", 1, "invalid unicode code point"},
        {"\xC0\x80", 1, "invalid unicode code point"},
        {"\xC2", 2, "invalid unicode code point"},  // followed by the closing quote
        {"\xD0\x41", 2, "invalid unicode code point"},
        {"\xE0\x80\x80", 2, "invalid unicode code point"},
        {"\xED\xA0\x80", 2, "invalid unicode code point"},
        {"\xE2\x84\x41", 3, "invalid unicode code point"},
        {"\xF4\x90\x80\x80", 2, "invalid unicode code point"},
        {"\xF0\x9F\x98\x41", 4, "invalid unicode code point"},
        {"\x80", 1, "invalid unicode code point"},
        {"\x1F", 1, "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\\q", 2, "invalid escape"},
    };
    const std::string prefix_pieces[] = {"a", "Ж", "ab", "Жa"};
    for (int length = 0; length < 72; ++length) {
        std::string prefix;
        while (static_cast<int>(prefix.size()) < length) prefix += prefix_pieces[rng() % 4];
        for (const Fault& f : faults) {
            for (const std::string tail : {"", "                                        "}) {
                const std::string text = "[\"" + prefix + f.bytes + "\"]" + tail;
                const std::string expected =
                    f.message + " at line 1 column " + std::to_string(2 + prefix.size() + f.column_after);
                try {
                    from_json<std::vector<std::string>>(text);
                    ADD_FAILURE() << "no error: " << text;
                } catch (const Error& e) {
                    EXPECT_EQ(e.text(), expected) << text;
                }
            }
        }
        // Cut short inside a sequence, and without a closing quote.
        for (const std::string& end : {std::string("\xD0"), std::string("\xE2\x84"), std::string()}) {
            const std::string text = "[\"" + prefix + end;
            EXPECT_EQ(read_error_text(text), "EOF while parsing a string at line 1 column " + std::to_string(text.size()))
                << text;
        }
    }
}

// What reading `text` as T gives: the records, or the error's text.
template <class T>
std::pair<std::optional<T>, std::string> outcome(const std::function<T()>& read) {
    try {
        return {read(), ""};
    } catch (const Error& e) {
        return {std::nullopt, e.text()};
    }
}

// Lists of amounts built from zeros, other numbers, white space and faults: read as amounts
// (where "0.0," runs take the short way) they give what a plain list of doubles gives, value
// for value, sign of zero included, and the same errors at the same places.
TEST(JsonFastPaths, ZeroRunsReadAsTheGeneralWay) {
    const std::string pieces[] = {"0.0", "0.0", "0.0", "-0.0", "1.5", "0", "0.00", "0.0e1", "00", "0.0x", " ", "", "]"};
    std::mt19937 rng(5);
    for (int i = 0; i < 4000; ++i) {
        std::string text = "[";
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
            text += pieces[rng() % std::size(pieces)];
            if (n > 1 || rng() % 8 == 0) text += ",";
        }
        if (rng() % 8) text += "]";
        const auto plain = outcome<std::vector<double>>([&] { return from_json<std::vector<double>>(text); });
        const auto amounts = outcome<SparseAmounts>([&] { return from_json<SparseAmounts>(text); });
        ASSERT_EQ(amounts.second, plain.second) << text;
        if (!plain.first) continue;
        ASSERT_EQ(amounts.first->size(), plain.first->size()) << text;
        std::size_t k = 0;
        for (const double v : *amounts.first) {
            EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>((*plain.first)[k++])) << text;
        }
    }
}

// Reads `text` as T the way the client reads an answer still arriving: in pieces of the
// given sizes, each handed over only when the reader asks for more.
template <class T>
T read_arriving(const std::string& text, const std::vector<std::size_t>& pieces) {
    struct Source {
        const std::string& text;
        const std::vector<std::size_t>& pieces;
        std::size_t next = 0, arrived = 0, readable = 0;
        detail::JsonPrefix prefix;
    } source{text, pieces, 0, 0, 0, {}};
    const auto more = [](void* self, std::size_t size) -> std::string_view {
        auto& s = *static_cast<Source*>(self);
        while (s.readable <= size && s.arrived < s.text.size()) {
            s.arrived = std::min(s.text.size(), s.arrived + s.pieces[s.next++ % s.pieces.size()]);
            s.readable = s.prefix.advance(s.text.data(), s.arrived);
        }
        return std::string_view(s.text.data(), s.arrived < s.text.size() ? s.readable : s.text.size());
    };
    detail::JsonReader reader(std::string_view(text.data(), 0), more, &source, text.size());
    T value{};
    detail::read_value(reader, value);
    reader.finish();
    return value;
}

// Answers and faulty texts read while they arrive, in pieces of one byte up to many: the same
// records, or the same error at the same place, as the whole text read at once.
TEST(JsonFastPaths, TextsReadWhileTheyArriveAsWhole) {
    SalesAdvDebt debt;
    debt.agency_total = 12.5;
    for (int i = 0; i < 40; ++i) {
        DebtDisplayRow row;
        row.agency = "Агентство \"Север\" №" + std::to_string(i);
        row.link = i % 3 ? "a\\b" : "";
        row.manager = std::string(static_cast<std::size_t>(i), 'x') + "\\";
        row.client = "{[,:]}";
        row.debt = i * 0.25;
        (i % 2 ? debt.agency_rows : debt.client_rows).push_back(row);
    }
    const std::string answer = to_json(debt);
    std::vector<std::string> texts = {answer, " " + answer + " \n", answer + "x", answer.substr(0, answer.size() / 2)};
    // Faults at places of every kind: inside texts, keys and numbers, after escapes, at the end.
    std::mt19937 rng(3);
    const std::string faults[] = {"\x01", "\\q", "\"", "\\", "]", ",", ":", "}", "x", "\xFF", "1e999", "\\u12"};
    for (int i = 0; i < 300; ++i) {
        std::string t = answer;
        const std::size_t at = rng() % t.size();
        t.insert(at, faults[rng() % std::size(faults)]);
        texts.push_back(t);
    }
    texts.push_back("[]");
    texts.push_back("\"text\"");
    texts.push_back("");
    for (const std::string& text : texts) {
        const auto whole = outcome<SalesAdvDebt>([&] { return from_json<SalesAdvDebt>(text); });
        for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{1}, {7, 1, 30}, {64}, {1000}}) {
            const auto arriving = outcome<SalesAdvDebt>([&] { return read_arriving<SalesAdvDebt>(text, pieces); });
            ASSERT_EQ(arriving.second, whole.second) << text;
            EXPECT_EQ(arriving.first, whole.first);
        }
    }
    // A \u escape cut short by the closing quote, the answer arriving in two pieces cut at
    // every byte: the whole text's error each time.
    for (const std::string escape : {"\\u", "\\u1", "\\uD800\\u"}) {
        for (const std::string& text : {"[\"" + escape + "\",  \"abcdef\"]", "[\"ab" + escape + "\"]"}) {
            const auto whole = outcome<std::vector<std::string>>([&] { return from_json<std::vector<std::string>>(text); });
            for (std::size_t cut = 1; cut < text.size(); ++cut) {
                const auto arriving = outcome<std::vector<std::string>>(
                    [&] { return read_arriving<std::vector<std::string>>(text, {cut, text.size()}); });
                EXPECT_EQ(arriving.second, whole.second) << text << " cut after " << cut;
            }
        }
    }
}

}  // namespace
}  // namespace ostrel
