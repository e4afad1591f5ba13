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

// Rows written per table, in the order the tables were written.
struct DemoSummary {
    std::vector<std::pair<std::string, int64_t>> row_counts;
};

// Writes a new DuckDB file at `path` holding `rows` order rows in enriched_clients (the other
// tables scale with it). The same rows and seed always give the same content.
// Throws ostrel::Error when `path` already exists (nothing is touched then), when rows is out of
// range, or when DuckDB fails; on failure no file is left at `path`.
DemoSummary write_demo_database(const std::string& path, int64_t rows, uint64_t seed);

}  // namespace ostrel::demo
