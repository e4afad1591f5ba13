/*
 * Turns a numeric HTTP status into a line of code and phrase, and hides the password in a URL; the
 * two functions share no state and build their results from the arguments alone.
 */
#include "http_helpers.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace ostrel {

// The number comes first and is kept even when the table has no phrase for it: 404 gives "404 Not
// Found", 299 gives "299 <unknown status code>".
std::string http_status_text(long status) {
    static constexpr std::pair<int, std::string_view> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    char code[8];
    // to_chars writes no terminating null, so the string is built from the range up to the
    // returned end.
    const auto end = std::to_chars(code, code + sizeof code, status).ptr;
    std::string out(code, end);
    out += ' ';
    for (const auto& [value, phrase] : phrases) {
        if (value == status) return out + std::string(phrase);
    }
    return out + "<unknown status code>";
}

std::string mask_url_password(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    // Without a path, query or fragment the search yields npos, the largest size_t, so min picks
    // the end of the URL. An "@" in a path or query is thus not taken for the end of the
    // credentials.
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    // The last "@" counts, so a password that itself holds an "@" is masked whole.
    const std::size_t at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(url);
    // The first colon ends the user name, and later ones belong to the password; cutting at the
    // "@" keeps a port's colon out.
    const std::size_t colon = url.substr(0, at).find(':', authority);
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, colon + 1));
    out += "***";
    out += url.substr(at);
    return out;
}

}  // namespace ostrel
