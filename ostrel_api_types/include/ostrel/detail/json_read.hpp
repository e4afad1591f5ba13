// Pull reader of JSON text over the record descriptors (included by ostrel/json.hpp).
//
// Records read from an object (keys in any order, unknown keys skipped, duplicates refused,
// missing non-optional fields refused) or from an array of the field values in declaration
// order. Kept values may nest at most 127 levels; unknown values are skipped without recursion
// and at any depth, so a hostile answer cannot exhaust the stack.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ostrel/detail/json_write.hpp"
#include "ostrel/records.hpp"
#include "ostrel/utf8.hpp"

namespace ostrel::detail {

class JsonReader {
public:
    // Containers deeper than this fail with "recursion limit exceeded".
    static constexpr int kMaxDepth = 127;

    explicit JsonReader(std::string_view text) noexcept : text_(text), expected_size_(text.size()) {}

    // A text still arriving. `arrived` ends where a token cannot go on (see JsonPrefix);
    // `more(context, size)` waits until more than `size` bytes can be read and returns them
    // (from the same start), or returns the whole text once it has all come. `expected` is
    // the size announced for the whole text. Read this way, every value and every message is
    // the same as when the whole text is read at once.
    using More = std::string_view (*)(void* context, std::size_t size);
    JsonReader(std::string_view arrived, More more, void* context, std::size_t expected) noexcept
        : text_(arrived), more_(more), more_context_(context), expected_size_(expected) {}

    // Texts and keys then read bytes that are not UTF-8 as U+FFFD, each maximal invalid
    // subsequence one replacement, as if the whole text had been made valid first.
    void replace_invalid_utf8() noexcept { lossy_ = true; }

    // Skips whitespace; returns the next byte, or -1 at the end of the text.
    int peek_ws() noexcept {
        for (;;) {
            while (pos_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[pos_]);
                if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return c;
                ++pos_;
            }
            if (!more_ || !wait_for_more()) return -1;
        }
    }

    // Throw ostrel::Error with " at line L column C" appended. `fail_here` places the error
    // after the bytes consumed so far, `fail_peek` on the byte ahead.
    [[noreturn]] void fail_here(std::string_view message) const;
    [[noreturn]] void fail_peek(std::string_view message) const;
    // The bytes consumed so far.
    std::size_t position() const noexcept { return pos_; }
    // The size of the whole text, where it is still arriving the size announced.
    std::size_t text_size() const noexcept { return std::max(text_.size(), expected_size_); }

    // "invalid type: {found}, expected {expected}" for the value ahead (a scalar is consumed
    // first, so the error points at its last byte; a container is described without reading).
    [[noreturn]] void invalid_type(std::string_view expected);
    // Describes the value ahead as the invalid-type message does; consumes scalars only.
    std::string describe_ahead();

    void read_string(std::string& out) {
        if (peek_ws() != '"') invalid_type("a string");
        const std::size_t start = ++pos_;
        const bool plain = scan_plain();
        // Most texts hold no escape: one copy of their bytes, into a block of their own size
        // (appending to an empty text would take at least 31 bytes). Otherwise the bytes before
        // the first escape (or fault) are copied and the full scan goes on from there.
        if (plain && out.empty()) {
            out = std::string(text_.data() + start, pos_ - start - 1);
            return;
        }
        out.append(text_.data() + start, pos_ - start - (plain ? 1 : 0));
        if (!plain) scan_string(&out);
    }
    double read_f64() {
        const int c = peek_ws();
        if (c != '-' && !is_digit(c)) invalid_type("f64");
        double value;
        if (fast_f64(value)) return value;
        return number_value(scan_number());
    }
    // In a list of numbers, at an element: consumes elements written "0.0," for as long as
    // another number follows each, and returns how many. Compact answers of amounts are mostly
    // such zeros; read one by one they would take the general way each.
    std::size_t zero_run() noexcept {
        const char* const base = text_.data();
        const char* p = base + pos_;
        const char* const end = base + text_.size();
        std::size_t count = 0;
        while (end - p >= 5 && std::memcmp(p, "0.0,", 4) == 0 && (is_digit(p[4]) || p[4] == '-')) {
            p += 4;
            ++count;
        }
        pos_ = static_cast<std::size_t>(p - base);
        return count;
    }
    int64_t read_integer(int64_t min, int64_t max, std::string_view expected) {
        const int c = peek_ws();
        if (c != '-' && !is_digit(c)) invalid_type(expected);
        const std::size_t start = pos_;
        int64_t value;
        if (fast_integer(value)) {
            if (value >= min && value <= max) return value;
            pos_ = start;
        }
        return read_integer_slow(min, max, expected);
    }
    // Consumes the null ahead (the caller has peeked 'n').
    void read_null();
    // Skips one value of any depth without recursion. `counted` applies the depth limit to it.
    void skip_value(bool counted = false);

    // Containers: `open` checks the depth and consumes the bracket ahead.
    void open() {
        if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
        ++pos_;
    }
    // Consumes the closing bracket that seq_has_next / next_key has seen.
    void close() noexcept {
        ++pos_;
        --depth_;
    }
    // Array elements: true when another element follows (the comma is consumed).
    bool seq_has_next(bool& first) {
        const int c = peek_ws();
        if (c == ']') return false;
        if (first && c != -1) {
            first = false;
            return true;
        }
        if (c == ',') {
            ++pos_;
            const int next = peek_ws();
            if (next != ']' && next != -1) return true;
        }
        seq_fail(c);
    }
    // After the last element wanted: consumes the closing bracket, else fails with
    // "trailing characters" (or "trailing comma").
    void end_seq();
    // Object members: true with key() set when another member follows; false at "}".
    bool next_key(bool& first) {
        int c = peek_ws();
        if (c == '}') return false;
        if (c == ',' && !first) {
            ++pos_;
            c = peek_ws();
        } else if (first && c != -1) {
            first = false;
        } else {
            key_fail(c, false);
        }
        if (c != '"') key_fail(c, true);
        const std::size_t start = ++pos_;
        if (scan_plain()) {
            key_view_ = text_.substr(start, pos_ - start - 1);
        } else {
            key_.assign(text_.data() + start, pos_ - start);
            scan_string(&key_);
            key_view_ = key_;
        }
        return true;
    }
    std::string_view key() const noexcept { return key_view_; }
    void object_colon() {
        const int c = peek_ws();
        if (c == ':') {
            ++pos_;
            return;
        }
        fail_peek(c == -1 ? "EOF while parsing an object" : "expected `:`");
    }

    // Fails at the closing quote of the key just read.
    [[noreturn]] void duplicate_field(std::string_view name);
    // At "}" or "]" (already seen): consumes it and fails with `message`.
    [[noreturn]] void close_and_fail(std::string_view message);

    // Only whitespace may follow the value.
    void finish();

    static constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

private:
    [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
    // Between tokens, and inside a \u escape cut short: true when the text grew, false at its end.
    bool wait_for_more() noexcept;
    void parse_ident(std::string_view rest);
    // The full scan of a string's rest, resolving escapes (into `out`, when given) and
    // failing on faults; consumes the closing quote.
    void scan_string(std::string* out);
    void scan_escape(std::string* out);
    unsigned scan_hex4();
    // Moves over well-formed text without escapes. True when it reached and consumed the
    // closing quote; false with the position on the first backslash, control character,
    // malformed UTF-8 or the end, where scan_string takes over (and gives any error).
    bool scan_plain() noexcept;
    struct NumberSpan {
        std::size_t begin;
        std::size_t end;
        bool integer;
    };
    NumberSpan scan_number();
    double number_value(const NumberSpan& span) const;
    // Numbers of the common forms, consumed only where the value comes out exact: a double
    // from at most 19 significant digits whose significand is below 2^53 and whose scale is
    // an exact power of ten, as one correctly rounded operation (the nearest double, the
    // same that from_chars gives); an integer of at most 18 digits. Anything else (exponents,
    // longer digit strings, malformed text) is left to the full scan.
    bool fast_f64(double& out) noexcept;
    bool fast_integer(int64_t& out) noexcept;
    int64_t read_integer_slow(int64_t min, int64_t max, std::string_view expected);
    // The faults seq_has_next and next_key found: `c` the byte they stopped at (-1 the end);
    // `at_key` where a key should begin.
    [[noreturn]] void seq_fail(int c);
    [[noreturn]] void key_fail(int c, bool at_key);

    std::string_view text_;
    More more_ = nullptr;
    void* more_context_ = nullptr;
    std::size_t expected_size_ = 0;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool lossy_ = false;
    std::string_view key_view_;
    // The key when it holds escapes.
    std::string key_;
};

// Eight bytes at a time (little-endian loads): each byte's high bit in a mask marks a byte of a
// kind. Borrows in the subtractions can only mark bytes above a truly marked one, so a mask
// is zero exactly when no byte is of its kind, and its lowest mark is always true.
namespace swar {
inline constexpr uint64_t kOnes = 0x0101010101010101u;
inline constexpr uint64_t kHighs = 0x8080808080808080u;
// A quote, a backslash or a control character.
constexpr uint64_t specials(uint64_t v) noexcept {
    const uint64_t quote = v ^ (kOnes * '"');
    const uint64_t backslash = v ^ (kOnes * '\\');
    return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((v - kOnes * 0x20) & ~v)) & kHighs;
}
// The bytes of `v` (a whole number of characters from a character's start, the rest of the
// word masked off by `valid`) are ASCII or well-formed two-byte sequences. Returns how many
// bytes of them make whole characters (a lead in the last byte waits for the next word), or
// -1 when they hold anything else.
constexpr int two_byte_run(uint64_t v, uint64_t valid, int length) noexcept {
    const uint64_t high = v & kHighs & valid;
    if (!high) return length;
    const uint64_t continuation = v & ~(v << 1) & kHighs & valid;
    // 110xxxxx, and not C0 or C1 (an overlong form): bits 1-4 not all zero.
    const uint64_t lead = v & (v << 1) & ~(v << 2) & ((v & (kOnes * 0x1E)) + kOnes * 0x7F) & kHighs & valid;
    if ((lead | continuation) != high) return -1;
    const uint64_t last = uint64_t{0x80} << (8 * (length - 1));
    if (((lead & ~last) << 8) != continuation) return -1;
    return lead & last ? length - 1 : length;
}

#if defined(__SSE2__)
// 32 bytes at a time, one bit per byte: the bytes before the first quote, backslash or control
// character, and those with the high bit, those that begin a two-byte character and those that
// continue one.
struct Block {
    int plain;           // bytes before the first special one (32 when there is none)
    uint32_t plain_end;  // their bits
    uint32_t high, lead, continuation;
};
inline Block classify(const char* p) noexcept {
    const auto half = [](const char* q, uint32_t& special, uint32_t& high, uint32_t& lead, uint32_t& continuation) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
        special = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
        high = static_cast<uint32_t>(_mm_movemask_epi8(v));
        // 110xxxxx from C2 on (C0 and C1 only begin overlong forms): v - C2 at most 1D.
        const __m128i from_c2 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
        lead = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(from_c2, _mm_set1_epi8(0x1D)), from_c2)));
        continuation = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)))));
    };
    uint32_t s0, h0, l0, c0, s1, h1, l1, c1;
    half(p, s0, h0, l0, c0);
    half(p + 16, s1, h1, l1, c1);
    const uint32_t special = s0 | (s1 << 16);
    const int plain = special ? std::countr_zero(special) : 32;
    return {plain, special ? (uint32_t{1} << plain) - 1 : ~uint32_t{0}, h0 | (h1 << 16), l0 | (l1 << 16),
            c0 | (c1 << 16)};
}
// How many of the bytes under `valid` (the low `length` bits) make whole ASCII or two-byte
// characters, starting at a character's start; -1 when they hold anything else. A lead in the
// last byte waits for the next block.
constexpr int two_byte_prefix(const Block& b, uint32_t valid, int length) noexcept {
    const uint32_t high = b.high & valid;
    if (!high) return length;
    const uint32_t lead = b.lead & valid, continuation = b.continuation & valid;
    if ((lead | continuation) != high || ((lead << 1) & valid) != continuation) return -1;
    return (lead >> (length - 1)) & 1 ? length - 1 : length;
}
#endif
}  // namespace swar

inline bool JsonReader::scan_plain() noexcept {
    const char* const base = text_.data();
    const char* p = base + pos_;
    const char* const end = base + text_.size();
    for (;;) {
#if defined(__SSE2__)
        while (end - p >= 32) {
            const swar::Block block = swar::classify(p);
            const int plain = block.plain;
            int run = swar::two_byte_prefix(block, block.plain_end, plain);
            if (run < 0) {
                // A longer character or a fault: the whole characters before its byte, then one
                // at a time.
                const uint32_t odd = block.high & ~(block.lead | block.continuation) & block.plain_end;
                const int at = odd ? std::countr_zero(odd) : 0;
                run = at ? swar::two_byte_prefix(block, (uint32_t{1} << at) - 1, at) : 0;
                if (run > 0) p += run;
                break;
            }
            p += run;
            if (plain == 32) continue;
            if (run == plain && *p == '"') {
                pos_ = static_cast<std::size_t>(p + 1 - base);
                return true;
            }
            break;
        }
        // Eight bytes at a time only for the text's last bytes: the blocks above stopped at a byte
        // that needs a closer look.
        const bool words = end - p < 32;
#else
        constexpr bool words = true;
#endif
        if (words && std::endian::native == std::endian::little) {
            while (end - p >= 8) {
                uint64_t v;
                std::memcpy(&v, p, 8);
                const uint64_t specials = swar::specials(v);
                if (!specials) {
                    const int run = swar::two_byte_run(v, ~uint64_t{0}, 8);
                    if (run < 0) break;
                    p += run;
                    continue;
                }
                // The bytes before the first special one, if they are whole characters.
                const int at = std::countr_zero(specials) / 8;
                if (at > 0 && swar::two_byte_run(v, (uint64_t{1} << (8 * at)) - 1, at) == at) p += at;
                break;
            }
        }
        // One character at a time: the end, a special byte, or what the words above did not take.
        if (p >= end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            pos_ = static_cast<std::size_t>(p + 1 - base);
            return true;
        }
        if (c == '\\' || c < 0x20) break;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // A multi-byte sequence, checked as scan_string checks it.
        const Utf8Lead lead = utf8_lead(c);
        if (lead.length == 0) break;
        const std::size_t length = lead.length;
        const unsigned char low = lead.low, high = lead.high;
        if (static_cast<std::size_t>(end - p) <= length - 1) break;
        const auto second = static_cast<unsigned char>(p[1]);
        if (second < low || second > high) break;
        bool good = true;
        for (std::size_t i = 2; i < length; ++i) {
            const auto next = static_cast<unsigned char>(p[i]);
            good = good && next >= 0x80 && next <= 0xBF;
        }
        if (!good) break;
        p += length;
    }
    pos_ = static_cast<std::size_t>(p - base);
    return false;
}

inline bool JsonReader::fast_f64(double& out) noexcept {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* const base = text_.data();
    const char* p = base + pos_;
    const char* const end = base + text_.size();
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p >= end || !is_digit(*p)) return false;
    uint64_t significand = 0;
    int digits = 0;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && is_digit(*p)) {
            significand = significand * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
    }
    int fraction = 0;
    if (p < end && *p == '.') {
        ++p;
        const char* const first = p;
        while (p < end && is_digit(*p)) {
            significand = significand * 10 + static_cast<unsigned>(*p++ - '0');
            if (significand) ++digits;
        }
        fraction = static_cast<int>(p - first);
        if (fraction == 0) return false;
    }
    if (p < end && (is_digit(*p) || *p == 'e' || *p == 'E')) return false;
    // Up to 19 digits cannot overflow the accumulator; digits counts from the first non-zero
    // one, but a long run of leading zeros still goes the long way (fraction limit).
    if (digits > 19 || fraction > 22 || significand > (uint64_t{1} << 53)) return false;
    double value = static_cast<double>(significand);
    if (fraction) value /= kPow10[fraction];
    out = negative ? -value : value;
    pos_ = static_cast<std::size_t>(p - base);
    return true;
}

inline bool JsonReader::fast_integer(int64_t& out) noexcept {
    const char* const base = text_.data();
    const char* p = base + pos_;
    const char* const end = base + text_.size();
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p >= end || !is_digit(*p)) return false;
    const char* const first = p;
    int64_t magnitude = 0;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && is_digit(*p) && p - first < 18) magnitude = magnitude * 10 + (*p++ - '0');
    }
    if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
    out = negative ? -magnitude : magnitude;
    pos_ = static_cast<std::size_t>(p - base);
    return true;
}

// Of a JSON text arriving in pieces, the part a JsonReader may read before the rest is there:
// up to just after the last bracket, brace, comma or colon outside of texts. No token crosses
// that end, so the reader meets it between tokens, where it waits for more; the one exception is
// a \u escape that a quote ends early (a fault), where the reader waits for its four bytes too.
class JsonPrefix {
public:
    // `data` holds the `size` bytes arrived so far (the earlier ones unchanged since the last
    // call); returns how many of them may be read.
    std::size_t advance(const char* data, std::size_t size) noexcept;

private:
    std::size_t scanned_ = 0;
    std::size_t readable_ = 0;
    // Where the text outside of texts last began (after a closing quote).
    std::size_t outside_from_ = 0;
    // The opening quote of the text being scanned, when in one.
    std::size_t open_quote_ = 0;
    bool in_text_ = false;
};

// A text as the messages show it: quoted, with quotes, backslashes and control characters
// escaped, everything else as it is.
std::string quote_for_message(std::string_view text);
std::string record_expectation(std::string_view record_name);
std::string record_array_expectation(std::string_view record_name, std::size_t field_count);
std::string invalid_length_message(std::size_t count, std::string_view expected);

template <class T>
void read_value(JsonReader& r, T& out);

// Asks for huge pages for the whole 2 MiB pages inside a large block not yet written, so that
// filling it takes a fault per 2 MiB instead of one per 4 KiB.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

// Gives a full list more room, with the new block advised before the elements move into it: a
// large answer's lists are where most of its fresh memory goes. A short list doubles as it
// would. A long one (from a megabyte of elements on) takes the room the rest of the text could
// fill at the bytes per element read so far, up to eight times its room, so that it moves
// once or twice rather than at every doubling; room never written is never touched.
template <class V>
void grow(V& out, const JsonReader& r, std::size_t list_start) {
    using T = typename V::value_type;
    std::size_t room = std::max<std::size_t>(out.capacity() * 2, 4);
    if (out.size() >= (std::size_t{1} << 20) / sizeof(T)) {
        const std::size_t per_element = std::max<std::size_t>((r.position() - list_start) / out.size(), 1);
        const std::size_t more = (r.text_size() - r.position()) / per_element;
        room = std::max(room, std::min(out.size() + more + more / 16 + 1, out.capacity() * 8));
    }
    V grown;
    grown.reserve(room);
    advise_huge_pages(grown.data(), grown.capacity() * sizeof(typename V::value_type));
    grown.insert(grown.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    out.swap(grown);
}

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

// Field names are short: compared in place rather than through a call to memcmp.
inline bool same_key(std::string_view key, std::string_view name) noexcept {
    if (key.size() != name.size()) return false;
    const char* a = key.data();
    const char* b = name.data();
    std::size_t left = key.size();
    for (; left >= 8; left -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; left > 0; --left) {
        if (*a++ != *b++) return false;
    }
    return true;
}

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
        // Members mostly come in declaration order: the field after the last one is tried first.
        std::size_t guess = 0;
        while (r.next_key(first)) {
            std::size_t index = guess;
            if (index >= n || !same_key(r.key(), Shape::names[index])) {
                index = 0;
                while (index < n && !same_key(r.key(), Shape::names[index])) ++index;
            }
            guess = index + 1;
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
            if (const std::size_t zeros = r.zero_run()) out.resize(out.size() + zeros);
            double value = 0.0;
            read_value(r, value);
            out.push_back(value);
        }
        r.close();
    } else if constexpr (is_vector_v<T>) {
        if (r.peek_ws() != '[') r.invalid_type("a sequence");
        r.open();
        const std::size_t start = r.position();
        bool first = true;
        while (r.seq_has_next(first)) {
            if (out.size() == out.capacity()) grow(out, r, start);
            read_value(r, out.emplace_back());
        }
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
