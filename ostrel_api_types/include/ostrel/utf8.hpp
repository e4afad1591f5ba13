// UTF-8 checks shared by everything that handles outside text (paths, files, server answers).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view text);
// The text with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace ostrel
