#include "root_certs.hpp"

namespace ostrel {

namespace {
#include "root_certs_data.inc"
}  // namespace

std::string_view builtin_root_certs() noexcept {
    return {reinterpret_cast<const char*>(kRootCertsPem), sizeof kRootCertsPem};
}

}  // namespace ostrel
