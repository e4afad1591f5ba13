#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config.hpp"
#include "fixture_db.hpp"
#include "ostrel/error.hpp"

using namespace ostrel;

namespace {

const char* const kDefaultLines =
    "db_path: ostrel.duckdb\n"
    "source_type: api\n"
    "api_url: http://localhost:8030\n"
    "default_year: 2026\n"
    "api_interface: null\n";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct HomeGuard {
    ostrel::testing::TempDir home;
    std::string old;
    HomeGuard() {
        if (const char* h = std::getenv("HOME")) old = h;
        ::setenv("HOME", home.path().c_str(), 1);
    }
    ~HomeGuard() { ::setenv("HOME", old.c_str(), 1); }
};

}  // namespace

TEST(Config, DefaultsRenderAsFiveLines) {
    EXPECT_EQ(write_config(AppConfig::defaults()), kDefaultLines);
    AppConfig c = AppConfig::defaults();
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
    const std::string head = "db_path: a.duckdb\nsource_type: duckdb_local\napi_url: http://h:1\n";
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
         "recursion limit exceeded"},
    };
    for (const auto& [text, msg] : bad) {
        try {
            read_config(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& e) {
            if (!msg.empty()) {
                EXPECT_EQ(e.text(), msg) << text;
            }
        }
    }
}

TEST(Config, LoadCreatesMissingFileAndLeavesBrokenOnesAlone) {
    HomeGuard guard;
    const std::string path = AppConfig::config_path();
    EXPECT_EQ(path, (guard.home.path() / ".ostrel-desktop" / "config.yaml").string());
    EXPECT_EQ(AppConfig::load(), AppConfig::defaults());
    EXPECT_EQ(slurp(path), kDefaultLines);

    const std::vector<std::string> broken = {"", "db_path: x\nsource_type: y\n", "\xff\xfe", ": : :", ",", "{a: b}, c"};
    for (const auto& text : broken) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(AppConfig::load(), AppConfig::defaults());
        EXPECT_EQ(slurp(path), text);
    }

    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "db_path: /d.duckdb\nsource_type: local\napi_url: http://x\ndefault_year: 2024\napi_interface: wlan0\n";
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
    c.default_year = 2030;
    c.save();
    EXPECT_EQ(read_config(slurp(path)), c);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A linked file is written at its target; the link stays.
    const std::string target = guard.home.file("dotfiles.yaml");
    std::filesystem::rename(path, target);
    std::filesystem::create_symlink(target, path);
    c.api_interface = "eth1";
    c.save();
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_config(slurp(target)), c);
}
