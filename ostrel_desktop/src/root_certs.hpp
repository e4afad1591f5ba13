// The fixed set of public root certificates that servers are verified against.
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace ostrel {

// PEM bundle embedded at build time (never read from the system at run time).
std::string_view builtin_root_certs() noexcept;

// Makes `handle` verify servers (and HTTPS proxies) against `roots_pem` only, with host-name
// checks and TLS 1.2 or newer; the system's bundle and directory are switched off. The PEM text
// must outlive the transfer (it is not copied).
void use_only_roots(CURL* handle, std::string_view roots_pem);

}  // namespace ostrel
