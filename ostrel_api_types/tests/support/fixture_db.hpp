// Test helpers: temporary folders and small fixture databases written from SQL scripts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::testing {

// A fresh folder under the system temp dir, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Creates (or extends) a DuckDB file at `path` by running `sql` (several statements allowed),
// then closes it so the engine can open it read-only. Fails the test on any error.
void write_db(const std::string& path, std::string_view sql);

// The SQL of every table the engine reads, empty, with the column types the engine expects.
// Tests append INSERTs after it.
std::string_view schema_sql();

// The one-line text of the ostrel::Error that `fn` throws, or "<no error>".
std::string error_text(const std::function<void()>& fn);

}  // namespace ostrel::testing
