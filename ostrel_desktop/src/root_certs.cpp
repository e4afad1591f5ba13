/*
 * Exposes the certificate bytes built into the program as text, and points libcurl's checks of
 * servers and proxies at a caller's PEM text alone.
 */
#include "root_certs.hpp"

namespace ostrel {

namespace {
#include "root_certs_data.inc"
}  // namespace

std::string_view builtin_root_certs() noexcept {
    return {reinterpret_cast<const char*>(kRootCertsPem), sizeof kRootCertsPem};
}

void use_only_roots(CURL* h, std::string_view roots_pem) {
    curl_blob roots{const_cast<char*>(roots_pem.data()), roots_pem.size(), CURL_BLOB_NOCOPY};
    // A null path clears the default that libcurl may have been built with; otherwise the system's
    // bundle would count as well as the blob.
    curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

}  // namespace ostrel
