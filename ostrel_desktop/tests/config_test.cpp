/*
 * Checks how the five configuration fields are written as YAML and read back, first on strings
 * alone and then on a file below a temporary home folder. The string tests pass text straight to
 * read_config and write_config, and compare either the resulting AppConfig or the text of the
 * Error thrown. The file tests first create a HomeGuard, because the configuration path is derived
 * from HOME, and then look at what load and save return and at what they leave on disk. Expected
 * results differ by kind: read_config throws on bad text, while load answers with the defaults and
 * must not touch the file it could not use. Steps that need an ordinary user, a memory limit or
 * protection from a blocking read run in a child process and report back as a string.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "config.hpp"
#include "fixture_db.hpp"
#include "in_child.hpp"
#include "ostrel/error.hpp"
#include "ostrel/utf8.hpp"

using namespace ostrel;

namespace {

// The exact bytes expected both from write_config on the defaults and in the file that load
// creates, so a changed default or field order must be changed here too.
const char* const kDefaultLines =
    "db_path: ostrel.duckdb\n"
    "source_type: api\n"
    "api_url: http://localhost:8030\n"
    "default_year: 2026\n"
    "api_interface: null\n";

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// the same empty string as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// HOME belongs to the whole process, so a test creates this before it asks for a configuration
// path. The destructor's body runs before the members are destroyed, so HOME no longer names the
// temporary folder when `home` goes.
struct HomeGuard {
    ostrel::testing::TempDir home;
    std::string old;
    HomeGuard() {
        // getenv gives null for an unset variable, and a std::string must not be assigned from
        // null.
        if (const char* h = std::getenv("HOME")) old = h;
        ::setenv("HOME", home.path().c_str(), 1);
    }
    ~HomeGuard() { ::setenv("HOME", old.c_str(), 1); }
};

std::string utf8(char32_t cp) {
    std::string out;
    ostrel::append_utf8(out, cp);
    return out;
}

// Runs `fn` in a child process, as an ordinary user when this is root, so that permissions hold.
std::string as_user(const std::function<std::string()>& fn) {
    return ostrel::test::in_child([&]() -> std::string {
        // The group is given up first: once the user is no longer root, the process may not change
        // its group. A failure comes back as text, which then fails the caller's comparison.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "could not give root up";
        return fn();
    });
}

}  // namespace

TEST(Config, DefaultsRenderAsFiveLines) {
    EXPECT_EQ(write_config(AppConfig::defaults()), kDefaultLines);
    AppConfig c = AppConfig::defaults();
    // The path holds a colon followed by a space, and quotes, so it must be written in double
    // quotes with its own quotes escaped. The text "true" needs quotes as well, or it would look
    // like a boolean.
    c.db_path = "/data/my db: \"x\".duckdb";
    c.source_type = "true";
    c.default_year = -5;
    c.api_interface = "eth0";
    const std::string text = write_config(c);
    EXPECT_EQ(text,
              "db_path: \"/data/my db: \\\"x\\\".duckdb\"\n"
              "source_type: \"true\"\n"
              "api_url: http://localhost:8030\n"
              "default_year: -5\n"
              "api_interface: eth0\n");
    EXPECT_EQ(read_config(text), c);
    // The byte 0xFF occurs in no UTF-8 text, so the writer has to refuse the value instead of
    // writing a file that cannot be read.
    c.db_path = "bad\xff";
    EXPECT_THROW(write_config(c), Error);
}

TEST(Config, ReaderTable) {
    const AppConfig base{"a.duckdb", "duckdb_local", "http://h:1", 2025, std::nullopt};
    auto with_iface = [&](std::optional<std::string> i) {
        AppConfig c = base;
        c.api_interface = std::move(i);
        return c;
    };
    // Leaves out default_year, so that each row can add its own year and whatever follows it.
    const std::string head = "db_path: a.duckdb\nsource_type: duckdb_local\napi_url: http://h:1\n";
    // For api_interface, a missing key, an empty value, ~ and a plain null all mean no interface,
    // while a quoted "null" is the text. Fields may come in any order, and a key that is not a
    // field is skipped along with its nested value.
    const std::vector<std::pair<std::string, AppConfig>> ok = {
        {head + "default_year: 2025\n", base},
        {head + "default_year: 2025\napi_interface: null\n", base},
        {head + "default_year: 2025\napi_interface:\n", base},
        {head + "default_year: 2025\napi_interface: ~\n", base},
        {head + "default_year: 2025\napi_interface: en0\n", with_iface("en0")},
        {head + "default_year: 2025\napi_interface: \"null\"\n", with_iface("null")},
        {"default_year: 2025\napi_url: http://h:1\nsource_type: duckdb_local\ndb_path: a.duckdb\n", base},
        {head + "default_year: 2025\nextra:\n  - 1\n  - {x: 2}\n", base},
        // Text fields take a null-looking scalar as the text it is written with.
        {"db_path: ~\nsource_type: null\napi_url:\ndefault_year: 7\n", AppConfig{"~", "null", "", 7, std::nullopt}},
        {"db_path:\nnull: 3\nsource_type: NULL\napi_url: Null # c\ndefault_year: 7\n",
         AppConfig{"", "NULL", "Null", 7, std::nullopt}},
        {"{db_path: , source_type: ~, api_url: x, default_year: 7}", AppConfig{"", "~", "x", 7, std::nullopt}},
        {"\xEF\xBB\xBF" "db_path: null\nsource_type: s\napi_url: u\ndefault_year: 7\n",
         AppConfig{"null", "s", "u", 7, std::nullopt}},
        // Anchors and aliases keep the text; tags decide what a scalar is.
        {"db_path: &x ~\nsource_type: *x\napi_url: &u null\ndefault_year: 7\napi_interface: *u\n",
         AppConfig{"~", "~", "null", 7, std::nullopt}},
        {"y: &y 2024\ndb_path: !!null ''\nsource_type: !!int 5\napi_url: u\ndefault_year: *y\n",
         AppConfig{"", "5", "u", 2024, std::nullopt}},
        {head + "default_year: !!int 2025\napi_interface: !!null ''\n", base},
        {head + "default_year: 2025\napi_interface: !!str null\n", with_iface("null")},
        {head + "default_year: 2025\napi_interface: ''\n", with_iface("")},
    };
    for (const auto& [text, expected] : ok) EXPECT_EQ(read_config(text), expected) << text;

    // An empty message means that any Error will do; otherwise the text must match exactly. Where
    // several fields are missing, the first in field order is named: the second row lacks api_url
    // and default_year and reports api_url. The year must be a plain decimal integer: 0x7E9 and
    // 0o3751 both equal 2025 and are still refused, as is 3000000000, which lies above the signed
    // 32-bit maximum of 2147483647.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "missing field `db_path`"},
        {"db_path: a\nsource_type: b\n", "missing field `api_url`"},
        {head + "source_type: api\ndefault_year: 2025\n", "duplicate field `source_type`"},
        {head + "default_year: 2026.5\n", ""},
        {head + "default_year: 3000000000\n", ""},
        {head + "default_year: \"2025\"\n", ""},
        {head + "default_year: 0x7E9\n", ""},
        {head + "default_year: 0o3751\n", ""},
        {"db_path: [a]\nsource_type: b\napi_url: c\ndefault_year: 1\n", ""},
        {"- just a list\n", ""},
        {"db_path: a\n  broken: [\n", ""},
        {head + "default_year: 2025\n---\n" + head + "default_year: 2024\n",
         "deserializing from YAML containing more than one document is not supported"},
        {head + "default_year: 2025\n--- ,\n", ""},
        {head + "default_year: !!str 2025\n", ""},
        {head + "default_year: 2025\napi_interface: !!null eth0\n", ""},
        {head + "default_year: 2025\napi_interface: *nowhere\n", ""},
        // Damaged texts: each must end in an error, never in a parser that runs without end.
        {",", ""},
        {"{a: b}, c", ""},
        {"[1], 2", ""},
        {"--- ,", ""},
        {"{db_path: a, source_type: b, api_url: c, default_year: 1},", ""},
        {"{db_path: a, source_type: b, api_url: c, default_year: 1},\n", ""},
        {"- a\n- b\n,", ""},
        {"db_path: a\n,", ""},
        {std::string(100000, '['), ""},
        {std::string(100000, '{'), ""},
        {"x: " + std::string(100000, '[') + std::string(100000, ']') + "\n" + head + "default_year: 1\n",
         "nesting too deep to read"},
    };
    for (const auto& [text, msg] : bad) {
        try {
            read_config(text);
            // Reached only when read_config returned normally. An exception of another type is not
            // caught below and fails the test through the framework.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& e) {
            if (!msg.empty()) {
                EXPECT_EQ(e.text(), msg) << text;
            }
        }
    }
}

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    // Reserves the whole size at once, since the pieces add up to hundreds of thousands of bytes
    // in the tests below.
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

// Another key is skipped whatever its value, nested to any depth in block form. The parser does work
// for each open bracket on every token, so only text whose brackets would cost far more than any
// file's is given up on, and then in bounded time.
TEST(Config, OtherKeysAreSkippedAtAnyDepth) {
    const AppConfig base{"a.duckdb", "duckdb_local", "http://h:1", 2025, std::nullopt};
    const std::string fields = "db_path: a.duckdb\nsource_type: duckdb_local\napi_url: http://h:1\ndefault_year: 2025\n";
    // Builds a list nested n deep around one number: brackets(2) gives [[1]].
    const auto brackets = [](std::size_t n) { return repeat("[", n) + "1" + repeat("]", n); };
    // Starts with a line break because a block mapping cannot begin on the line of its key. Level
    // i is indented by i spaces, so the 300 levels take 45,150 spaces, and the final scalar sits
    // one column deeper than the last key.
    std::string block_mappings = "\n";
    for (std::size_t i = 1; i <= 300; ++i) block_mappings += std::string(i, ' ') + "k:\n";
    block_mappings += std::string(301, ' ') + "v";
    // Kept apart from the block values because these are also tried inside a mapping written in
    // braces, where block form is not allowed.
    const std::vector<std::string> in_brackets = {
        brackets(65),
        brackets(5000),
        repeat("{a: ", 3000) + "1" + repeat("}", 3000),
        // A file's worth of text, as deep as any configuration goes.
        repeat("[", 64) + repeat("1,", 400000) + "1" + repeat("]", 64),
    };
    std::vector<std::string> values = {
        "\n" + repeat("- ", 100000) + "1",
        "\n" + repeat("- ", 1000) + brackets(1000),
        block_mappings,
    };
    values.insert(values.end(), in_brackets.begin(), in_brackets.end());
    for (const std::string& value : values) {
        // The unknown key is tried after the fields and before them: in the second order the
        // reader must find its place again once the deep value is skipped. Failure messages show
        // only the first 40 characters, as the values are huge.
        EXPECT_EQ(read_config(fields + "x: " + value + "\n"), base) << value.substr(0, 40);
        EXPECT_EQ(read_config("x: " + value + "\n" + fields), base) << value.substr(0, 40);
    }
    for (const std::string& value : in_brackets) {
        EXPECT_EQ(read_config("{db_path: a.duckdb, source_type: duckdb_local, x: " + value +
                              ", api_url: http://h:1, default_year: 2025}"),
                  base)
            << value.substr(0, 40);
    }

    // Cost grows with open brackets times tokens, not with depth alone. The same 400,000 repeated
    // items are accepted under 64 brackets, about 25.6 million bracket-item steps, but refused
    // under 200, about 80 million. The last text never closes its braces and must still give the
    // depth error, not a syntax error.
    const std::vector<std::string> too_costly = {
        "x: " + brackets(100000) + "\n" + fields,
        fields + "x: " + repeat("[", 200) + repeat("1,", 400000) + "1" + repeat("]", 200) + "\n",
        fields + "x: " + repeat("{a: ", 100000),
    };
    for (const std::string& text : too_costly) {
        try {
            read_config(text);
            ADD_FAILURE() << "accepted: " << text.substr(0, 40);
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), "nesting too deep to read") << text.substr(0, 40);
        }
    }
}

TEST(Config, LoadCreatesMissingFileAndLeavesBrokenOnesAlone) {
    HomeGuard guard;
    const std::string path = AppConfig::config_path();
    EXPECT_EQ(path, (guard.home.path() / ".ostrel-desktop" / "config.yaml").string());
    // No file exists yet, so this load has to return the defaults and also write them out, which
    // the next line checks.
    EXPECT_EQ(AppConfig::load(), AppConfig::defaults());
    EXPECT_EQ(slurp(path), kDefaultLines);

    // Ranges from an empty file and missing fields to bytes that are not UTF-8 and broken syntax.
    // Load must write the defaults over none of them, so that the user's own text can still be
    // repaired.
    const std::vector<std::string> broken = {"", "db_path: x\nsource_type: y\n", "\xff\xfe", ": : :", ",", "{a: b}, c"};
    for (const auto& text : broken) {
        // The stream is a temporary, destroyed at the end of the statement, so the text is flushed
        // and the file closed before load opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(AppConfig::load(), AppConfig::defaults());
        EXPECT_EQ(slurp(path), text);
    }

    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "db_path: /d.duckdb\nsource_type: local\napi_url: http://x\ndefault_year: 2024\napi_interface: wlan0\n";
    // All five values differ from their defaults, so a load that fell back to the defaults would
    // show here.
    EXPECT_EQ(AppConfig::load(), (AppConfig{"/d.duckdb", "local", "http://x", 2024, "wlan0"}));
}

TEST(Config, SaveReplacesTheFileAndKeepsItsModeAndLink) {
    HomeGuard guard;
    const std::string dir = AppConfig::config_dir(), path = AppConfig::config_path();
    AppConfig c = AppConfig::defaults();
    c.save();
    EXPECT_EQ(slurp(path), kDefaultLines);

    // A private file stays private; nothing but the file is left in the folder.
    ::chmod(path.c_str(), 0600);
    // A changed value makes sure the second save has new content to write, so the mode is checked
    // on a file that was really rewritten.
    c.default_year = 2030;
    c.save();
    EXPECT_EQ(read_config(slurp(path)), c);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A linked file is written at its target; the link stays.
    const std::string target = guard.home.file("dotfiles.yaml");
    // The rename moves the file away first, since create_symlink fails when the path already
    // exists.
    std::filesystem::rename(path, target);
    std::filesystem::create_symlink(target, path);
    c.api_interface = "eth1";
    c.save();
    // is_symlink examines the path itself without following it. A save that simply renamed a new
    // file over the path would leave a regular file there and fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_config(slurp(target)), c);
}

// Every text the writer writes reads back as the same text: characters a YAML reader refuses raw
// or reads as line breaks, and random texts, in each text field.
TEST(Config, EveryTextReadsBack) {
    // Covers control characters, the line breaks U+0085, U+2028 and U+2029 with some of their
    // neighbours, the byte order mark, noncharacters and the last code point, U+10FFFF.
    const std::vector<char32_t> special = {0x00, 0x01, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1B, 0x1F,
                                           0x7F, 0x80, 0x84, 0x85, 0x86, 0x9B, 0x9F, 0xA0, 0xAD, 0x2028,
                                           0x2029, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0x1F600, 0x10FFFF};
    // Written without quotes, many of these would read as something else, such as a comment, a
    // mapping, a null, a number, an alias or a document end, or would lose their outer spaces.
    const std::vector<std::string> ascii_edges = {"", " ", "a ", " a", "#", "a #b", "a: b", "a:", ":a", "-", "- a",
                                                  "?", "'", "\"", "\\", "\\N", "null", "~", "true", "0x1F",
                                                  "1e3", "%x", "@x", "`x", "!x", "&x", "*x", "|", ">", "[a]",
                                                  "{a}", "a,b", "..."};
    std::vector<std::string> texts = ascii_edges;
    for (char32_t cp : special) {
        const std::string c = utf8(cp);
        // Places the character alone, last, first, in the middle, doubled and inside a path, since
        // quoting can depend on position. The 28 characters give 168 texts; with the 33 above and
        // 4,000 random ones that is 4,201 texts, or 16,804 round trips over four fields.
        for (const std::string& t : {c, "a" + c, c + "b", "a" + c + "b", c + c, "/data/" + c + ".duckdb"})
            texts.push_back(t);
    }
    // The seed is fixed and the standard defines this generator's output, so the same texts come
    // up on each run and a failure can be repeated.
    std::mt19937 rng(20261217);
    const auto random_char = [&]() -> char32_t {
        switch (rng() % 5) {
            case 0: return special[rng() % special.size()];
            case 1: return 0x20 + rng() % 0x5F;  // printable ASCII, indicators included
            case 2: return rng() % 0x100;
            case 3: {
                char32_t cp = rng() % 0x10000;
                // 0xD800 to 0xDFFF are surrogates, which UTF-8 cannot encode, so they are replaced
                // by the first code point after them.
                return cp >= 0xD800 && cp <= 0xDFFF ? 0xE000 : cp;
            }
            // The remainder is at most 0xFFFFF, so the sum ends exactly at 0x10FFFF, the highest
            // code point.
            default: return 0x10000 + rng() % 0x100000;
        }
    };
    for (int i = 0; i < 4000; ++i) {
        std::string t;
        // The length is drawn once, in the loop's initialiser, and runs from 0 to 11 characters,
        // so empty texts occur as well.
        for (std::size_t n = rng() % 12; n > 0; --n) t += utf8(random_char());
        texts.push_back(t);
    }

    // api_interface must hold a value here, because the loop assigns through *c.api_interface,
    // which is undefined for an empty optional.
    const AppConfig base{"a.duckdb", "duckdb_local", "http://h:1", 2025, "eth0"};
    int failures = 0;
    for (const std::string& t : texts) {
        for (int field = 0; field < 4; ++field) {
            AppConfig c = base;
            (field == 0 ? c.db_path : field == 1 ? c.source_type : field == 2 ? c.api_url : *c.api_interface) = t;
            // Stands outside the try block: all the texts are valid UTF-8, so an Error from the
            // writer is not expected and would end the test.
            const std::string yaml = write_config(c);
            std::string got;
            try {
                const AppConfig back = read_config(yaml);
                if (back == c) continue;
                got = "read back differently";
            } catch (const Error& e) {
                got = e.text();
            }
            // Reports only the first ten failures in full, but counts them all for the check after
            // the loop.
            if (++failures <= 10) ADD_FAILURE() << "field " << field << ": " << got << "\n" << yaml;
        }
    }
    EXPECT_EQ(failures, 0);

    // What a switch writes, the next start reads: the settings of the file are kept.
    HomeGuard guard;
    AppConfig c = base;
    c.db_path = "/data/" + utf8(0x85) + utf8(0x9B) + utf8(0x2028) + utf8(0xFFFF) + ".duckdb";
    c.default_year = 2031;
    c.save();
    // Load hides a read error by returning the defaults, so comparing with the saved settings is
    // what reveals text that could not be read back.
    EXPECT_EQ(AppConfig::load(), c);
}

// A configuration kept as a link whose target cannot be reached is never replaced by a file of
// its own: the defaults are used in memory, and the file goes through the link where it can.
TEST(Config, LinkWhoseTargetCannotBeReachedStaysALink) {
    HomeGuard guard;
    const bool as_root = ::geteuid() == 0;
    ::chmod(guard.home.path().c_str(), 0755);
    const std::string dir = AppConfig::config_dir(), path = AppConfig::config_path();
    std::filesystem::create_directories(dir);
    // The folder may be written by the user, so only the link's own handling keeps it.
    ::chmod(dir.c_str(), 0777);
    // read_symlink returns the stored target without following it, so this works for dangling and
    // looping links too. The "<no link>" answer shows that the link was replaced by something
    // else.
    const auto link_to = [&]() {
        std::error_code ec;
        return std::filesystem::is_symlink(path) ? std::filesystem::read_symlink(path, ec).string()
                                                 : std::string("<no link>");
    };
    // Differs from the defaults, so a later load shows whether the saved settings or the defaults
    // came back.
    AppConfig mine = AppConfig::defaults();
    mine.source_type = "duckdb_local";
    mine.default_year = 2030;
    // Loads before it saves and packs both results into one string, as that is all as_user can
    // bring back from its child. A load with defaults and a save that works would give "defaults,
    // saved".
    const auto load_and_save = [&]() -> std::string {
        const bool defaults = AppConfig::load() == AppConfig::defaults();
        std::string saved = "saved";
        try {
            mine.save();
        } catch (const Error& e) {
            saved = e.text();
        }
        return std::string(defaults ? "defaults" : "not defaults") + ", " + saved;
    };

    // Dangling: the target's folder is missing; once it is there, the file is made through the link.
    const std::string away = guard.home.file("dotfiles/ostrel.yaml");
    std::filesystem::create_symlink(away, path);
    EXPECT_EQ(load_and_save(), "defaults, No such file or directory");
    EXPECT_EQ(link_to(), away);
    // The link must be the only entry: a failed save may not leave a temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::create_directories(guard.home.file("dotfiles"));
    // With the target's folder in place, load treats the dangling link like a missing file and
    // writes the defaults at the target, which the following save then replaces.
    EXPECT_EQ(AppConfig::load(), AppConfig::defaults());
    EXPECT_EQ(slurp(away), kDefaultLines);
    mine.save();
    EXPECT_EQ(link_to(), away);
    EXPECT_EQ(AppConfig::load(), mine);

    // Target in a folder the user may not search.
    const std::string locked = guard.home.file("locked"), hidden = locked + "/ostrel.yaml";
    std::filesystem::create_directories(locked);
    // Written before the folder's mode drops to 0, after which an ordinary user could not create
    // it. The file itself is opened to all users below, so only the folder stands in the way.
    std::ofstream(hidden) << write_config(mine);
    ::chmod(hidden.c_str(), 0666);
    ::chmod(locked.c_str(), 0);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(hidden, path);
    // Root is not held back by folder modes, so the calls run as an ordinary user. That user can
    // still reach the configuration folder because the home folder was set to 0755.
    EXPECT_EQ(as_user(load_and_save), "defaults, Permission denied") << (as_root ? "as uid 65534" : "");
    EXPECT_EQ(link_to(), hidden);
    ::chmod(locked.c_str(), 0755);
    // With the folder open again, the link leads to the settings stored at its target, which shows
    // that the failed load put no defaults there.
    EXPECT_EQ(AppConfig::load(), mine);

    // A loop of links.
    std::filesystem::remove(path);
    // Both targets are relative and resolve from the folder of the links, so config.yaml leads to
    // loop.yaml and back again without end.
    std::filesystem::create_symlink("loop.yaml", path);
    std::filesystem::create_symlink("config.yaml", dir + "/loop.yaml");
    EXPECT_EQ(load_and_save(), "defaults, Too many levels of symbolic links");
    EXPECT_EQ(link_to(), "loop.yaml");
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/loop.yaml"), "config.yaml");
}

// A configuration is read up to and including 1 MiB (1,048,576 bytes); one byte more and the
// defaults are used, the file left as it is.
TEST(Config, ReadUpToOneMiBAndNoFurther) {
    HomeGuard guard;
    const std::string path = AppConfig::config_path();
    std::filesystem::create_directories(AppConfig::config_dir());
    // Ends with an open comment, so the padding added below only lengthens that comment and the
    // text stays valid YAML at any size.
    const std::string valid = "db_path: /d.duckdb\nsource_type: local\napi_url: http://x\ndefault_year: 2024\n#";
    const struct {
        std::size_t size;
        bool read;
    } cases[] = {{std::size_t{1} << 20, true}, {(std::size_t{1} << 20) + 1, false}};
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << valid << std::string(c.size - valid.size(), 'x');
        ASSERT_EQ(std::filesystem::file_size(path), c.size);
        const AppConfig got = AppConfig::load();
        if (c.read) {
            EXPECT_EQ(got.db_path, "/d.duckdb") << c.size;
            EXPECT_EQ(got.default_year, 2024) << c.size;
        } else {
            // The text is as valid as in the first case and just one byte longer, so only the size
            // limit can explain the defaults.
            EXPECT_EQ(got, AppConfig::defaults()) << c.size;
        }
        // A load that wrote the defaults over the file would shrink it to a few lines.
        EXPECT_EQ(std::filesystem::file_size(path), c.size) << c.size;
    }
}

// What is no regular file gives the defaults without being read (a named pipe would block the read
// for ever, a device would never end), and so does a file larger than any configuration; neither
// is written over.
TEST(Config, WhatIsNoRegularFileOrTooLargeGivesTheDefaultsAndStays) {
    HomeGuard guard;
    const std::string path = AppConfig::config_path();
    std::filesystem::create_directories(AppConfig::config_dir());
    const std::string fifo = guard.home.file("pipe.yaml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string valid = "db_path: /d.duckdb\nsource_type: local\napi_url: http://x\ndefault_year: 2024\n";
    // The device and the long text lead to no pipe of their own, so they are given `fifo` to
    // watch, which nothing in those two cases points to.
    const struct {
        const char* what;
        std::function<void()> make;
        std::string watch;  // the pipe a read would wait on
        std::string saved;  // what a save answers; empty: not tried (a device must not be written over)
    } cases[] = {
        {"named pipe", [&] { ::mkfifo(path.c_str(), 0600); }, path, "not a regular file (a named pipe)"},
        {"link to a named pipe", [&] { std::filesystem::create_symlink(fifo, path); }, fifo,
         "not a regular file (a named pipe)"},
        {"link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", path); }, fifo, ""},
        {"valid text with a long comment", [&] { std::ofstream(path) << valid << "#" << std::string(1 << 20, 'x'); },
         fifo, ""},
    };
    for (const auto& c : cases) {
        // Removes a link and not its target, so `fifo` lasts through all the cases. In the first
        // round nothing is there yet, which remove accepts.
        std::filesystem::remove(path);
        c.make();
        // symlink_status describes the path itself, so a link replaced by a file would show as a
        // changed type.
        const auto type = std::filesystem::symlink_status(path).type();
        // The size is asked for only when the path leads to a regular file; a pipe or a device has
        // no meaningful one.
        const auto size = std::filesystem::is_regular_file(path) ? std::filesystem::file_size(path) : 0;
        const std::string got = ostrel::testing::in_child_unless_it_opens(c.watch, [&]() -> std::string {
            // A read without end would reach this limit.
            const rlimit limit{1u << 30, 1u << 30};
            // Limits the child to 1 GiB of address space, both soft and hard, and leaves the test
            // process its own limit.
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return "setrlimit failed";
            return AppConfig::load() == AppConfig::defaults() ? "defaults" : "not defaults";
        });
        EXPECT_EQ(got, "defaults") << c.what;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type) << c.what;
        if (type == std::filesystem::file_type::regular) {
            EXPECT_EQ(std::filesystem::file_size(path), size) << c.what;
        }
        if (!c.saved.empty()) {
            std::string saved = "saved";
            try {
                AppConfig::defaults().save();
            } catch (const Error& e) {
                saved = e.text();
            }
            EXPECT_EQ(saved, c.saved) << c.what;
            // Only a refused save has to leave the path as it was; one that went through has
            // already failed the comparison above.
            if (saved != "saved") {
                EXPECT_EQ(std::filesystem::symlink_status(path).type(), type) << c.what;
            }
        }
    }
    // Checks the link's target as well: a save through the link must not have put a regular file
    // in the pipe's place.
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}
