#include "ostrel/duckdb_conn.hpp"

#include <duckdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "engine_threads.hpp"
#include "ostrel/error.hpp"
#include "ostrel/files.hpp"
#include "ostrel/sql.hpp"
#include "ostrel/utf8.hpp"

namespace ostrel {

namespace {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// Options applied to every database we open: the file is outside input, so it may read
// nothing else and load nothing. lock_configuration must come last.
constexpr std::pair<const char*, const char*> kOpenOptions[] = {
    {"access_mode", "READ_ONLY"},
    {"enable_external_access", "false"},
    {"autoinstall_known_extensions", "false"},
    {"autoload_known_extensions", "false"},
    {"allow_community_extensions", "false"},
    {"lock_configuration", "true"},
};

std::string type_name(duckdb_type t) {
    switch (t) {
        case DUCKDB_TYPE_BOOLEAN: return "Boolean";
        case DUCKDB_TYPE_TINYINT: return "TinyInt";
        case DUCKDB_TYPE_SMALLINT: return "SmallInt";
        case DUCKDB_TYPE_INTEGER: return "Int";
        case DUCKDB_TYPE_BIGINT: return "BigInt";
        case DUCKDB_TYPE_UTINYINT: return "UTinyInt";
        case DUCKDB_TYPE_USMALLINT: return "USmallInt";
        case DUCKDB_TYPE_UINTEGER: return "UInt";
        case DUCKDB_TYPE_UBIGINT: return "UBigInt";
        case DUCKDB_TYPE_HUGEINT: return "HugeInt";
        case DUCKDB_TYPE_UHUGEINT: return "UHugeInt";
        case DUCKDB_TYPE_FLOAT: return "Float";
        case DUCKDB_TYPE_DOUBLE: return "Double";
        case DUCKDB_TYPE_DECIMAL: return "Decimal";
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_TIMESTAMP_TZ: return "Timestamp";
        case DUCKDB_TYPE_DATE: return "Date32";
        case DUCKDB_TYPE_TIME:
        case DUCKDB_TYPE_TIME_NS: return "Time64";
        case DUCKDB_TYPE_TIME_TZ: return "TimeTz";
        case DUCKDB_TYPE_INTERVAL: return "Interval";
        case DUCKDB_TYPE_VARCHAR: return "Text";
        case DUCKDB_TYPE_BLOB: return "Blob";
        case DUCKDB_TYPE_ENUM: return "Enum";
        case DUCKDB_TYPE_LIST: return "List";
        case DUCKDB_TYPE_STRUCT: return "Struct";
        case DUCKDB_TYPE_MAP: return "Map";
        case DUCKDB_TYPE_ARRAY: return "Array";
        case DUCKDB_TYPE_UNION: return "Union";
        case DUCKDB_TYPE_UUID: return "Uuid";
        case DUCKDB_TYPE_BIT: return "Bit";
        default: return "Any";
    }
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yy + (m <= 2 ? 1 : 0);
}

void append_padded(std::string& out, int64_t v, int width) {
    if (v < 0) {
        out += '-';
        v = -v;
    }
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
    out.append(buf, end);
}

std::string format_date(int64_t days) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string out;
    append_padded(out, y, 4);
    out += '-';
    append_padded(out, m, 2);
    out += '-';
    append_padded(out, d, 2);
    return out;
}

// Time of day from nanoseconds since midnight, with a 3, 6 or 9 digit fraction when not zero.
std::string format_time(int64_t nanos) {
    const int64_t secs = nanos / 1000000000;
    int64_t frac = nanos % 1000000000;
    std::string out;
    append_padded(out, secs / 3600, 2);
    out += ':';
    append_padded(out, (secs / 60) % 60, 2);
    out += ':';
    append_padded(out, secs % 60, 2);
    if (frac != 0) {
        int digits = 9;
        if (frac % 1000000 == 0) {
            frac /= 1000000;
            digits = 3;
        } else if (frac % 1000 == 0) {
            frac /= 1000;
            digits = 6;
        }
        out += '.';
        append_padded(out, frac, digits);
    }
    return out;
}

std::string format_timestamp(int64_t value, int64_t units_per_second) {
    // The engine keeps infinite times as the extremes of the range, in every unit.
    if (value == std::numeric_limits<int64_t>::max()) return "infinity";
    if (value == -std::numeric_limits<int64_t>::max()) return "-infinity";
    const int64_t per_day = units_per_second * 86400;
    int64_t days = value / per_day;
    int64_t rest = value % per_day;
    if (rest < 0) {
        rest += per_day;
        --days;
    }
    const int64_t nanos = rest * (1000000000 / units_per_second);
    return format_date(days) + " " + format_time(nanos);
}

i128 pow10_i128(uint8_t n) {
    i128 p = 1;
    for (uint8_t i = 0; i < n; ++i) p *= 10;
    return p;
}

// 10^0 to 10^22: every one exact as a double.
constexpr auto kExactPow10 = [] {
    std::array<double, 23> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

// The double nearest to unscaled / 10^scale. Where both are exact doubles one division rounds
// once; otherwise the decimal's exact text is read, which from_chars rounds correctly (a rounded
// unscaled value divided, or a whole and a fraction added, would round twice).
double decimal_to_double(i128 unscaled, uint8_t scale) {
    constexpr i128 exact = i128{1} << 53;
    if (scale < kExactPow10.size() && unscaled >= -exact && unscaled <= exact) {
        return static_cast<double>(unscaled) / kExactPow10[scale];
    }
    // Up to 39 digits: the part above 10^19 fits 64 bits, as |unscaled| < 2^127.
    constexpr uint64_t low_unit = 10000000000000000000ULL;
    const u128 magnitude = unscaled < 0 ? -static_cast<u128>(unscaled) : static_cast<u128>(unscaled);
    const auto high = static_cast<uint64_t>(magnitude / low_unit), low = static_cast<uint64_t>(magnitude % low_unit);
    char buf[64];
    char* p = buf;
    if (unscaled < 0) *p++ = '-';
    if (high != 0) {
        p = std::to_chars(p, std::end(buf), high).ptr;
        char digits[20];
        char* end = std::to_chars(digits, std::end(digits), low).ptr;
        p = std::fill_n(p, 19 - (end - digits), '0');
        p = std::copy(digits, end, p);
    } else {
        p = std::to_chars(p, std::end(buf), low).ptr;
    }
    *p++ = 'e';
    *p++ = '-';
    p = std::to_chars(p, std::end(buf), scale).ptr;
    double v = 0;
    std::from_chars(buf, p, v);
    return v;
}

struct Column {
    duckdb_type type = DUCKDB_TYPE_INVALID;
    duckdb_type decimal_internal = DUCKDB_TYPE_INVALID;
    uint8_t decimal_scale = 0;
    std::string name;
    std::string view_text;  // what text_view() shows for a column that is not text
    // The current chunk's vector of this column, taken once per chunk: reading a value then
    // costs no call into the engine.
    const void* data = nullptr;
    const uint64_t* validity = nullptr;  // null: every row is valid
};

// Options that an open through ATTACH (below) sets by statement once the database is attached:
// an in-memory host cannot be read-only, and the engine's access rules would refuse the name it
// makes for the log while it attaches.
bool set_after_attach(std::string_view key) {
    return key == "access_mode" || key == "enable_external_access" || key == "lock_configuration";
}

// The engine's name for the log of a path holding "?": ".wal" put before the first "?".
std::string engine_log_name(const std::string& target) { return std::string(target).insert(target.find('?'), ".wal"); }

// Fails when `file` exists and is no regular file.
void require_regular_or_absent(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw Error(not_regular_file(st.st_mode)).with_context(display_path(file));
    }
}

// The name the engine is given for `path`, once the files it opens beside it are checked: only
// regular files may be there (the log, and the log of an interrupted checkpoint).
// The engine resolves links itself and then looks for the log beside the target, but it checks
// its access rules against the name it was given, so a link at the end would be refused: it gets
// the resolved name (for a missing file, the absolute one: the engine says it is missing). That
// name starts with "/", so no "~", "file://" or "md:" at its start is read as anything but a name.
std::string engine_path(const std::string& path) {
    std::string target = path;
    std::error_code ec;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    } else if (const auto absolute = std::filesystem::absolute(path, ec); !ec) {
        target = absolute.string();
    }
    if (target.find('?') == std::string::npos) {
        require_regular_or_absent(target + ".wal");
        require_regular_or_absent(target + ".wal.checkpoint");
        return target;
    }
    // In a path holding "?" the engine takes the log's name from the text before the first "?"
    // (it reads the rest as the options of a remote file): the log beside the file is never read,
    // and whatever has the engine's name would be read as the log. Only a database without a log
    // opens, then, and only while nothing has that name.
    const std::string log = target + ".wal";
    require_regular_or_absent(log);
    struct stat st {};
    if (::stat(log.c_str(), &st) == 0 && st.st_size > 0) {
        throw Error("the engine cannot read the log of a path holding \"?\"").with_context(display_path(log));
    }
    const std::string engine_log = engine_log_name(target);
    if (::stat(engine_log.c_str(), &st) == 0) {
        throw Error("the engine would read this file as the log of a path holding \"?\"")
            .with_context(display_path(engine_log));
    }
    return target;
}

}  // namespace

std::string display_path(std::string_view path) { return utf8_lossy(path); }

// ---- results ----

struct DuckResult::Impl {
    duckdb_result result{};
    duckdb_data_chunk chunk = nullptr;
    idx_t chunk_rows = 0;
    idx_t row = 0;
    bool started = false;
    std::vector<Column> columns;

    ~Impl() {
        if (chunk) duckdb_destroy_data_chunk(&chunk);
        duckdb_destroy_result(&result);
    }

    void take_vectors() {
        for (std::size_t col = 0; col < columns.size(); ++col) {
            duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, col);
            columns[col].data = duckdb_vector_get_data(vec);
            columns[col].validity = duckdb_vector_get_validity(vec);
        }
    }

    bool valid(std::size_t col) const {
        const uint64_t* validity = columns[col].validity;
        return validity == nullptr || ((validity[row / 64] >> (row % 64)) & 1) != 0;
    }

    template <class T>
    T raw(std::size_t col) const {
        return static_cast<const T*>(columns[col].data)[row];
    }

    [[noreturn]] void fail(std::size_t col, bool is_null) const {
        throw Error("Invalid column type " + (is_null ? std::string("Null") : type_name(columns[col].type)) +
                    " at index: " + std::to_string(col) + ", name: " + columns[col].name);
    }

    void check_column(std::size_t col) const {
        if (!chunk || col >= columns.size()) {
            throw Error("Invalid column index: " + std::to_string(col));
        }
    }

    // Integer value of an integer or decimal column (decimals rounded half away from zero).
    std::optional<i128> integer(std::size_t col) const {
        switch (columns[col].type) {
            case DUCKDB_TYPE_TINYINT: return raw<int8_t>(col);
            case DUCKDB_TYPE_SMALLINT: return raw<int16_t>(col);
            case DUCKDB_TYPE_INTEGER: return raw<int32_t>(col);
            case DUCKDB_TYPE_BIGINT: return raw<int64_t>(col);
            case DUCKDB_TYPE_UTINYINT: return raw<uint8_t>(col);
            case DUCKDB_TYPE_USMALLINT: return raw<uint16_t>(col);
            case DUCKDB_TYPE_UINTEGER: return raw<uint32_t>(col);
            case DUCKDB_TYPE_UBIGINT: return raw<uint64_t>(col);
            case DUCKDB_TYPE_HUGEINT: {
                auto h = raw<duckdb_hugeint>(col);
                return (static_cast<i128>(h.upper) << 64) | static_cast<i128>(h.lower);
            }
            case DUCKDB_TYPE_UHUGEINT: {
                // Above the signed range it fits no width we read anyway.
                const u128 v = uhugeint(col);
                return v > static_cast<u128>(std::numeric_limits<i128>::max()) ? std::numeric_limits<i128>::max()
                                                                               : static_cast<i128>(v);
            }
            case DUCKDB_TYPE_DECIMAL: {
                i128 v = decimal_unscaled(col);
                i128 p = pow10_i128(columns[col].decimal_scale);
                i128 q = v / p, r = v % p;
                // |r| >= p - |r| is 2|r| >= p without doubling past 128 bits at scale 38.
                if (const i128 a = r < 0 ? -r : r; a >= p - a) q += v < 0 ? -1 : 1;
                return q;
            }
            default: return std::nullopt;
        }
    }

    u128 uhugeint(std::size_t col) const {
        auto h = raw<duckdb_uhugeint>(col);
        return (static_cast<u128>(h.upper) << 64) | static_cast<u128>(h.lower);
    }

    i128 decimal_unscaled(std::size_t col) const {
        switch (columns[col].decimal_internal) {
            case DUCKDB_TYPE_SMALLINT: return raw<int16_t>(col);
            case DUCKDB_TYPE_INTEGER: return raw<int32_t>(col);
            case DUCKDB_TYPE_BIGINT: return raw<int64_t>(col);
            default: {
                auto h = raw<duckdb_hugeint>(col);
                return (static_cast<i128>(h.upper) << 64) | static_cast<i128>(h.lower);
            }
        }
    }

    // A text of up to 12 bytes is stored inside the entry, a longer one behind its pointer.
    std::string_view string_at(std::size_t col) const {
        const duckdb_string_t& s = static_cast<const duckdb_string_t*>(columns[col].data)[row];
        const uint32_t length = s.value.inlined.length;
        return {length <= 12 ? s.value.inlined.inlined : s.value.pointer.ptr, length};
    }

    std::optional<std::string> text(std::size_t col) const {
        switch (columns[col].type) {
            case DUCKDB_TYPE_VARCHAR: return std::string(string_at(col));
            case DUCKDB_TYPE_DATE: {
                int32_t days = raw<duckdb_date>(col).days;
                if (days == std::numeric_limits<int32_t>::max()) return std::string("infinity");
                if (days == -std::numeric_limits<int32_t>::max()) return std::string("-infinity");
                return format_date(days);
            }
            case DUCKDB_TYPE_TIMESTAMP:
            case DUCKDB_TYPE_TIMESTAMP_TZ: return format_timestamp(raw<int64_t>(col), 1000000);
            case DUCKDB_TYPE_TIMESTAMP_S: return format_timestamp(raw<int64_t>(col), 1);
            case DUCKDB_TYPE_TIMESTAMP_MS: return format_timestamp(raw<int64_t>(col), 1000);
            case DUCKDB_TYPE_TIMESTAMP_NS: return format_timestamp(raw<int64_t>(col), 1000000000);
            case DUCKDB_TYPE_TIME: return format_time(raw<int64_t>(col) * 1000);
            case DUCKDB_TYPE_TIME_NS: return format_time(raw<duckdb_time_ns>(col).nanos);
            default: return std::nullopt;
        }
    }

    std::optional<double> number(std::size_t col) const {
        switch (columns[col].type) {
            case DUCKDB_TYPE_FLOAT: return static_cast<double>(raw<float>(col));
            case DUCKDB_TYPE_DOUBLE: return raw<double>(col);
            case DUCKDB_TYPE_DECIMAL: return decimal_to_double(decimal_unscaled(col), columns[col].decimal_scale);
            case DUCKDB_TYPE_UHUGEINT: return static_cast<double>(uhugeint(col));
            case DUCKDB_TYPE_VARCHAR: {
                // A number written in digits; from_chars also takes "nan", "inf" and "infinity".
                std::string_view s = string_at(col);
                double v = 0;
                auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
                if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) {
                    return std::nullopt;
                }
                return v;
            }
            default: {
                auto i = integer(col);
                if (!i) return std::nullopt;
                return static_cast<double>(*i);
            }
        }
    }

    template <class T>
    std::optional<T> read_int(std::size_t col) const {
        auto v = integer(col);
        if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) fail(col, false);
        return static_cast<T>(*v);
    }
};

DuckResult::DuckResult(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DuckResult::DuckResult(DuckResult&&) noexcept = default;
DuckResult& DuckResult::operator=(DuckResult&&) noexcept = default;
DuckResult::~DuckResult() = default;

bool DuckResult::next() {
    Impl& r = *impl_;
    if (r.started && r.chunk && r.row + 1 < r.chunk_rows) {
        ++r.row;
        return true;
    }
    r.started = true;
    for (;;) {
        if (r.chunk) duckdb_destroy_data_chunk(&r.chunk);
        r.chunk = duckdb_fetch_chunk(r.result);
        if (!r.chunk) return false;
        r.chunk_rows = duckdb_data_chunk_get_size(r.chunk);
        r.row = 0;
        if (r.chunk_rows > 0) {
            r.take_vectors();
            return true;
        }
    }
}

std::size_t DuckResult::column_count() const { return impl_->columns.size(); }
std::string DuckResult::column_name(std::size_t col) const { return impl_->columns.at(col).name; }

#define OSTREL_READ(NAME, TYPE, EXPR)                                    \
    std::optional<TYPE> DuckResult::opt_##NAME(std::size_t col) const {  \
        impl_->check_column(col);                                        \
        if (!impl_->valid(col)) return std::nullopt;                     \
        auto v = EXPR;                                                   \
        if (!v) impl_->fail(col, false);                                 \
        return v;                                                        \
    }                                                                    \
    TYPE DuckResult::NAME(std::size_t col) const {                       \
        impl_->check_column(col);                                        \
        if (!impl_->valid(col)) impl_->fail(col, true);                  \
        return *opt_##NAME(col);                                         \
    }

std::string_view DuckResult::text_view(std::size_t col) const {
    impl_->check_column(col);
    if (!impl_->valid(col)) impl_->fail(col, true);
    Column& column = impl_->columns[col];
    if (column.type == DUCKDB_TYPE_VARCHAR) return impl_->string_at(col);
    auto v = impl_->text(col);
    if (!v) impl_->fail(col, false);
    column.view_text = std::move(*v);
    return column.view_text;
}

OSTREL_READ(text, std::string, impl_->text(col))
OSTREL_READ(i32, int32_t, impl_->read_int<int32_t>(col))
OSTREL_READ(i64, int64_t, impl_->read_int<int64_t>(col))
OSTREL_READ(f64, double, impl_->number(col))
#undef OSTREL_READ

// ---- connections ----

struct DuckConnection::Impl {
    ThreadShare share;  // released after the engine below is closed
    duckdb_database db = nullptr;
    duckdb_connection conn = nullptr;
    ~Impl() {
        if (conn) duckdb_disconnect(&conn);
        if (db) duckdb_close(&db);
    }
};

DuckConnection::DuckConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DuckConnection::DuckConnection(DuckConnection&&) noexcept = default;
DuckConnection& DuckConnection::operator=(DuckConnection&&) noexcept = default;
DuckConnection::~DuckConnection() = default;

DuckConnection DuckConnection::open(const std::string& path, EngineShare engine_share) {
    const std::string context = "opening " + display_path(path);
    if (path.find('\0') != std::string::npos) {
        throw Error("path contains a NUL byte").with_context(context);
    }
    // The engine opens the path as it is: on a named pipe it would wait for a writer for ever, and a
    // device may never end. Only a regular file goes on (a directory too: the engine refuses it).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw Error(not_regular_file(st.st_mode)).with_context(context);
    }
    const std::string target = with_context(context, [&] { return engine_path(path); });
    // The engine finds no log under a name holding "?", and its access rules would refuse the name it
    // makes for it: such a database is attached to an in-memory host before those rules apply.
    const bool attach = target.find('?') != std::string::npos;

    struct Config {
        duckdb_config c = nullptr;
        ~Config() {
            if (c) duckdb_destroy_config(&c);
        }
    } config;
    if (duckdb_create_config(&config.c) == DuckDBError) throw Error("could not create a database configuration");
    ThreadShare share = ThreadShare::take(engine_share == EngineShare::single);
    if (share.one_thread() && duckdb_set_config(config.c, "threads", "1") == DuckDBError) {
        throw Error("could not set database option threads=1");
    }
    for (auto [key, value] : kOpenOptions) {
        if (attach && set_after_attach(key)) continue;
        if (duckdb_set_config(config.c, key, value) == DuckDBError) {
            throw Error(std::string("could not set database option ") + key + "=" + value);
        }
    }
    // Spilled data goes where it would for the file itself, not into the working folder.
    // (The engine takes no name here that is not UTF-8: the path is then refused, as an open would be.)
    if (attach && duckdb_set_config(config.c, "temp_directory", (target + ".tmp").c_str()) == DuckDBError) {
        throw Error("could not set database option temp_directory").with_context(context);
    }
    auto impl = std::make_unique<Impl>();
    impl->share = std::move(share);
    char* err = nullptr;
    if (duckdb_open_ext(attach ? nullptr : target.c_str(), &impl->db, config.c, &err) == DuckDBError) {
        std::string msg = err ? err : "could not open the database";
        if (err) duckdb_free(err);
        impl->db = nullptr;
        throw Error(msg).with_context(context);
    }
    if (duckdb_connect(impl->db, &impl->conn) == DuckDBError) {
        impl->conn = nullptr;
        throw Error("could not connect to the database").with_context(context);
    }
    if (attach) {
        // Once the file is attached the host is detached, so nothing is left to write into. External
        // access ends only then, so the engine allows no path beyond those it allows any database
        // (the file, its logs, its spill folder): a path allowed for the attach could be written to,
        // and the file itself attached again for writing.
        const std::string statements[] = {
            "ATTACH " + sql_quote(target) + " AS db (READ_ONLY)",
            "USE db",
            "DETACH memory",
            "SET enable_external_access = false",
            "SET lock_configuration = true",
        };
        for (const std::string& sql : statements) {
            duckdb_result result;
            const bool failed = duckdb_query(impl->conn, sql.c_str(), &result) == DuckDBError;
            const char* e = failed ? duckdb_result_error(&result) : nullptr;
            std::string msg = e ? e : "could not attach the database";
            duckdb_destroy_result(&result);
            if (failed) throw Error(msg).with_context(context);
        }
    }
    return DuckConnection(std::move(impl));
}

DuckResult DuckConnection::query(std::string_view sql, const std::vector<SqlParam>& params) const {
    struct Prepared {
        duckdb_prepared_statement s = nullptr;
        ~Prepared() { duckdb_destroy_prepare(&s); }
    } stmt;
    const std::string text(sql);
    if (duckdb_prepare(impl_->conn, text.c_str(), &stmt.s) == DuckDBError) {
        const char* e = stmt.s ? duckdb_prepare_error(stmt.s) : nullptr;
        throw Error(e ? e : "could not prepare the statement");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const idx_t idx = i + 1;
        duckdb_state st = std::visit(
            [&](const auto& v) -> duckdb_state {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int32_t>) return duckdb_bind_int32(stmt.s, idx, v);
                else if constexpr (std::is_same_v<T, int64_t>) return duckdb_bind_int64(stmt.s, idx, v);
                else if constexpr (std::is_same_v<T, double>) return duckdb_bind_double(stmt.s, idx, v);
                else return duckdb_bind_varchar_length(stmt.s, idx, v.data(), v.size());
            },
            params[i]);
        if (st == DuckDBError) {
            const char* e = duckdb_prepare_error(stmt.s);
            throw Error(e ? e : "could not bind parameter " + std::to_string(idx));
        }
    }
    auto impl = std::make_unique<DuckResult::Impl>();
    if (duckdb_execute_prepared(stmt.s, &impl->result) == DuckDBError) {
        const char* e = duckdb_result_error(&impl->result);
        throw Error(e ? e : "could not execute the statement");
    }
    const idx_t ncols = duckdb_column_count(&impl->result);
    impl->columns.resize(ncols);
    for (idx_t c = 0; c < ncols; ++c) {
        Column& col = impl->columns[c];
        col.type = duckdb_column_type(&impl->result, c);
        const char* name = duckdb_column_name(&impl->result, c);
        col.name = name ? name : "";
        if (col.type == DUCKDB_TYPE_DECIMAL) {
            duckdb_logical_type lt = duckdb_column_logical_type(&impl->result, c);
            col.decimal_scale = duckdb_decimal_scale(lt);
            col.decimal_internal = duckdb_decimal_internal_type(lt);
            duckdb_destroy_logical_type(&lt);
        }
    }
    return DuckResult(std::move(impl));
}

DuckResult DuckConnection::single_row(std::string_view sql, const std::vector<SqlParam>& params) const {
    DuckResult r = query(sql, params);
    if (!r.next()) throw Error("Query returned no rows");
    return r;
}

}  // namespace ostrel
