// Lines on standard error, each written whole: lines of several threads never mix, whatever their length.
#pragma once

#include <string_view>

#include "ostrel/log_line.hpp"

namespace ostrel {

// Writes `message` and ends the process at once with exit code 101 (no static destructors
// while other threads run).
[[noreturn]] void fatal(std::string_view message);

}  // namespace ostrel
