/*
 * Walks UTF-8 text one character at a time to check, repair, escape or filter it. Each pass steps
 * with sequence_at, which gives either the length of a well-formed character or the number of
 * bytes to treat as one broken piece, so the passes agree on where damage starts and ends.
 * Escaping and replacing then decode the character and ask is_control_character about its code
 * point. Nothing is shared between calls, and malformed input is answered in the result, not by an
 * exception.
 */
#include "ostrel/utf8.hpp"

#include <algorithm>
#include <string>

namespace ostrel {

namespace {

// Length of the well-formed sequence at in[i]; 0 when there is none, with `invalid` set to the
// length of the maximal invalid subsequence there (at least 1).
std::size_t sequence_at(std::string_view in, std::size_t i, std::size_t& invalid) {
    // `i` must be below in.size(), since the lead byte is read unchecked. `invalid` is written
    // only when 0 is returned; after a success it still holds an older value.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    const Utf8Lead lead = utf8_lead(c);
    if (lead.length == 0) {
        invalid = 1;
        return 0;
    }
    const std::size_t need = lead.length - 1;
    const unsigned char lo = lead.low, hi = lead.high;
    std::size_t got = 0;
    // Counts the continuation bytes that fit, stopping at the end of the text, so a cut-off
    // sequence counts as invalid. E2 82 41 stops at 41 with got = 1: invalid becomes 2, and 41 is
    // read next as a character of its own.
    for (std::size_t j = i + 1; got < need && j < in.size(); ++j, ++got) {
        const unsigned char d = byte(j);
        // Only the second byte has the lead's narrower range. ED A0 80 (a surrogate) fails at A0
        // with got = 0, so the three bytes count as three invalid pieces of one byte each.
        if (d < (got == 0 ? lo : 0x80) || d > (got == 0 ? hi : 0xBF)) break;
    }
    if (got == need) return need + 1;
    invalid = got + 1;
    return 0;
}

}  // namespace

// Splits the code point into groups of six bits from the low end, with the rest in the lead byte:
// U+20AC becomes E2 82 AC. The range is not checked here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_at(text, i, invalid);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t utf8_lossy_size(std::string_view text) {
    std::size_t size = 0, invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_at(text, i, invalid);
        // 3 is the size of U+FFFD in UTF-8. This must match what append_utf8_lossy writes, or the
        // reserved room is wrong.
        size += n > 0 ? n : 3;
        i += n > 0 ? n : invalid;
    }
    return size;
}

void append_utf8_lossy(std::string& out, std::string_view text) {
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The valid run up to the next invalid subsequence, in one piece.
        const std::size_t run = i;
        std::size_t n;
        while (i < text.size() && (n = sequence_at(text, i, invalid)) > 0) i += n;
        out.append(text.substr(run, i - run));
        // Bytes left here mean that the loop stopped on a 0, so `invalid` belongs to position i.
        if (i < text.size()) {
            out += "\xEF\xBF\xBD";
            i += invalid;
        }
    }
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(utf8_lossy_size(text));
    append_utf8_lossy(out, text);
    return out;
}

bool is_control_character(char32_t cp) noexcept {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    switch (cp) {
        case 0x061C:
        case 0x200E:
        case 0x200F:
        case 0x2028:
        case 0x2029: return true;
        default: return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    }
}

namespace {

// The code point of the well-formed sequence of `n` bytes at `p`.
char32_t decode(const char* p, std::size_t n) {
    // Goes through unsigned char because a signed char of 0x80 or more would widen to a huge
    // value.
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(p[k])); };
    switch (n) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

constexpr char kHex[] = "0123456789abcdef";

void append_escape(std::string& out, char32_t cp) {
    switch (cp) {
        case 0: out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    out += "\\u{";
    bool digits = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned d = (cp >> shift) & 0xF;
        if (d != 0 || digits || shift == 0) {
            out += kHex[d];
            digits = true;
        }
    }
    out += '}';
}

}  // namespace

std::string escape_controls(std::string_view text, bool quoted) {
    std::string out;
    out.reserve(std::min(text.size(), kOutsideTextLimit));
    std::string piece;
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Each character or escape goes in whole or not at all.
        piece.clear();
        const std::size_t n = sequence_at(text, i, invalid);
        const std::size_t taken = n == 0 ? invalid : n;
        if (n == 0) {
            for (std::size_t k = 0; k < invalid; ++k) {
                const auto byte = static_cast<unsigned char>(text[i + k]);
                piece += "\\x";
                piece += kHex[byte >> 4];
                piece += kHex[byte & 0xF];
            }
        } else {
            // The test needs the code point, not the bytes: U+0085 is stored as C2 85, and 85 is
            // also an ordinary continuation byte.
            const char32_t cp = decode(text.data() + i, n);
            if (is_control_character(cp)) {
                append_escape(piece, cp);
            } else {
                if (quoted && (cp == '"' || cp == '\\')) piece += '\\';
                piece.append(text.substr(i, n));
            }
        }
        if (out.size() + piece.size() > kOutsideTextLimit) {
            out += "\xE2\x80\xA6 (";
            out += std::to_string(text.size());
            out += " bytes)";
            return out;
        }
        out += piece;
        i += taken;
    }
    return out;
}

std::string replace_controls(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_at(text, i, invalid);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid;
        } else {
            if (is_control_character(decode(text.data() + i, n))) {
                // The replacement is copied as given, without a check, so the result is valid
                // UTF-8 only if the replacement is.
                out.append(replacement);
            } else {
                out.append(text.substr(i, n));
            }
            i += n;
        }
    }
    return out;
}

}  // namespace ostrel
