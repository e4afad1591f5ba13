// The demo database the benchmarks read.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "demo_db.hpp"

namespace ostrel::bench {

// The database that OSTREL_BENCH_DB names; without it one of OSTREL_BENCH_ROWS order rows
// (`default_rows` unless set), generated once into a fresh temporary folder that is removed
// when the program ends.
inline const std::string& bench_database(std::int64_t default_rows = 200000) {
    static std::filesystem::path made;
    static const std::string path = [default_rows] {
        if (const char* given = std::getenv("OSTREL_BENCH_DB"); given && *given) return std::string(given);
        const char* rows = std::getenv("OSTREL_BENCH_ROWS");
        made = std::filesystem::temp_directory_path() / ("ostrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] { std::filesystem::remove_all(made); });
        const std::string p = (made / "demo.duckdb").string();
        ostrel::demo::write_demo_database(p, rows ? std::atoll(rows) : default_rows, 1);
        return p;
    }();
    return path;
}

}  // namespace ostrel::bench
