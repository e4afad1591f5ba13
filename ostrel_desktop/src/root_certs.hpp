// The fixed set of public root certificates that servers are verified against.
#pragma once

#include <string_view>

namespace ostrel {

// PEM bundle embedded at build time (never read from the system at run time).
std::string_view builtin_root_certs() noexcept;

}  // namespace ostrel
