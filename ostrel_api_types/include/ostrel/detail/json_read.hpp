// Pull reader of JSON text over the record descriptors (included by ostrel/json.hpp).
//
// Records read from an object (keys in any order, unknown keys skipped, duplicates refused,
// missing non-optional fields refused) or from an array of the field values in declaration
// order. Kept values may nest at most 127 levels; unknown values are skipped without recursion
// and at any depth, so a hostile answer cannot exhaust the stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/detail/json_write.hpp"
#include "ostrel/records.hpp"

namespace ostrel::detail {

class JsonReader {
public:
    // Containers deeper than this fail with "recursion limit exceeded".
    static constexpr int kMaxDepth = 127;

    explicit JsonReader(std::string_view text) noexcept : text_(text) {}

    // Skips whitespace; returns the next byte, or -1 at the end of the text.
    int peek_ws() noexcept;

    // Throw ostrel::Error with " at line L column C" appended. `fail_here` places the error
    // after the bytes consumed so far, `fail_peek` on the byte ahead.
    [[noreturn]] void fail_here(std::string_view message) const;
    [[noreturn]] void fail_peek(std::string_view message) const;
    // For checks made after the value was read: the bytes consumed so far, and an error placed
    // at such an earlier point.
    std::size_t position() const noexcept { return pos_; }
    [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;

    // "invalid type: {found}, expected {expected}" for the value ahead (a scalar is consumed
    // first, so the error points at its last byte; a container is described without reading).
    [[noreturn]] void invalid_type(std::string_view expected);
    // Describes the value ahead as the invalid-type message does; consumes scalars only.
    std::string describe_ahead();

    void read_string(std::string& out);
    double read_f64();
    int64_t read_integer(int64_t min, int64_t max, std::string_view expected);
    // Consumes the null ahead (the caller has peeked 'n').
    void read_null();
    // Skips one value of any depth without recursion. `counted` applies the depth limit to it.
    void skip_value(bool counted = false);

    // Containers: `open` checks the depth and consumes the bracket ahead.
    void open();
    // Consumes the closing bracket that seq_has_next / next_key has seen.
    void close() noexcept {
        ++pos_;
        --depth_;
    }
    // Array elements: true when another element follows (the comma is consumed).
    bool seq_has_next(bool& first);
    // After the last element wanted: consumes the closing bracket, else fails with
    // "trailing characters" (or "trailing comma").
    void end_seq();
    // Object members: true with key() set when another member follows; false at "}".
    bool next_key(bool& first);
    const std::string& key() const noexcept { return key_; }
    void object_colon();

    [[noreturn]] void duplicate_field(std::string_view name);
    // At "}" or "]" (already seen): consumes it and fails with `message`.
    [[noreturn]] void close_and_fail(std::string_view message);

    // Only whitespace may follow the value.
    void finish();

private:
    void parse_ident(std::string_view rest);
    void scan_string(std::string* out);
    void scan_escape(std::string* out);
    unsigned scan_hex4();
    struct NumberSpan {
        std::size_t begin;
        std::size_t end;
        bool integer;
    };
    NumberSpan scan_number();
    double number_value(const NumberSpan& span) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string key_;
};

// A text as the messages show it: quoted, with quotes, backslashes and control characters
// escaped, everything else as it is.
std::string quote_for_message(std::string_view text);
std::string record_expectation(std::string_view record_name);
std::string record_array_expectation(std::string_view record_name, std::size_t field_count);
std::string invalid_length_message(std::size_t count, std::string_view expected);

template <class T>
void read_value(JsonReader& r, T& out);

template <class Field>
struct field_member;
template <class R, class M>
struct field_member<FieldDesc<R, M>> {
    using type = M;
};

template <Record T>
struct RecordShape {
    static constexpr auto fields = T::fields();
    static constexpr std::size_t size = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    static constexpr std::array<std::string_view, size> names =
        std::apply([](const auto&... f) { return std::array<std::string_view, size>{f.name...}; }, fields);
    // Non-optional fields must be present in the object form.
    static constexpr std::array<bool, size> required = std::apply(
        [](const auto&... f) {
            return std::array<bool, size>{
                !is_optional_v<typename field_member<std::remove_cvref_t<decltype(f)>>::type>...};
        },
        fields);
};

template <Record T>
void read_record(JsonReader& r, T& out) {
    using Shape = RecordShape<T>;
    constexpr std::size_t n = Shape::size;
    // Reads field `index` (known only at run time) through the descriptor.
    auto read_field = [&]<std::size_t... I>(std::size_t index, std::index_sequence<I...>) {
        (void)((index == I ? (read_value(r, out.*(std::get<I>(Shape::fields).member)), true) : false) || ...);
    };
    const int c = r.peek_ws();
    if (c == '{') {
        r.open();
        std::array<bool, n> seen{};
        bool first = true;
        while (r.next_key(first)) {
            std::size_t index = 0;
            while (index < n && r.key() != Shape::names[index]) ++index;
            if (index == n) {
                r.object_colon();
                r.skip_value();
                continue;
            }
            if (seen[index]) r.duplicate_field(Shape::names[index]);
            seen[index] = true;
            r.object_colon();
            read_field(index, std::make_index_sequence<n>{});
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (Shape::required[i] && !seen[i]) {
                r.close_and_fail("missing field `" + std::string(Shape::names[i]) + "`");
            }
        }
        r.close();
    } else if (c == '[') {
        r.open();
        bool first = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (!r.seq_has_next(first)) {
                r.close_and_fail(invalid_length_message(i, record_array_expectation(T::record_name, n)));
            }
            read_field(i, std::make_index_sequence<n>{});
        }
        r.end_seq();
    } else {
        r.invalid_type(record_expectation(T::record_name));
    }
}

template <class T>
void read_value(JsonReader& r, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        r.read_string(out);
    } else if constexpr (std::is_same_v<T, double>) {
        out = r.read_f64();
    } else if constexpr (std::is_same_v<T, int32_t>) {
        out = static_cast<int32_t>(r.read_integer(std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max(), "i32"));
    } else if constexpr (std::is_same_v<T, int64_t>) {
        out = r.read_integer(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                             "i64");
    } else if constexpr (is_optional_v<T>) {
        if (r.peek_ws() == 'n') {
            r.read_null();
            out.reset();
        } else {
            read_value(r, out.emplace());
        }
    } else if constexpr (std::is_same_v<T, SparseAmounts>) {
        // Read as a list of doubles is, element by element.
        if (r.peek_ws() != '[') r.invalid_type("a sequence");
        r.open();
        bool first = true;
        while (r.seq_has_next(first)) {
            double value = 0.0;
            read_value(r, value);
            out.push_back(value);
        }
        r.close();
    } else if constexpr (is_vector_v<T>) {
        if (r.peek_ws() != '[') r.invalid_type("a sequence");
        r.open();
        bool first = true;
        while (r.seq_has_next(first)) read_value(r, out.emplace_back());
        r.close();
    } else if constexpr (is_pair_v<T>) {
        static constexpr std::string_view expected = "a tuple of size 2";
        if (r.peek_ws() != '[') r.invalid_type(expected);
        r.open();
        bool first = true;
        if (!r.seq_has_next(first)) r.close_and_fail(invalid_length_message(0, expected));
        read_value(r, out.first);
        if (!r.seq_has_next(first)) r.close_and_fail(invalid_length_message(1, expected));
        read_value(r, out.second);
        r.end_seq();
    } else if constexpr (Record<T>) {
        read_record(r, out);
    } else {
        static_assert(unsupported_v<T>, "type has no JSON form");
    }
}

}  // namespace ostrel::detail
