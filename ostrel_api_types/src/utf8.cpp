/*
 * Validates and repairs UTF-8, encodes code points and makes control characters visible. The
 * validating and repairing functions walk the text with sequence_at, moving on by the length of a
 * good sequence or of a bad one. utf8_lossy measures its result first and then fills it, so both
 * walks must count replacements alike.
 */
#include "ostrel/utf8.hpp"

namespace ostrel {

namespace {

// Length of the well-formed sequence at in[i]; 0 when there is none, with `invalid` set to the
// length of the maximal invalid subsequence there (at least 1).
std::size_t sequence_at(std::string_view in, std::size_t i, std::size_t& invalid) {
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
    // The second byte is held to the range given by the lead byte, later ones to 80 to BF. That
    // narrower range is what turns down an encoded surrogate: in ED A0 80 the A0 already fails.
    for (std::size_t j = i + 1; got < need && j < in.size(); ++j, ++got) {
        const unsigned char d = byte(j);
        if (d < (got == 0 ? lo : 0x80) || d > (got == 0 ? hi : 0xBF)) break;
    }
    if (got == need) return need + 1;
    // Counts the lead plus the bytes that did fit: E2 82 followed by "b" gives 2, so the "b" is
    // read afresh.
    invalid = got + 1;
    return 0;
}

}  // namespace

// Picks the length by range, then writes six bits per continuation byte: U+20AC becomes E2 82 AC.
// The value is not checked, so callers must pass a valid code point.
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
        // Each bad subsequence becomes U+FFFD, three bytes long, however many bytes it replaces.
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
        // Stopping before the end means the last sequence_at call returned 0 and has just set
        // invalid, which is at least 1, so the loop moves on.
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

// Expects valid UTF-8 and leaves its printable characters unchanged. With quoted set, double
// quotes and backslashes also get a backslash, as needed inside a quoted string.
std::string escape_controls(std::string_view text, bool quoted) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned c = static_cast<unsigned char>(text[i]);
        // A C1 control is the two bytes C2 80 to C2 9F; any other byte from 0x80 up is copied.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                c = next;
                ++i;
            }
        } else if (c >= 0x80) {
            // Stands for "copy this byte". Without it, a continuation byte such as the 80 in D1 80
            // would fall in the 7F to 9F range below and be escaped as a control.
            c = 0xFF;
        }
        switch (c) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"':
            case '\\':
                if (quoted) out += '\\';
                out += static_cast<char>(c);
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    // Copies the original byte, since c may hold the FF marker here.
                    out += text[i];
                }
        }
    }
    return out;
}

}  // namespace ostrel
