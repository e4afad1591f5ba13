// Byte-level parts of the JSON writer: strings, integers and the number layout of doubles.
#include <charconv>
#include <cmath>
#include <cstring>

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

void write_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[kDoubleTextMax];
    out.append(buf, format_double(buf, value));
}

void write_integer(std::string& out, int64_t value) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

}  // namespace ostrel::detail
