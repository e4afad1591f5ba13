// UTF-8 checks shared by everything that handles outside text (paths, files, server answers).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view text);
// The text with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// The text with every control character (U+0000 to U+001F, U+007F to U+009F) written as an escape
// (\0, \t, \n, \r, otherwise \u{..} with its hex digits), so that it cannot end a log line or
// steer a terminal; with `quoted`, also a backslash before each '"' and '\\'. Everything else,
// bytes that are not UTF-8 included, stays as it is.
std::string escape_controls(std::string_view text, bool quoted = false);

}  // namespace ostrel
