// The escaping of outside text for log lines, and the same characters taken out of a text.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/utf8.hpp"

namespace ostrel {
namespace {

// Every character that could end a line, steer a terminal or turn a line round on screen comes
// out as an escape; so does every byte that is no UTF-8, so the line stays valid UTF-8. The
// neighbours of each range stay as they are.
TEST(Escaping, ControlsSeparatorsDirectionMarksAndBadBytes) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"plain текст «итог» №42", "plain текст «итог» №42"},
        {std::string("a\0b\tc\nd\re", 9), R"(a\0b\tc\nd\re)"},
        {"\x01\x1b[31m\x1f\x7f", R"(\u{1}\u{1b}[31m\u{1f}\u{7f})"},
        {"\xC2\x80\xC2\x85\xC2\x9B" "31m\xC2\x9F\xC2\xA0", "\\u{80}\\u{85}\\u{9b}31m\\u{9f}\xC2\xA0"},
        // Line and paragraph separators.
        {"r-1\xE2\x80\xA8r-2\xE2\x80\xA9", R"(r-1\u{2028}r-2\u{2029})"},
        // Direction controls: embeddings and overrides, isolates, marks; around them characters
        // that are none (U+2027, U+202F, U+2065, U+206A, U+200D, U+061B).
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", R"(\u{202a}\u{202b}\u{202c}\u{202d}\u{202e})"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"(\u{2066}\u{2067}\u{2068}\u{2069})"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", R"(\u{200e}\u{200f}\u{61c})"},
        {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xD8\x9B",
         "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xD8\x9B"},
        {"report\xE2\x80\xAEvsc.exe", R"(report\u{202e}vsc.exe)"},
        // Bytes that are no UTF-8: a stray byte, a cut sequence, an encoded surrogate, an overlong form.
        {"a\xFF" "b", R"(a\xffb)"},
        {"\xE2\x80", R"(\xe2\x80)"},
        {"\xED\xA0\x80", R"(\xed\xa0\x80)"},
        {"\xC0\xAF", R"(\xc0\xaf)"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.text), c.escaped) << c.escaped;
        EXPECT_TRUE(is_valid_utf8(escape_controls(c.text))) << c.escaped;
    }
    EXPECT_EQ(escape_controls("say \"hi\"\\\xE2\x80\xAE", true), R"(say \"hi\"\\\u{202e})");
    EXPECT_EQ(escape_controls("say \"hi\"\\", false), "say \"hi\"\\");
}

// Outside text longer than the bound is cut where a whole character or escape no longer fits,
// and the whole text's size follows, so that no line grows with what a server or a file holds.
TEST(Escaping, LongTextIsCutAtAWholeCharacterOrEscapeWithItsSize) {
    constexpr std::size_t limit = kOutsideTextLimit;
    const std::string ya = "\xD1\x8F";  // two bytes
    const std::string more = "\xE2\x80\xA6 (";
    std::string cyrillic;
    for (std::size_t i = 0; i < limit / 2 + 1; ++i) cyrillic += ya;
    const struct {
        std::string text;
        bool quoted;
        std::string escaped;
    } cases[] = {
        {std::string(limit, 'x'), false, std::string(limit, 'x')},
        {std::string(limit + 1, 'x'), false, std::string(limit, 'x') + more + "1025 bytes)"},
        {std::string(1 << 20, 'x'), false, std::string(limit, 'x') + more + "1048576 bytes)"},
        // A two-byte letter that would end past the bound is left out whole.
        {"a" + cyrillic, false, "a" + cyrillic.substr(0, limit - 2) + more + "1027 bytes)"},
        // So is an escape: "\u{1b}" needs six bytes where four are left.
        {std::string(limit - 4, 'x') + "\x1B" + "y", false, std::string(limit - 4, 'x') + more + "1022 bytes)"},
        {std::string(limit - 6, 'x') + "\x1B", false, std::string(limit - 6, 'x') + "\\u{1b}"},
        {std::string(limit - 1, 'x') + "\"", true, std::string(limit - 1, 'x') + more + "1024 bytes)"},
        {std::string(limit - 2, 'x') + "\xFF", false, std::string(limit - 2, 'x') + more + "1023 bytes)"},
    };
    for (const auto& c : cases) {
        const std::string out = escape_controls(c.text, c.quoted);
        EXPECT_EQ(out, c.escaped) << c.text.size();
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

TEST(Escaping, ReplacesTheSameCharactersInNames) {
    EXPECT_EQ(replace_controls("a\tb\xC2\x9B" "c\xE2\x80\xAE" "d\xE2\x80\xA8" "e\xE2\x81\xA6" "f\xD8\x9C" "g", "_"),
              "a_b_c_d_e_f_g");
    EXPECT_EQ(replace_controls("a\xFF" "b\xE2\x80", "_"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(replace_controls("План «итог».csv", "_"), "План «итог».csv");
}

}  // namespace
}  // namespace ostrel
