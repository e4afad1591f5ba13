// Texts of HTTP that the report client and the live-update listener share.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The URL with any password of its user information replaced by "***", for texts that are
// shown or logged.
std::string mask_url_password(std::string_view url);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string http_status_text(long status);

}  // namespace ostrel
