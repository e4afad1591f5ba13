// Test helpers: temporary folders, small fixture databases written from SQL scripts, and a child
// process watched for waiting on a named pipe.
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

// Runs `fn` in a forked child and hands back the text it returns ("exception: …" when it throws).
// While it runs, a writer tries `fifo` without blocking: that succeeds only once someone has the
// pipe open for reading, that is once the child waits on it; the child is then ended and
// "<waited on the pipe>" handed back, whatever the speed of the machine.
std::string in_child_unless_it_opens(const std::string& fifo, const std::function<std::string()>& fn);

}  // namespace ostrel::testing
