#include "config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "log.hpp"
#include "ostrel/error.hpp"
#include "ostrel/utf8.hpp"

#ifndef OSTREL_DEFAULT_API_URL
#define OSTREL_DEFAULT_API_URL "http://localhost:8030"
#endif

namespace ostrel {

namespace {

bool looks_like_non_text(std::string_view s) {
    static const char* const words[] = {"~",    "null", "Null",  "NULL",  "true", "True", "TRUE", "false",
                                        "False", "FALSE", ".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF",
                                        "+.inf", "+.Inf", "+.INF", ".nan", ".NaN", ".NAN", "y",    "Y",
                                        "yes",  "Yes",  "YES",   "n",     "N",    "no",   "No",   "NO",
                                        "on",   "On",   "ON",    "off",   "Off",  "OFF"};
    for (const char* w : words)
        if (s == w) return true;
    // Anything a YAML reader could take as a number.
    double d;
    auto [end, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), d);
    if (ec == std::errc() && end == s.data() + s.size()) return true;
    if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0o")) return true;
    return false;
}

// A text scalar, double-quoted only where a YAML reader would take it for something else.
std::string yaml_text(std::string_view s) {
    bool quote = s.empty() || looks_like_non_text(s) || s.front() == ' ' || s.back() == ' ' ||
                 std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos ||
                 s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos ||
                 s.back() == ':';
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) quote = true;
    if (!quote) return std::string(s);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

bool is_plain(const YAML::Node& n) { return n.Tag() == "?"; }

// yaml-cpp keeps no text for a plain null scalar ("~", "null", "Null", "NULL" or nothing at all),
// yet a text field takes any scalar as written. The word is read back from the source at the
// node's position; an empty value points at the next token instead (the next key, a "}" ...).
std::string null_scalar_text(std::string_view yaml, const YAML::Node& n, const YAML::Node* next_key) {
    std::size_t pos = n.Mark().pos;
    if (next_key && next_key->Mark().pos == n.Mark().pos) return "";
    if (yaml.substr(0, 3) == "\xEF\xBB\xBF") pos += 3;  // the reader skips a byte-order mark
    if (pos >= yaml.size()) return "";
    const std::string_view rest = yaml.substr(pos);
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (rest.substr(0, word.size()) != word) continue;
        if (rest.size() == word.size() ||
            std::string_view(" \t\r\n,]}#").find(rest[word.size()]) != std::string_view::npos) {
            return std::string(word);
        }
    }
    return "";
}

std::string text_value(std::string_view yaml, const YAML::Node& n, const YAML::Node* next_key, std::string_view key) {
    if (n.IsNull()) return null_scalar_text(yaml, n, next_key);
    if (!n.IsScalar()) throw Error("invalid type for `" + std::string(key) + "`, expected a string");
    return n.Scalar();
}

int32_t year_value(const YAML::Node& n) {
    const std::string& s = n.Scalar();
    bool digits = n.IsScalar() && is_plain(n) && !s.empty();
    std::size_t start = digits && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    digits = digits && s.size() > start;
    for (std::size_t i = start; digits && i < s.size(); ++i) digits = s[i] >= '0' && s[i] <= '9';
    int32_t v = 0;
    if (digits) {
        auto [end, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), v);
        if (ec == std::errc() && end == s.data() + s.size()) return v;
    }
    throw Error("invalid value for `default_year`, expected i32");
}

}  // namespace

std::string home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return found->pw_dir;
    }
    fatal("HOME not set");
}

std::string AppConfig::config_dir() { return (std::filesystem::path(home_dir()) / ".ostrel-desktop").string(); }
std::string AppConfig::config_path() { return (std::filesystem::path(config_dir()) / "config.yaml").string(); }

AppConfig AppConfig::defaults() { return AppConfig{"ostrel.duckdb", "api", OSTREL_DEFAULT_API_URL, 2026, std::nullopt}; }

std::string write_config(const AppConfig& c) {
    if (!is_valid_utf8(c.db_path)) throw Error("path contains invalid UTF-8 characters");
    char year[16];
    auto [end, ec] = std::to_chars(year, year + sizeof year, c.default_year);
    (void)ec;
    std::string out;
    out += "db_path: " + yaml_text(c.db_path) + "\n";
    out += "source_type: " + yaml_text(c.source_type) + "\n";
    out += "api_url: " + yaml_text(c.api_url) + "\n";
    out += "default_year: " + std::string(year, end) + "\n";
    out += "api_interface: " + (c.api_interface ? yaml_text(*c.api_interface) : std::string("null")) + "\n";
    return out;
}

AppConfig read_config(std::string_view yaml) {
    YAML::Node doc;
    try {
        std::vector<YAML::Node> docs = YAML::LoadAll(std::string(yaml));
        if (docs.size() > 1) throw Error("deserializing from YAML containing more than one document is not supported");
        if (!docs.empty()) doc = docs.front();
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
    if (doc.IsNull()) doc = YAML::Node(YAML::NodeType::Map);
    if (!doc.IsMap()) throw Error("invalid type: expected struct AppConfig");

    std::optional<std::string> db_path, source_type, api_url;
    std::optional<int32_t> default_year;
    std::optional<std::string> api_interface;
    bool seen[5] = {};
    static const char* const names[] = {"db_path", "source_type", "api_url", "default_year", "api_interface"};
    try {
        std::vector<std::pair<YAML::Node, YAML::Node>> pairs;
        for (const auto& kv : doc) pairs.emplace_back(kv.first, kv.second);
        for (std::size_t at = 0; at < pairs.size(); ++at) {
            const auto& kv = pairs[at];
            const YAML::Node* next_key = at + 1 < pairs.size() ? &pairs[at + 1].first : nullptr;
            if (!kv.first.IsScalar()) continue;
            const std::string key = kv.first.Scalar();
            int idx = -1;
            for (int i = 0; i < 5; ++i)
                if (key == names[i]) idx = i;
            if (idx < 0) continue;
            if (seen[idx]) throw Error("duplicate field `" + key + "`");
            seen[idx] = true;
            const YAML::Node& v = kv.second;
            switch (idx) {
                case 0: db_path = text_value(yaml, v, next_key, key); break;
                case 1: source_type = text_value(yaml, v, next_key, key); break;
                case 2: api_url = text_value(yaml, v, next_key, key); break;
                case 3: default_year = year_value(v); break;
                case 4:
                    if (v.IsNull() && (is_plain(v) || v.Scalar().empty())) {
                        api_interface.reset();
                    } else {
                        api_interface = text_value(yaml, v, next_key, key);
                    }
                    break;
            }
        }
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
    if (!db_path) throw Error("missing field `db_path`");
    if (!source_type) throw Error("missing field `source_type`");
    if (!api_url) throw Error("missing field `api_url`");
    if (!default_year) throw Error("missing field `default_year`");
    return AppConfig{*db_path, *source_type, *api_url, *default_year, api_interface};
}

AppConfig AppConfig::load() {
    const std::string path = config_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        AppConfig d = defaults();
        std::error_code ec;
        std::filesystem::create_directories(config_dir(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out << write_config(d);
        return d;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return defaults();
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad() || !is_valid_utf8(text.str())) return defaults();
    try {
        return read_config(text.str());
    } catch (const Error&) {
        return defaults();
    }
}

}  // namespace ostrel
