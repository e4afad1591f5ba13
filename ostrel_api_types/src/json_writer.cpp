// Byte-level parts of the JSON writer: the output sink, strings and the number layout of doubles.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "ostrel/detail/json_write.hpp"

namespace ostrel::detail {

std::size_t format_double(char* buf, double value) noexcept {
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char sci[kDoubleTextMax];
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
        o = std::to_chars(o, buf + kDoubleTextMax, exponent > 0 ? exponent : -exponent).ptr;
    }
    return static_cast<std::size_t>(o - buf);
}

namespace {

// The string's capacity grows geometrically by itself; its length (which resize fills with
// zeros, touching every page) is raised only in steps, so neither a reserve nor the unused part
// of the last doubling is zeroed and mapped.
constexpr std::size_t kLengthStep = std::size_t{1} << 20;

// A large answer is written once into memory that was never touched: with 4 KiB pages that is a
// page fault for every 4 KiB written, and as many entries to tear down when the answer is freed.
// Large pages turn those into one per 2 MiB. Only a hint: where the kernel cannot, nothing changes.
void advise_large_pages([[maybe_unused]] char* begin, [[maybe_unused]] std::size_t length) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
    const auto from = (reinterpret_cast<std::uintptr_t>(begin) + kLarge - 1) & ~(kLarge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(kLarge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace

JsonSink::JsonSink(std::string& out, std::size_t expected) : out_(out), start_(out.size()) {
    // A little over the expected length: a reserve that runs short costs a copy of everything.
    expected += expected / 8;
    if (expected > out_.capacity() - start_) {
        out_.reserve(start_ + expected);
        advise_large_pages(out_.data() + start_, out_.capacity() - start_);
    }
    cur_ = out_.data() + start_;
    end_ = cur_;
    grow(std::min(std::max(expected, std::size_t{256}), kLengthStep));
}

void JsonSink::grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(cur_ - out_.data());
    const std::size_t spare = out_.capacity() - used;
    // Steps follow what this sink has written, not what the string held before it.
    std::size_t step = std::min(std::max(used - start_, std::size_t{256}), kLengthStep);
    // Within the reserve while it lasts, so that the last step does not reallocate.
    if (n <= spare && spare > 0) step = std::min(step, spare);
    out_.resize(used + std::max(n, step));
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

namespace {

// Bytes written as an escape: the control characters, the quote and the backslash.
constexpr auto kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// True when one of the eight bytes of `word` must be escaped: the usual zero-byte and
// less-than tests, each exact as a yes or no.
inline bool word_needs_escape(uint64_t word) noexcept {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const uint64_t quote = word ^ (ones * '"');
    const uint64_t backslash = word ^ (ones * '\\');
    const uint64_t control = (word - ones * 0x20) & ~word;
    const uint64_t is_quote = (quote - ones) & ~quote;
    const uint64_t is_backslash = (backslash - ones) & ~backslash;
    return ((control | is_quote | is_backslash) & highs) != 0;
}

}  // namespace

void write_string(JsonSink& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const char* s = text.data();
    const char* const end = s + text.size();
    // Room for the text unescaped and both quotes; an escape asks for more.
    char* p = out.room(text.size() + 2);
    *p++ = '"';
    for (;;) {
        // Eight bytes at a time while none of them needs an escape.
        while (end - s >= 8) {
            uint64_t word;
            std::memcpy(&word, s, 8);
            if (word_needs_escape(word)) break;
            std::memcpy(p, &word, 8);
            p += 8;
            s += 8;
        }
        while (s < end && !kEscaped[static_cast<unsigned char>(*s)]) *p++ = *s++;
        if (s == end) break;
        const auto c = static_cast<unsigned char>(*s++);
        // The escape (at most six bytes) takes the place of one byte already counted.
        out.commit(p);
        p = out.room(static_cast<std::size_t>(end - s) * 6 + 7);
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\t': *p++ = 't'; break;
            case '\n': *p++ = 'n'; break;
            case '\f': *p++ = 'f'; break;
            case '\r': *p++ = 'r'; break;
            default:
                std::memcpy(p, "u00", 3);
                p[3] = hex[c >> 4];
                p[4] = hex[c & 0xf];
                p += 5;
        }
    }
    *p++ = '"';
    out.commit(p);
}

}  // namespace ostrel::detail
