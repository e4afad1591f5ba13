// Compact JSON writer over the record descriptors (included by ostrel/json.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Where the writer puts its bytes: a cursor into the caller's string, which is grown ahead in
// large steps and cut to the written length when the sink ends. A piece of output thus costs a
// bounds check and a copy, without a length update of the string per piece.
class JsonSink {
public:
    // `expected` more bytes are reserved (not yet filled) in `out`.
    JsonSink(std::string& out, std::size_t expected);
    ~JsonSink() { out_.resize(static_cast<std::size_t>(cur_ - out_.data())); }
    JsonSink(const JsonSink&) = delete;
    JsonSink& operator=(const JsonSink&) = delete;

    // At least `n` writable bytes at the returned pointer; hand the new end back to commit().
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void commit(char* end) noexcept { cur_ = end; }
    void put(char c) {
        char* p = room(1);
        *p = c;
        cur_ = p + 1;
    }
    void put(std::string_view text) {
        char* p = room(text.size());
        std::memcpy(p, text.data(), text.size());
        cur_ = p + text.size();
    }

private:
    void grow(std::size_t n);

    std::string& out_;
    std::size_t start_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

// A double's text at `p` (kDoubleTextMax bytes of room): "null" for infinities and NaN.
// Whole numbers below 2^53 are their integer digits and ".0" (their shortest round-trip digits
// are exactly those, and the exponent stays within the fixed range); the rest go to
// format_double.
inline char* put_double(char* p, double value) noexcept {
    const double magnitude = std::fabs(value);
    if (magnitude < 0x1p53) {
        const auto whole = static_cast<uint64_t>(magnitude);
        if (static_cast<double>(whole) == magnitude) {
            if (std::signbit(value)) *p++ = '-';
            p = std::to_chars(p, p + 20, whole).ptr;
            p[0] = '.';
            p[1] = '0';
            return p + 2;
        }
    } else if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    return p + format_double(p, value);
}

void write_string(JsonSink& out, std::string_view text);

inline void write_double(JsonSink& out, double value) {
    out.commit(put_double(out.room(kDoubleTextMax), value));
}

// A list of amounts, the bulk of the large answers (mostly zeros in the payment tables): room
// is asked once per batch and each element is written with its comma behind it.
inline void write_doubles(JsonSink& out, const std::vector<double>& values) {
    if (values.empty()) {
        out.put("[]");
        return;
    }
    out.put('[');
    constexpr std::size_t kBatch = 256;
    const double* v = values.data();
    const double* const end = v + values.size();
    while (v != end) {
        const std::size_t count = std::min(kBatch, static_cast<std::size_t>(end - v));
        char* p = out.room(count * (kDoubleTextMax + 1));
        for (const double* const stop = v + count; v != stop; ++v) {
            uint64_t bits;
            std::memcpy(&bits, v, sizeof bits);
            if (bits == 0) {
                std::memcpy(p, "0.0,", 4);
                p += 4;
                continue;
            }
            p = put_double(p, *v);
            *p++ = ',';
        }
        out.commit(p);
    }
    // The last comma becomes the closing bracket.
    char* p = out.room(0);
    p[-1] = ']';
}

// The same text from the entries of a sparse list: the runs of zeros between them are copied
// from a ready run of "0.0,".
inline void write_doubles(JsonSink& out, const SparseAmounts& values) {
    if (values.empty()) {
        out.put("[]");
        return;
    }
    static constexpr std::size_t kRun = 64;
    static constexpr auto zeros = [] {
        std::array<char, 4 * kRun> run{};
        for (std::size_t i = 0; i < run.size(); i += 4) {
            run[i] = '0';
            run[i + 1] = '.';
            run[i + 2] = '0';
            run[i + 3] = ',';
        }
        return run;
    }();
    auto put_zeros = [&out](std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min(count, kRun);
            char* p = out.room(4 * n);
            std::memcpy(p, zeros.data(), 4 * n);
            out.commit(p + 4 * n);
            count -= n;
        }
    };
    out.put('[');
    std::size_t at = 0;
    for (const SparseAmounts::Entry& e : values.entries()) {
        put_zeros(e.position - at);
        char* p = put_double(out.room(kDoubleTextMax + 1), e.value);
        *p++ = ',';
        out.commit(p);
        at = e.position + 1;
    }
    put_zeros(values.size() - at);
    // The last comma becomes the closing bracket.
    char* p = out.room(0);
    p[-1] = ']';
}

inline void write_integer(JsonSink& out, int64_t value) {
    char* p = out.room(24);
    out.commit(std::to_chars(p, p + 24, value).ptr);
}

// The member keys of a record as ready bytes: `"name":` for the first field, `,"name":` for the
// others, each in a slot of fixed size so that it is copied with one fixed-length move. Field
// names are plain identifiers: nothing to escape.
template <class T>
struct RecordKeys {
    static constexpr std::size_t kSlot = 32;
    static constexpr auto fields = T::fields();
    static constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    struct Slot {
        std::array<char, kSlot> bytes{};
        std::size_t length = 0;
    };
    static constexpr std::array<Slot, count> slots = std::apply(
        [](const auto&... field) {
            std::size_t index = 0;
            auto make = [&index](std::string_view name) {
                Slot slot;
                if (index++ > 0) slot.bytes[slot.length++] = ',';
                slot.bytes[slot.length++] = '"';
                for (const char c : name) slot.bytes[slot.length++] = c;
                slot.bytes[slot.length++] = '"';
                slot.bytes[slot.length++] = ':';
                return slot;
            };
            return std::array<Slot, count>{make(field.name)...};
        },
        fields);
    static_assert(std::apply([](const auto&... f) { return ((f.name.size() + 4 <= kSlot) && ...); }, fields),
                  "field name too long for its key slot");

    template <std::size_t I>
    static void put(JsonSink& out) {
        char* p = out.room(kSlot);
        std::memcpy(p, slots[I].bytes.data(), kSlot);
        out.commit(p + slots[I].length);
    }
};

// Asks for the text bytes of a record ahead of writing it: the rows of a large answer keep
// their texts in separate allocations, and waiting for each in turn would dominate.
template <class T>
void prefetch_texts(const T& value) {
    if constexpr (Record<T>) {
        std::apply(
            [&](const auto&... field) {
                (
                    [&](const auto& member) {
                        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
                            __builtin_prefetch(member.data());
                        }
                    }(value.*(field.member)),
                    ...);
            },
            T::fields());
    }
}

template <class T>
void write_to(JsonSink& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
        write_double(out, value);
    } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
        write_integer(out, value);
    } else if constexpr (is_optional_v<T>) {
        if (value) {
            write_to(out, *value);
        } else {
            out.put("null");
        }
    } else if constexpr (std::is_same_v<T, std::vector<double>> || std::is_same_v<T, SparseAmounts>) {
        write_doubles(out, value);
    } else if constexpr (is_vector_v<T>) {
        constexpr std::size_t kAhead = 4;
        out.put('[');
        const std::size_t n = value.size();
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (Record<typename T::value_type>) {
                if (i + kAhead < n) prefetch_texts(value[i + kAhead]);
            }
            if (i > 0) out.put(',');
            write_to(out, value[i]);
        }
        out.put(']');
    } else if constexpr (is_pair_v<T>) {
        out.put('[');
        write_to(out, value.first);
        out.put(',');
        write_to(out, value.second);
        out.put(']');
    } else if constexpr (Record<T>) {
        using Keys = RecordKeys<T>;
        out.put('{');
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((Keys::template put<I>(out), write_to(out, value.*(std::get<I>(Keys::fields).member))), ...);
        }(std::make_index_sequence<Keys::count>{});
        out.put('}');
    } else {
        static_assert(unsupported_v<T>, "type has no JSON form");
    }
}

// About the length of the text of `value`, from the lengths of its texts and lists alone (no
// number is looked at): reserved ahead, so a large answer is not copied while it grows. The
// reserve is address space only until written.
template <class T>
std::size_t size_hint(const T& value) {
    constexpr std::size_t kNumber = 8;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return value.size() + 2;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return kNumber;
    } else if constexpr (is_optional_v<T>) {
        return value ? size_hint(*value) : 4;
    } else if constexpr (std::is_same_v<T, SparseAmounts>) {
        return value.size() * (kNumber + 1) + 2;
    } else if constexpr (is_vector_v<T>) {
        if constexpr (std::is_arithmetic_v<typename T::value_type>) {
            return value.size() * (kNumber + 1) + 2;
        } else {
            std::size_t total = 2;
            for (const auto& element : value) total += size_hint(element) + 1;
            return total;
        }
    } else if constexpr (is_pair_v<T>) {
        return size_hint(value.first) + size_hint(value.second) + 3;
    } else if constexpr (Record<T>) {
        return std::apply(
            [&](const auto&... field) { return (std::size_t{2} + ... + (field.name.size() + 4 + size_hint(value.*(field.member)))); },
            T::fields());
    } else {
        static_assert(unsupported_v<T>, "type has no JSON form");
    }
}

// Appends the JSON text of `value` to `out`.
template <class T>
void write_value(std::string& out, const T& value) {
    JsonSink sink(out, size_hint(value));
    write_to(sink, value);
}

}  // namespace ostrel::detail
