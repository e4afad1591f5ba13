// Lines on standard error: whole lines whatever their length, and the start-up lines' escapes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "log.hpp"

using namespace ostrel;

TEST(Log, LongLinesOfTwoThreadsNeverMix) {
    constexpr int kLines = 20;
    constexpr std::size_t kLength = 100000;  // far beyond what one write to a pipe keeps together
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<std::thread> writers;
        for (char letter : {'a', 'b'}) {
            writers.emplace_back([letter] {
                for (int i = 0; i < kLines; ++i) log_line(std::string(kLength, letter));
            });
        }
        for (auto& t : writers) t.join();
        ::_exit(0);
    }
    ::close(fds[1]);
    // Read in small pieces, so that both writers keep waiting on a full pipe.
    std::string all;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int whole = 0, mixed = 0;
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string_view line(all.data() + start, end - start);
        const bool ok = line.size() == kLength && line.find_first_not_of(line[0]) == std::string_view::npos;
        ++(ok ? whole : mixed);
        start = end + 1;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(whole, 2 * kLines);
}

// The start-up line's quoted path and its source type, and the text of the fatal line, carry no
// raw control character: C0, DEL and C1 (a terminal's control introducer U+009B among them), the
// line separators and the direction controls are escaped, and so are bytes that are no UTF-8;
// everything else stays as it is.
TEST(Log, StartUpLinesEscapeControlCharacters) {
    struct Case {
        std::string text, quoted, escaped;
    };
    const Case cases[] = {
        {"/data/ostrel.duckdb", "\"/data/ostrel.duckdb\"", "/data/ostrel.duckdb"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\"", "a\\nb\\rc\\td"},
        {std::string("a\0b", 3), "\"a\\0b\"", "a\\0b"},
        {"\x01\x1b[31m\x1f\x7f", "\"\\u{1}\\u{1b}[31m\\u{1f}\\u{7f}\"", "\\u{1}\\u{1b}[31m\\u{1f}\\u{7f}"},
        {"a\xC2\x80" "b\xC2\x85" "c\xC2\x9B" "31md\xC2\x9F", "\"a\\u{80}b\\u{85}c\\u{9b}31md\\u{9f}\"",
         "a\\u{80}b\\u{85}c\\u{9b}31md\\u{9f}"},
        // Not controls: no-break space, Cyrillic.
        {"\xC2\xA0база", "\"\xC2\xA0база\"", "\xC2\xA0база"},
        // A line separator, a direction override and isolate, bytes that are no UTF-8: escaped too.
        {"a\xE2\x80\xA8" "b\xE2\x80\xAE" "c\xE2\x81\xA6" "d\xFF\x85", "\"a\\u{2028}b\\u{202e}c\\u{2066}d\\xff\\x85\"",
         "a\\u{2028}b\\u{202e}c\\u{2066}d\\xff\\x85"},
    };
    for (const Case& c : cases) {
        AppConfig config = AppConfig::defaults();
        config.db_path = c.text;
        config.source_type = "duckdb_local";
        EXPECT_EQ(config_loaded_line(config), "[ostrel_desktop] config loaded: db_path=" + c.quoted +
                                                  ", source_type=duckdb_local");
        config.db_path = "ostrel.duckdb";
        config.source_type = c.text;
        EXPECT_EQ(config_loaded_line(config),
                  "[ostrel_desktop] config loaded: db_path=\"ostrel.duckdb\", source_type=" + c.escaped);
        EXPECT_EQ(fatal_source_line("DB not found at " + c.text), "[FATAL] DB not found at " + c.escaped);
    }
}

// A path or an error text of any size leaves a line of about a kilobyte that still names its size.
TEST(Log, StartUpLinesCarryAtMostAKilobyteOfOutsideText) {
    const std::string path(1 << 20, 'p');
    AppConfig config = AppConfig::defaults();
    config.db_path = path;
    config.source_type = std::string(5000, 's');
    const std::string line = config_loaded_line(config);
    EXPECT_EQ(line, "[ostrel_desktop] config loaded: db_path=\"" + path.substr(0, 1024) + "\xE2\x80\xA6 (1048576 bytes)\"" +
                        ", source_type=" + std::string(1024, 's') + "\xE2\x80\xA6 (5000 bytes)");
    EXPECT_EQ(fatal_source_line("DB not found at " + path),
              "[FATAL] DB not found at " + path.substr(0, 1024 - 16) + "\xE2\x80\xA6 (1048592 bytes)");
}
