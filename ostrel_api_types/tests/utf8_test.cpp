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

TEST(Escaping, ReplacesTheSameCharactersInNames) {
    EXPECT_EQ(replace_controls("a\tb\xC2\x9B" "c\xE2\x80\xAE" "d\xE2\x80\xA8" "e\xE2\x81\xA6" "f\xD8\x9C" "g", "_"),
              "a_b_c_d_e_f_g");
    EXPECT_EQ(replace_controls("a\xFF" "b\xE2\x80", "_"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(replace_controls("План «итог».csv", "_"), "План «итог».csv");
}

}  // namespace
}  // namespace ostrel
