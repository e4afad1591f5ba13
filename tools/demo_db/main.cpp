// ostrel_demo_db OUT.duckdb [--rows N] [--seed S]: writes a new demo database.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "demo_db.hpp"
#include "ostrel/error.hpp"

namespace {

// The limits and defaults are printed from the header's constants, so the text follows a change
// there. They are cast because the type behind int64_t differs between platforms, while %lld
// expects exactly long long. The text goes to stderr even for --help.
void print_usage() {
    std::fprintf(stderr,
                 "Использование: ostrel_demo_db OUT.duckdb [--rows N] [--seed S]\n"
                 "  --rows N  число строк заказов в enriched_clients, %lld–%lld (по умолчанию %lld);\n"
                 "            к ним добавляются продажи оборудования: N/20 строк, не меньше 80\n"
                 "  --seed S  начальное значение генератора, целое без знака (по умолчанию %llu)\n",
                 static_cast<long long>(ostrel::demo::kMinRows),
                 static_cast<long long>(ostrel::demo::kMaxRows),
                 static_cast<long long>(ostrel::demo::kDefaultRows),
                 static_cast<unsigned long long>(ostrel::demo::kDefaultSeed));
}

// Succeeds only when the whole text is one number that fits T: for "12x" from_chars stops at the
// x, so end falls short of the text's end and the result is false. "-1" fails for the unsigned
// seed, since from_chars accepts a minus sign only for signed types.
template <class T>
bool parse_number(std::string_view s, T& out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    int64_t rows = ostrel::demo::kDefaultRows;
    uint64_t seed = ostrel::demo::kDefaultSeed;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--rows" || arg == "--seed") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "не указано значение для %s\n", argv[i]);
                print_usage();
                return 2;
            }
            // Advances i past the value, so in the message below argv[i - 1] is the option and
            // argv[i] its value.
            const std::string_view value = argv[++i];
            const bool ok = arg == "--rows" ? parse_number(value, rows) : parse_number(value, seed);
            // Checking the range here gives exit code 2 and the usage text; left to
            // write_demo_database, the same mistake would end as an Error with exit code 1.
            if (!ok || (arg == "--rows" && (rows < ostrel::demo::kMinRows || rows > ostrel::demo::kMaxRows))) {
                std::fprintf(stderr, "недопустимое значение %s: %s\n", argv[i - 1], argv[i]);
                print_usage();
                return 2;
            }
        } else if (arg == "-h" || arg == "--help") {
            print_usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "неизвестный параметр: %s\n", argv[i]);
            print_usage();
            return 2;
        } else if (out.empty()) {
            // An empty out means that no path has been given yet, so a second plain argument falls
            // through to the error below.
            out = arg;
        } else {
            std::fprintf(stderr, "лишний аргумент: %s\n", argv[i]);
            print_usage();
            return 2;
        }
    }
    if (out.empty()) {
        print_usage();
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    try {
        const auto summary = ostrel::demo::write_demo_database(out, rows, seed);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string report = "демо-база записана: " + out + "\n";
        for (const auto& [table, count] : summary.row_counts)
            report += "  " + table + ": " + std::to_string(count) + "\n";
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed, 1);
        // If to_chars fails, the string is built from an empty range and the report merely lacks
        // the number.
        report += "  время: " + std::string(buf, ec == std::errc() ? end : buf) + " с\n";
        std::fputs(report.c_str(), stdout);
    } catch (const ostrel::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
