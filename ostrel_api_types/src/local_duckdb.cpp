/*
 * Checks at construction that the database path exists, then opens and probes a connection on each
 * connect call.
 */
#include "ostrel/local_duckdb.hpp"

#include <sys/stat.h>

#include "ostrel/error.hpp"

namespace ostrel {

LocalDuckDB::LocalDuckDB(std::string path) : path_(std::move(path)) {
    struct stat st {};
    // stat would stop at an embedded NUL and test a shorter path.
    if (path_.find('\0') != std::string::npos || ::stat(path_.c_str(), &st) != 0) {
        throw Error("DB not found at " + display_path(path_));
    }
}

std::string LocalDuckDB::name() const { return "LocalDuckDB"; }

DuckConnection LocalDuckDB::connect(EngineShare share) const {
    DuckConnection conn = DuckConnection::open(path_, share);
    conn.single_row("SELECT 1").i64(0);
    return conn;
}

}  // namespace ostrel
