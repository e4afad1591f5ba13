// Synthetic demo/fixture database: every table the local engine reads, filled with
// deterministic, realistic-looking data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::demo {

// Smallest and largest accepted number of order rows.
inline constexpr int64_t kMinRows = 200;
inline constexpr int64_t kMaxRows = 50'000'000;
inline constexpr int64_t kDefaultRows = 2000;
inline constexpr uint64_t kDefaultSeed = 20250101;

// Order rows of the equipment business written after the `rows` order rows of the rest: a twentieth
// of them, at least 80, in whole blocks of four.
constexpr int64_t equipment_rows(int64_t rows) {
    const int64_t n = rows / 20 < 80 ? 80 : rows / 20;
    return (n + 3) / 4 * 4;
}

// Rows written per table, in the order the tables were written.
struct DemoSummary {
    std::vector<std::pair<std::string, int64_t>> row_counts;
};

// Writes a new DuckDB file at `path` holding `rows` order rows in enriched_clients, followed by
// equipment_rows(rows) order rows of equipment sales (the other tables scale with them). The same
// rows and seed always give the same content; the equipment rows come from random streams of their
// own, so the rows before them are the same as in a database without them.
// Throws ostrel::Error when `path` already exists (nothing is touched then), when rows is out of
// range, or when DuckDB fails; on failure no file is left at `path`.
DemoSummary write_demo_database(const std::string& path, int64_t rows, uint64_t seed);

}  // namespace ostrel::demo
