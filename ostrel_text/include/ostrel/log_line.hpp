// Lines on standard error, each written whole: lines of several threads never mix, whatever their
// length.
#pragma once

#include <string_view>

namespace ostrel {

// Writes `line` and a line feed in one write. Text from outside belongs in it only escaped
// (escape_controls), so that it stays one line of the program's own, of a bounded size.
void log_line(std::string_view line);

}  // namespace ostrel
