// Byte-level parts of the JSON pull reader: whitespace, strings, numbers, literals, skipping,
// container punctuation and positioned errors.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "ostrel/detail/json_read.hpp"
#include "ostrel/error.hpp"
#include "ostrel/utf8.hpp"

namespace ostrel::detail {

namespace {

void append_number(std::string& out, std::size_t value) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

}  // namespace

void advise_huge_pages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // A block of at least twice the huge page size contains one whole aligned huge page wherever
    // it starts; a smaller one might contain none.
    if (bytes < 2 * kHuge) return;
    // The start is rounded up and the end down, so the advice never touches memory outside of the
    // block. A 6 MiB block at address 3 MiB ends at 9 MiB, and the 4 MiB from 4 to 8 are advised.
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

std::string quote_for_message(std::string_view text) { return "\"" + escape_controls(text, true) + "\""; }

std::string record_expectation(std::string_view record_name) {
    return "struct " + std::string(record_name);
}

std::string record_array_expectation(std::string_view record_name, std::size_t field_count) {
    std::string out = record_expectation(record_name);
    out += " with ";
    append_number(out, field_count);
    out += field_count == 1 ? " element" : " elements";
    return out;
}

std::string invalid_length_message(std::size_t count, std::string_view expected) {
    std::string out = "invalid length ";
    append_number(out, count);
    out += ", expected ";
    out += expected;
    return out;
}

// Needs more_ to be set. The callback gets the length already here and returns a view of the text;
// one that is no longer means the end, and more_ is cleared so that callers stop asking. Since
// pos_ stays as it is, the new view must begin with the bytes of the old one.
bool JsonReader::wait_for_more() noexcept {
    const std::string_view next = more_(more_context_, text_.size());
    if (next.size() <= text_.size()) {
        more_ = nullptr;
        return false;
    }
    text_ = next;
    return true;
}

namespace {

constexpr bool structural(char c) noexcept {
    return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// The end of the last structural byte in [from, to), or 0 when there is none.
std::size_t after_last_structural(const char* data, std::size_t from, std::size_t to) noexcept {
    for (std::size_t i = to; i > from; --i) {
        if (structural(data[i - 1])) return i;
    }
    return 0;
}

}  // namespace

// Continues from scanned_ on each call, so data must still hold the bytes of earlier calls at the
// same offsets. The readable part ends behind a structural byte outside of texts, because a number
// or literal at the end could still grow. For `{"a":1,"b` the result is 7, just behind the comma;
// for `[12` it is 1.
std::size_t JsonPrefix::advance(const char* data, std::size_t size) noexcept {
    std::size_t i = scanned_;
    while (i < size) {
        const void* quote = std::memchr(data + i, '"', size - i);
        if (!quote) {
            i = size;
            break;
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
        if (!in_text_) {
            // The stretch outside of texts before this quote may end the readable part.
            if (const std::size_t end = after_last_structural(data, std::max(outside_from_, i), at)) readable_ = end;
            in_text_ = true;
            open_quote_ = at;
        } else {
            // Escaped when an odd run of backslashes (inside this text) stands before it.
            std::size_t backslashes = 0;
            while (at - backslashes > open_quote_ + 1 && data[at - backslashes - 1] == '\\') ++backslashes;
            // Two backslashes before the quote are one escaped backslash, and the quote closes the
            // text; with one or three the quote belongs to the text.
            if (backslashes % 2 == 0) {
                in_text_ = false;
                outside_from_ = at + 1;
            }
        }
        i = at + 1;
    }
    if (!in_text_) {
        // Starts no earlier than the bytes new to this call; what came before them was searched by
        // earlier calls, and readable_ keeps its value when nothing is found.
        if (const std::size_t end = after_last_structural(data, std::max(outside_from_, scanned_), size)) readable_ = end;
    }
    scanned_ = size;
    return readable_;
}

void JsonReader::fail_at(std::size_t index, std::string_view message) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    std::string text(message);
    text += " at line ";
    append_number(text, line);
    text += " column ";
    append_number(text, index - line_start);
    throw Error(std::move(text));
}

// For errors found after consuming the offending byte: pos_ then counts it in the column.
void JsonReader::fail_here(std::string_view message) const { fail_at(pos_, message); }

// For errors about a byte that was only looked at: one is added so that the column counts it, but
// not beyond the end of the text.
void JsonReader::fail_peek(std::string_view message) const {
    fail_at(std::min(text_.size(), pos_ + 1), message);
}

void JsonReader::duplicate_field(std::string_view name) {
    fail_here("duplicate field `" + std::string(name) + "`");
}

void JsonReader::close_and_fail(std::string_view message) {
    ++pos_;
    fail_here(message);
}

void JsonReader::finish() {
    if (peek_ws() != -1) fail_peek("trailing characters");
}

// The caller has consumed the first letter; rest is what must follow it. A text that ends early,
// such as `nu`, gets the EOF message, and a wrong byte is consumed before failing, so the column
// counts it.
void JsonReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ >= text_.size()) fail_here("EOF while parsing a value");
        if (text_[pos_++] != expected) fail_here("expected ident");
    }
}

void JsonReader::read_null() {
    ++pos_;
    parse_ident("ull");
}

unsigned JsonReader::scan_hex4() {
    // Whether four bytes follow decides the message, so a text still arriving must have them.
    while (text_.size() - pos_ < 4 && more_ && wait_for_more()) {
    }
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        fail_here("EOF while parsing a string");
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            fail_here("invalid escape");
        }
        value = value * 16 + digit;
    }
    return value;
}

// After the backslash.
void JsonReader::scan_escape(std::string* out) {
    if (pos_ >= text_.size()) fail_here("EOF while parsing a string");
    char decoded;
    switch (text_[pos_++]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
            unsigned cp = scan_hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("invalid unicode code point");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // A leading surrogate must be followed by an escaped trailing one.
                for (const char expected : {'\\', 'u'}) {
                    if (pos_ >= text_.size()) fail_here("EOF while parsing a string");
                    if (text_[pos_++] != expected) fail_here("unexpected end of hex escape");
                }
                const unsigned low = scan_hex4();
                if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
                // Each surrogate carries 10 bits. D83D followed by DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) append_utf8(*out, cp);
            return;
        }
        default: fail_here("invalid escape");
    }
    if (out) *out += decoded;
}

// After the opening quote; consumes the closing one. Refuses raw control characters and bytes
// that are not well-formed UTF-8 (overlong forms and encoded surrogates included).
void JsonReader::scan_string(std::string* out) {
    // Each round copies a run of plain ASCII, then handles the byte that ended it: the closing
    // quote, an escape, a control character or a UTF-8 sequence. A null out checks the text the
    // same way and stores nothing.
    for (;;) {
        // An escape may have waited for more of the text.
        const std::size_t size = text_.size();
        const std::size_t run = pos_;
        while (pos_ < size) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if (out) out->append(text_.data() + run, pos_ - run);
        if (pos_ >= size) fail_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c == '\\') {
            ++pos_;
            scan_escape(out);
            continue;
        }
        if (c < 0x20) {
            ++pos_;
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // A multi-byte UTF-8 sequence: lead byte and the allowed range of the second byte.
        const Utf8Lead lead = utf8_lead(c);
        const std::size_t length = lead.length;
        const unsigned char low = lead.low, high = lead.high;
        // The lead and the continuation bytes that fit it.
        std::size_t fitting = 1;
        for (; fitting < length; ++fitting) {
            // An incomplete sequence at the end of the text is an EOF error even when lossy_ is
            // set.
            if (pos_ + fitting >= size) {
                pos_ = size;
                fail_here("EOF while parsing a string");
            }
            const auto next = static_cast<unsigned char>(text_[pos_ + fitting]);
            if (next < (fitting == 1 ? low : 0x80) || next > (fitting == 1 ? high : 0xBF)) break;
        }
        if (fitting < length || length == 0) {
            if (!lossy_) {
                // The column also counts the byte that did not fit; a byte that cannot start a
                // sequence counts only itself.
                pos_ += length == 0 ? 1 : fitting + 1;
                fail_here("invalid unicode code point");
            }
            if (out) out->append("\xEF\xBF\xBD");
            // Only the bytes that fitted are replaced, by one U+FFFD together, and the next round
            // reads the byte that broke the sequence anew. E2 82 41 becomes one U+FFFD and the
            // letter A.
            pos_ += fitting;
            continue;
        }
        if (out) out->append(text_.data() + pos_, length);
        pos_ += length;
    }
}

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
JsonReader::NumberSpan JsonReader::scan_number() {
    const std::size_t size = text_.size();
    auto peek = [&]() -> int { return pos_ < size ? static_cast<unsigned char>(text_[pos_]) : -1; };
    NumberSpan span{pos_, pos_, true};
    if (peek() == '-') ++pos_;
    if (pos_ >= size) fail_here("EOF while parsing a value");
    const char lead = text_[pos_++];
    if (lead == '0') {
        if (is_digit(peek())) fail_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
        while (is_digit(peek())) ++pos_;
    } else {
        fail_here("invalid number");
    }
    if (peek() == '.') {
        ++pos_;
        span.integer = false;
        if (!is_digit(peek())) fail_peek(pos_ < size ? "invalid number" : "EOF while parsing a value");
        while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        span.integer = false;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (pos_ >= size) fail_here("EOF while parsing a value");
        if (!is_digit(peek())) {
            ++pos_;
            fail_here("invalid number");
        }
        while (is_digit(peek())) ++pos_;
    }
    span.end = pos_;
    return span;
}

// The nearest double; a magnitude beyond the double range fails, one below it reads as zero.
double JsonReader::number_value(const NumberSpan& span) const {
    const char* const begin = text_.data() + span.begin;
    const char* const end = text_.data() + span.end;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc()) return value;
    // Out of range: decide between overflow and underflow from the decimal exponent.
    const char* p = begin;
    const bool negative = *p == '-';
    if (negative) ++p;
    // The power of ten of the first non-zero digit: 2 for `123`, -3 for `0.001`. With the exponent
    // added, its sign is enough, since an out-of-range value is far from 1. `123e400` gives 402
    // and fails; `0.001e-400` gives -403 and reads as zero.
    long long magnitude = 0;
    if (*p != '0') {
        const char* q = p;
        while (q < end && is_digit(*q)) ++q;
        magnitude = q - p - 1;
        p = q;
    } else {
        ++p;
        if (p < end && *p == '.') {
            ++p;
            magnitude = -1;
            while (p < end && *p == '0') {
                --magnitude;
                ++p;
            }
        }
    }
    while (p < end && *p != 'e' && *p != 'E') ++p;
    if (p < end) {
        ++p;
        const bool negative_exponent = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // The loop below stops once this reaches a billion, which keeps an exponent of many digits
        // from overflowing long long.
        long long exponent = 0;
        while (p < end && exponent < 1'000'000'000) exponent = exponent * 10 + (*p++ - '0');
        magnitude += negative_exponent ? -exponent : exponent;
    }
    if (magnitude > 0) fail_here("number out of range");
    // The sign survives the underflow: `-1e-400` reads as -0.0.
    return negative ? -0.0 : 0.0;
}

// An integer the fast path did not take: from the start again, with the exact conversions and
// the errors.
int64_t JsonReader::read_integer_slow(int64_t min, int64_t max, std::string_view expected) {
    const NumberSpan span = scan_number();
    if (!span.integer) {
        char buf[kDoubleTextMax];
        const std::size_t length = format_double(buf, number_value(span));
        fail_here("invalid type: floating point `" + std::string(buf, length) + "`, expected " +
                  std::string(expected));
    }
    const char* const begin = text_.data() + span.begin;
    const char* const end = text_.data() + span.end;
    int64_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    // from_chars reports a number beyond int64_t through ec, and narrower ranges are held by min
    // and max. The message quotes the digits as written, so it can show a number that int64_t
    // cannot hold.
    if (result.ec != std::errc() || value < min || value > max) {
        fail_here("invalid value: integer `" + std::string(begin, end) + "`, expected " +
                  std::string(expected));
    }
    return value;
}

// Scalars are consumed and checked on the way, so a malformed one gives its own syntax error from
// here. Arrays and objects are named from the opening bracket alone, which stays unread.
std::string JsonReader::describe_ahead() {
    const int c = peek_ws();
    switch (c) {
        case -1: fail_peek("EOF while parsing a value");
        case 'n': ++pos_; parse_ident("ull"); return "null";
        case 't': ++pos_; parse_ident("rue"); return "boolean `true`";
        case 'f': ++pos_; parse_ident("alse"); return "boolean `false`";
        case '"': {
            ++pos_;
            std::string text;
            scan_string(&text);
            return "string " + quote_for_message(text);
        }
        case '[': return "sequence";
        case '{': return "map";
        default: break;
    }
    if (c != '-' && !is_digit(c)) fail_peek("expected value");
    const NumberSpan span = scan_number();
    if (span.integer) {
        return "integer `" + std::string(text_.substr(span.begin, span.end - span.begin)) + "`";
    }
    char buf[kDoubleTextMax];
    const std::size_t length = format_double(buf, number_value(span));
    return "floating point `" + std::string(buf, length) + "`";
}

// describe_ahead() moves pos_, so the error is placed behind a scalar but just before the bracket
// of an array or object.
void JsonReader::invalid_type(std::string_view expected) {
    std::string message = "invalid type: " + describe_ahead();
    message += ", expected ";
    message += expected;
    fail_here(message);
}

// c is the byte found where a separator was due. For a comma the caller has already consumed it,
// and the byte after it picks the message.
void JsonReader::seq_fail(int c) {
    if (c == -1) fail_peek("EOF while parsing a list");
    if (c != ',') fail_peek("expected `,` or `]`");
    fail_peek(peek_ws() == ']' ? "trailing comma" : "EOF while parsing a value");
}

void JsonReader::key_fail(int c, bool at_key) {
    if (!at_key) fail_peek(c == -1 ? "EOF while parsing an object" : "expected `,` or `}`");
    if (c == '}') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
    fail_peek("key must be a string");
}

// For arrays whose expected elements have all been read: `]` closes, and a further element is an
// error, with or without its comma.
void JsonReader::end_seq() {
    const int c = peek_ws();
    if (c == ']') {
        close();
        return;
    }
    if (c == -1) fail_peek("EOF while parsing a list");
    if (c == ',') {
        ++pos_;
        fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
    }
    fail_peek("trailing characters");
}

// Walks the value with a loop in place of recursion, checking its syntax as it goes. For `[1,{}]`
// the stack grows to `[`, stays through 1 and the comma, grows to `[{`, and shrinks to empty at
// the two closing brackets, which ends the call.
void JsonReader::skip_value(bool counted) {
    // Open containers of the skipped value, innermost last: the only memory its depth costs.
    std::string open_brackets;
    for (;;) {
        // A value starts here.
        const int c = peek_ws();
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case 'n': ++pos_; parse_ident("ull"); break;
            case 't': ++pos_; parse_ident("rue"); break;
            case 'f': ++pos_; parse_ident("alse"); break;
            case '"':
                ++pos_;
                if (!scan_plain()) scan_string(nullptr);
                break;
            case '[':
            case '{':
                // With counted, containers go through open(), and the depth is given back at the
                // closing bracket below, so the reader's depth ends where it began.
                if (counted) {
                    open();
                } else {
                    ++pos_;
                }
                open_brackets += static_cast<char>(c);
                break;
            default:
                if (c != '-' && !is_digit(c)) fail_peek("expected value");
                scan_number();
        }
        if (open_brackets.empty()) return;
        // Close finished containers until the next value's place is found.
        bool after_value = c != '[' && c != '{';
        for (;;) {
            const char frame = open_brackets.back();
            const int d = peek_ws();
            if (d == -1) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (d == (frame == '[' ? ']' : '}')) {
                ++pos_;
                if (counted) --depth_;
                open_brackets.pop_back();
                if (open_brackets.empty()) return;
                // The container just closed is itself a finished value of the one around it, so a
                // comma or closing bracket must come next.
                after_value = true;
                continue;
            }
            if (!after_value) break;
            if (d != ',') fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            ++pos_;
            if (peek_ws() == (frame == '[' ? ']' : '}')) fail_peek("trailing comma");
            break;
        }
        // Inside an object the key and its colon are read here, so that the loop starts again at
        // the member's value.
        if (open_brackets.back() == '{') {
            const int k = peek_ws();
            if (k != '"') fail_peek(k == -1 ? "EOF while parsing a value" : "key must be a string");
            ++pos_;
            if (!scan_plain()) scan_string(nullptr);
            object_colon();
        }
    }
}

}  // namespace ostrel::detail
