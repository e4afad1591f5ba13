#include "config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include <yaml.h>

#include "log.hpp"
#include "ostrel/error.hpp"
#include "ostrel/files.hpp"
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

constexpr char32_t kNotUtf8 = 0x110000;

// The code point of the UTF-8 sequence at s[i] and its length; a byte that starts no valid sequence
// is taken alone as kNotUtf8 (the writer's texts are UTF-8; such a byte is written as it is).
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len == 1) return c < 0x80 ? c : kNotUtf8;
    if (i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
        len = 1;
        return kNotUtf8;
    }
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    return cp;
}

// Characters a YAML reader refuses raw (controls but tab and line feed, DEL, the C1 block but NEL,
// U+FFFE, U+FFFF) or reads as line breaks (LF, CR, NEL, U+2028, U+2029): written only as escapes
// inside double quotes.
bool needs_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE ||
           cp == 0xFFFF;
}

// A text scalar, double-quoted only where a YAML reader would take it for something else; inside
// the quotes every character that could not be read back as itself is escaped.
std::string yaml_text(std::string_view s) {
    bool quote = s.empty() || looks_like_non_text(s) || s.front() == ' ' || s.back() == ' ' ||
                 std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos ||
                 s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos ||
                 s.back() == ':';
    for (std::size_t i = 0, len = 0; !quote && i < s.size(); i += len) quote = needs_escape(code_point_at(s, i, len));
    if (!quote) return std::string(s);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        const char32_t cp = code_point_at(s, i, len);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case 0x85: out += "\\N"; break;
            case 0x2028: out += "\\L"; break;
            case 0x2029: out += "\\P"; break;
            default:
                if (!needs_escape(cp)) {
                    out.append(s.substr(i, len));
                } else if (cp < 0x100) {
                    out += "\\x";
                    out += hex[cp >> 4];
                    out += hex[cp & 15];
                } else {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
                }
        }
    }
    return out + "\"";
}

// The configuration reader works on libyaml's event stream: the parser is a state machine with no
// recursion and no alias expansion, so any text is read in time and memory bounded by its size.
class Events {
public:
    explicit Events(std::string_view yaml) {
        if (!yaml_parser_initialize(&parser_)) throw Error("out of memory");
        // The text is UTF-8; its byte-order mark is dropped here, as libyaml keeps it in the first line.
        if (yaml.substr(0, 3) == "\xEF\xBB\xBF") yaml.remove_prefix(3);
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
    }
    ~Events() { yaml_parser_delete(&parser_); }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // One event, owned by the caller.
    struct Event {
        yaml_event_t e{};
        ~Event() { yaml_event_delete(&e); }
        yaml_event_type_t type() const { return e.type; }
    };

    void next(Event& out) {
        yaml_event_delete(&out.e);
        if (!yaml_parser_parse(&parser_, &out.e)) {
            out.e = yaml_event_t{};
            std::string msg = parser_.problem ? parser_.problem : "invalid YAML";
            if (parser_.context) msg = std::string(parser_.context) + ": " + msg;
            throw Error(msg + " at line " + std::to_string(parser_.problem_mark.line + 1) + " column " +
                        std::to_string(parser_.problem_mark.column + 1));
        }
    }

private:
    yaml_parser_t parser_{};
};

struct Scalar {
    std::string value;
    std::string tag;  // empty when the text carries none
    bool plain = false;
};

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
// Far longer than any configuration (five short lines).
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
// libyaml's scanner looks at every open bracket ("[" or "{") for each token it reads, so text nested
// in brackets costs its length times its depth (100 000 levels take half a minute). The reader
// counts that cost per event and gives up on a text once it passes a bound far above any real file
// (a 1 MiB text 64 brackets deep; a lone value nested some 8 000 deep): any nesting below it is
// read, and nesting in block form costs nothing extra.
constexpr std::uint64_t kMaxBracketWork = std::uint64_t{1} << 26;

bool null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// A YAML null: a null word that is plain and untagged, or carries the null tag.
bool is_null(const Scalar& s) { return null_word(s.value) && ((s.plain && s.tag.empty()) || s.tag == kNullTag); }

// The node read: a scalar, or null for a sequence or mapping (already skipped). Shared, so an
// alias of a long anchored text costs no copy.
using Node = std::shared_ptr<const Scalar>;

class Reader {
public:
    explicit Reader(std::string_view yaml) : events_(yaml) {}

    Events::Event& next() {
        events_.next(event_);
        bracket_work_ += static_cast<std::uint64_t>(bracket_depth_);
        if (bracket_work_ > kMaxBracketWork) throw Error("nesting too deep to read");
        return event_;
    }

    // The node that starts with the current event; a sequence or mapping is skipped whole.
    Node node() {
        const yaml_event_t& e = event_.e;
        switch (e.type) {
            case YAML_SCALAR_EVENT: {
                auto s = std::make_shared<const Scalar>(
                    Scalar{std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length),
                           e.data.scalar.tag ? reinterpret_cast<const char*>(e.data.scalar.tag) : "",
                           e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE});
                anchor(e.data.scalar.anchor, s);
                return s;
            }
            case YAML_ALIAS_EVENT: {
                auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
                if (it == anchors_.end()) throw Error("unknown anchor");
                return it->second;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                skip_collection();
                return nullptr;
            default:
                throw Error("unexpected YAML event");
        }
    }

    // The current event starts a sequence or mapping: its anchor is noted and a bracket counted.
    void open() {
        const yaml_event_t& e = event_.e;
        const bool mapping = e.type == YAML_MAPPING_START_EVENT;
        anchor(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor, nullptr);
        if (mapping ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                    : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE) {
            ++bracket_depth_;
        }
    }
    // The innermost open collection ends; while a bracket is open that is one (no block form
    // appears inside brackets).
    void close() {
        if (bracket_depth_ > 0) --bracket_depth_;
    }

private:
    // Consumes the collection that starts with the current event, however deep, without recursion.
    void skip_collection() {
        int depth = 0;
        do {
            switch (event_.type()) {
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    open();
                    ++depth;
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    close();
                    --depth;
                    break;
                default:
                    node();
            }
            if (depth > 0) next();
        } while (depth > 0);
    }

    void anchor(const yaml_char_t* name, Node value) {
        if (name) anchors_[reinterpret_cast<const char*>(name)] = std::move(value);
    }

    Events events_;
    Events::Event event_;
    std::unordered_map<std::string, Node> anchors_;
    std::size_t bracket_depth_ = 0;
    std::uint64_t bracket_work_ = 0;
};

std::string text_value(const Node& n, std::string_view key) {
    if (!n) throw Error("invalid type for `" + std::string(key) + "`, expected a string");
    return n->value;
}

int32_t year_value(const Node& n) {
    // An integer is a plain untagged scalar or one tagged as an integer; quoted text is no number.
    if (n && ((n->plain && n->tag.empty()) || n->tag == kIntTag)) {
        const std::string& s = n->value;
        const std::size_t start = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
        bool digits = s.size() > start;
        for (std::size_t i = start; digits && i < s.size(); ++i) digits = s[i] >= '0' && s[i] <= '9';
        int32_t v = 0;
        if (digits) {
            auto [end, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), v);
            if (ec == std::errc() && end == s.data() + s.size()) return v;
        }
    }
    throw Error("invalid value for `default_year`, expected i32");
}

std::optional<std::string> interface_value(const Node& n) {
    if (n && is_null(*n)) return std::nullopt;
    if (n && n->tag == kNullTag) throw Error("invalid value for `api_interface`, expected null");
    return text_value(n, "api_interface");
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
    static const char* const names[] = {"db_path", "source_type", "api_url", "default_year", "api_interface"};
    std::optional<std::string> db_path, source_type, api_url;
    std::optional<int32_t> default_year;
    std::optional<std::string> api_interface;
    bool seen[5] = {};

    Reader r(yaml);
    r.next();  // stream start
    if (r.next().type() == YAML_DOCUMENT_START_EVENT) {
        if (r.next().type() == YAML_MAPPING_START_EVENT) {
            r.open();
            while (r.next().type() != YAML_MAPPING_END_EVENT) {
                const Node key = r.node();
                int idx = -1;
                for (int i = 0; key && i < 5; ++i)
                    if (key->value == names[i]) idx = i;
                r.next();
                if (idx < 0) {
                    r.node();  // another key: its value is skipped, whatever its form
                    continue;
                }
                if (seen[idx]) throw Error("duplicate field `" + key->value + "`");
                seen[idx] = true;
                const Node value = r.node();
                switch (idx) {
                    case 0: db_path = text_value(value, names[0]); break;
                    case 1: source_type = text_value(value, names[1]); break;
                    case 2: api_url = text_value(value, names[2]); break;
                    case 3: default_year = year_value(value); break;
                    case 4: api_interface = interface_value(value); break;
                }
            }
            r.close();
        } else if (const Node root = r.node(); !root || !is_null(*root)) {
            // An empty document counts as an empty mapping; anything else is no configuration.
            throw Error("invalid type: expected struct AppConfig");
        }
        r.next();  // document end
        if (r.next().type() == YAML_DOCUMENT_START_EVENT) {
            throw Error("deserializing from YAML containing more than one document is not supported");
        }
    }
    if (!db_path) throw Error("missing field `db_path`");
    if (!source_type) throw Error("missing field `source_type`");
    if (!api_url) throw Error("missing field `api_url`");
    if (!default_year) throw Error("missing field `default_year`");
    return AppConfig{*db_path, *source_type, *api_url, *default_year, api_interface};
}

namespace {

// The entry at the end of the chain of links that starts at `path` (`path` itself when it is no
// link); it may not exist yet. A loop, or a link whose target cannot be looked at (a folder that
// may not be searched), fails: the link must never be replaced by a file of its own.
std::string link_target(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            throw Error(std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        if (hops == 40) throw Error(std::strerror(ELOOP));
        std::vector<char> buf(PATH_MAX);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) throw Error(std::strerror(errno));
        if (static_cast<std::size_t>(n) == buf.size()) throw Error(std::strerror(ENAMETOOLONG));
        std::filesystem::path next(std::string(buf.data(), static_cast<std::size_t>(n)));
        if (next.is_relative()) next = std::filesystem::path(path).parent_path() / next;
        path = next.string();
    }
}

}  // namespace

void AppConfig::save() const {
    const std::string text = write_config(*this);
    std::error_code ignored;
    std::filesystem::create_directories(config_dir(), ignored);
    // A configuration kept as a link (a dotfiles folder) is replaced at the link's target.
    const std::string target = link_target(config_path());
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a regular file is replaced: the rename would put the text in place of a device or pipe.
        // (A folder refuses the write by itself, with the system's own text.)
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw Error(not_regular_file(st.st_mode));
        // A file the user may not write keeps its content, although the folder would allow a rename.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) throw Error(std::strerror(errno));
        ::close(probe);
    }

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) throw Error(std::strerror(errno));
    }
    const auto fail = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw Error(std::strerror(err));
    };
    // The new file keeps the old one's permissions (a private file stays private); where the file
    // system has no modes this may fail, which changes nothing that matters.
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
    // The new file is in place; syncing the folder only makes the rename itself durable.
    const int dir = ::open(std::filesystem::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

AppConfig AppConfig::load() {
    const std::string path = config_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const AppConfig d = defaults();
        try {
            d.save();
        } catch (const Error&) {
            // A folder or file that cannot be written only means the defaults are not kept.
        }
        return d;
    }
    // Read only as a regular file, and only up to a size far beyond any configuration: a named pipe
    // would block the read for ever, a device may never end.
    const std::optional<std::string> text =
        S_ISREG(st.st_mode) ? read_regular_file(path, kMaxConfigBytes) : std::nullopt;
    if (!text || !is_valid_utf8(*text)) return defaults();
    try {
        return read_config(*text);
    } catch (const Error&) {
        return defaults();
    }
}

}  // namespace ostrel
