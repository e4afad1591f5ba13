// UTF-8 checks and escapes shared by everything that handles outside text (paths, files, server
// answers, names of downloads).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// What a lead byte of a multi-byte UTF-8 sequence allows: the sequence's length (0 when the byte
// starts none) and the range of its second byte, which rules out overlong forms, surrogates and
// code points past U+10FFFF. The later bytes are 0x80..0xBF.
struct Utf8Lead {
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};
constexpr Utf8Lead utf8_lead(unsigned char c) noexcept {
    Utf8Lead lead;
    if (c >= 0xC2 && c <= 0xDF) {
        lead.length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        lead.length = 3;
        if (c == 0xE0) lead.low = 0xA0;
        if (c == 0xED) lead.high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        lead.length = 4;
        if (c == 0xF0) lead.low = 0x90;
        if (c == 0xF4) lead.high = 0x8F;
    }
    return lead;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view text);
// The text with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// The size of utf8_lossy(text), and utf8_lossy(text) appended to `out`: for a caller that makes
// room for it once, in a text of its own.
std::size_t utf8_lossy_size(std::string_view text);
void append_utf8_lossy(std::string& out, std::string_view text);
// The characters that outside text may not show raw in a log line or a file name: C0 controls,
// DEL and C1 controls (which end a line or steer a terminal), the line and paragraph separators
// U+2028 and U+2029, and the direction controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), which make a line read differently from what it holds.
bool is_control_character(char32_t cp) noexcept;
// Outside text in a line or message keeps at most this many bytes of its escaped form.
inline constexpr std::size_t kOutsideTextLimit = 1024;
// The text with every such character written as an escape (\0, \t, \n, \r, otherwise \u{..}
// with its hex digits) and every byte that is not UTF-8 as \x.. with its two hex digits, so that
// the result is valid UTF-8 and one line that reads as it is stored; with `quoted`, also a
// backslash before each '"' and '\\'. Text without any of these stays as it is.
// An escaped form longer than kOutsideTextLimit is cut before the first character or escape that
// would pass it and followed by "… (N bytes)" with the whole text's size: a server or a file
// cannot make a line of any length.
std::string escape_controls(std::string_view text, bool quoted = false);
// The text as valid UTF-8 (as utf8_lossy) with each such character replaced by `replacement`.
std::string replace_controls(std::string_view text, std::string_view replacement);

}  // namespace ostrel
