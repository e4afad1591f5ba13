// Compact JSON writer over the record descriptors (included by ostrel/json.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/records.hpp"

namespace ostrel::detail {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_pair_v = false;
template <class A, class B>
inline constexpr bool is_pair_v<std::pair<A, B>> = true;

template <class>
inline constexpr bool unsupported_v = false;

// Longest text format_double produces ("-0.0000" + 17 digits, or 17 digits with an exponent).
inline constexpr std::size_t kDoubleTextMax = 32;

// Writes a finite double as its shortest round-trip digits: fixed notation for decimal
// exponents -5..15 (always with a point: 100.0, 0.00001), else d.ddde+X / d.ddde-X.
// Returns the number of bytes written to `buf` (at least kDoubleTextMax bytes).
std::size_t format_double(char* buf, double value) noexcept;

void write_string(std::string& out, std::string_view text);
// "null" for infinities and NaN.
void write_double(std::string& out, double value);
void write_integer(std::string& out, int64_t value);

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
        write_double(out, value);
    } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
        write_integer(out, value);
    } else if constexpr (is_optional_v<T>) {
        if (value) {
            write_value(out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (is_vector_v<T>) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_value(out, element);
        }
        out += ']';
    } else if constexpr (is_pair_v<T>) {
        out += '[';
        write_value(out, value.first);
        out += ',';
        write_value(out, value.second);
        out += ']';
    } else if constexpr (Record<T>) {
        out += '{';
        bool first = true;
        std::apply(
            [&](const auto&... field) {
                // Field names are plain identifiers: nothing to escape.
                ((out += first ? "\"" : ",\"", first = false, out += field.name, out += "\":",
                  write_value(out, value.*(field.member))),
                 ...);
            },
            T::fields());
        out += '}';
    } else {
        static_assert(unsupported_v<T>, "type has no JSON form");
    }
}

}  // namespace ostrel::detail
