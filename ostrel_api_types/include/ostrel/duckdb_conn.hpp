// A read-only DuckDB connection owned by one running operation, with statements, parameter
// binding and typed column readers. Every handle closes itself on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// A value bound to a positional `?` parameter.
using SqlParam = std::variant<int32_t, int64_t, double, std::string>;

// Rows of an executed statement, walked in order; columns read by zero-based position.
class DuckResult {
public:
    DuckResult(DuckResult&&) noexcept;
    DuckResult& operator=(DuckResult&&) noexcept;
    ~DuckResult();

    // Moves to the next row; false after the last one.
    bool next();

    std::size_t column_count() const;
    std::string column_name(std::size_t col) const;

    std::string text(std::size_t col) const;
    // As text(), without a copy for text columns: valid until the next call of next() or of
    // text_view() for the same column.
    std::string_view text_view(std::size_t col) const;
    std::optional<std::string> opt_text(std::size_t col) const;
    int32_t i32(std::size_t col) const;
    std::optional<int32_t> opt_i32(std::size_t col) const;
    int64_t i64(std::size_t col) const;
    std::optional<int64_t> opt_i64(std::size_t col) const;
    double f64(std::size_t col) const;
    std::optional<double> opt_f64(std::size_t col) const;

    struct Impl;

private:
    friend class DuckConnection;
    explicit DuckResult(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The worker threads an engine instance asks for.
enum class EngineShare {
    full,    // the engine's default, a thread per core
    single,  // one thread while other threads of the process hold connections: for a short scan
             // with a small answer (an option list, the row counts), which would only take cores
             // from the report it runs beside
};

class DuckConnection {
public:
    // Opens the file read-only (no external access, no extension loading) and connects.
    // Failures: "opening {path}" wrapping the engine's message.
    static DuckConnection open(const std::string& path, EngineShare share = EngineShare::full);

    DuckConnection(DuckConnection&&) noexcept;
    DuckConnection& operator=(DuckConnection&&) noexcept;
    ~DuckConnection();

    // Prepares one statement, binds `params` in order, executes it. Engine errors pass unchanged.
    DuckResult query(std::string_view sql, const std::vector<SqlParam>& params = {}) const;
    // As query(), positioned on the first row; no row fails with "Query returned no rows".
    DuckResult single_row(std::string_view sql, const std::vector<SqlParam>& params = {}) const;

    struct Impl;

private:
    explicit DuckConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The path as shown in messages: bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(std::string_view path);

}  // namespace ostrel
