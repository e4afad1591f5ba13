/*
 * Builds the SQL text that filters and reads enriched_clients, and checks or computes the years,
 * dates and day counts that go with it. Text values become literals in sql_quote, sql_in joins
 * them into one condition, and fill_sql puts finished conditions into a template. fill_sql inserts
 * its arguments verbatim, so quoting has to happen before it is called. Input that fails a check
 * is thrown as Error. Nothing is kept between calls, and only resolve_today and mega_leaked_year
 * run a query.
 */
#include "ostrel/sql.hpp"

#include <algorithm>
#include <charconv>

#include "ostrel/error.hpp"

namespace ostrel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month and day may run over).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Counts the year from March, so January and February belong to the year before and a leap day
    // comes last, where it shifts no later month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are moved down first to get the floor.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The 153/5 term gives the days before a month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: y is 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, using the same March-based year; the two must keep the same offset
// and era length.
void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096
    // becomes 145999, which gives year 399 and not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Zeros go between the sign and the digits, so pad(-5, 4) is "-0005"; longer numbers are not cut.
std::string pad(int64_t v, std::size_t width) {
    std::string digits = decimal(v < 0 ? -v : v);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

bool is_char_boundary(std::string_view s, std::size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

// Tests the shape only, ASCII digits with dashes at positions 4 and 7; "2025-13-40" passes.
bool is_date_text(std::string_view s) {
    if (s.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
    }
    return true;
}

std::string decimal(int64_t v) {
    // The longest int64_t takes 20 characters, so to_chars cannot run out of room and its error
    // code can be ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

// Replaces each {NAME} found in args in a single pass. Inserted text is not scanned again, so a
// filter value that happens to contain "{DIRS}" stays as it is.
std::string fill_sql(std::string_view tpl, std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
    std::string out;
    out.reserve(tpl.size() + 64);
    std::size_t i = 0;
    while (i < tpl.size()) {
        if (tpl[i] == '{') {
            const std::size_t close = tpl.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = tpl.substr(i + 1, close - i - 1);
                const auto* hit = std::find_if(args.begin(), args.end(), [&](const auto& a) { return a.first == name; });
                if (hit != args.end()) {
                    out.append(hit->second);
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown name or unclosed brace is ordinary text. Only one character is copied before
        // the scan resumes, so in "{a{YEAR}" the inner placeholder is still filled.
        out += tpl[i++];
    }
    return out;
}

// Doubles single quotes, so O'Neil becomes 'O''Neil'; backslashes are copied unchanged and a NUL
// byte throws.
std::string sql_quote(std::string_view value) {
    if (value.find('\0') != std::string_view::npos) {
        throw Error("invalid filter value: text contains a NUL byte");
    }
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// An empty list means no filter and gives TRUE, which keeps the surrounding AND chain valid. The
// column name is put between double quotes without escaping, so it must not contain one.
std::string sql_in(std::string_view column, const std::vector<std::string>& values) {
    if (values.empty()) return "TRUE";
    std::string literals;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) literals += ", ";
        literals += sql_quote(values[i]);
    }
    std::string out = "\"";
    out.append(column);
    out += "\" IN (";
    out += literals;
    out += ')';
    return out;
}

// Unlike in sql_in, expr is inserted unquoted, so it can be any SQL expression and the caller
// quotes a column name itself.
std::string sql_in_i32(std::string_view expr, const std::vector<int32_t>& values) {
    if (values.empty()) return "TRUE";
    std::string out(expr);
    out += " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += decimal(values[i]);
    }
    out += ')';
    return out;
}

// Goes through day numbers, so month and year ends need no special case: "2025-03-01" with delta
// -1 gives "2025-02-28". A day beyond its month's end rolls over, so "2025-02-30" with delta 0
// gives "2025-03-02".
std::string shift_days(std::string_view date, int64_t delta) {
    const std::string bad = "bad date " + std::string(date);
    auto part = [&](std::size_t from, std::size_t to) -> int64_t {
        // Checked before substr, so short text or a cut multi-byte character ends in the "bad
        // date" error.
        if (to > date.size() || !is_char_boundary(date, from) || !is_char_boundary(date, to)) throw Error(bad);
        // One optional sign, then digits only (from_chars alone would take a second sign).
        const std::string_view s = date.substr(from, to - from);
        const std::size_t skip = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        const std::string_view digits = s.substr(skip);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            throw Error("invalid digit found in string").with_context(bad);
        }
        int64_t v = 0;
        // At most four digits reach this call, so it cannot overflow and its result needs no
        // check.
        std::from_chars(digits.data(), digits.data() + digits.size(), v);
        return skip && s[0] == '-' ? -v : v;
    };
    const int64_t y = part(0, 4);
    const int64_t m = part(5, 7);
    const int64_t d = part(8, 10);
    if (m < 1 || m > 12 || d < 1 || d > 31) throw Error(bad);
    int64_t ry, rm, rd;
    civil_from_days(days_from_civil(y, m, d) + delta, ry, rm, rd);
    return pad(ry, 4) + "-" + pad(rm, 2) + "-" + pad(rd, 2);
}

std::string resolve_today(const DuckConnection& conn, const std::optional<std::string>& today) {
    if (today) {
        if (!is_date_text(*today)) throw Error("invalid today: " + *today);
        return *today;
    }
    // With no date given, the database's own current date is used, cast so that it can be read as
    // text.
    return conn.single_row("SELECT CURRENT_DATE::VARCHAR").text(0);
}

// The manager subquery uses the fixed lists, not the caller's, so it still narrows the result when
// orgs and dirs are empty.
std::string sk_base_where(int32_t year, const std::vector<std::string>& orgs, const std::vector<std::string>& dirs) {
    const std::string y = decimal(year);
    return fill_sql(
        "\"год\" = {YEAR} AND {ORGS} AND {DIRS} AND \"Менеджер\" IN (SELECT DISTINCT \"Менеджер\" FROM "
        "enriched_clients WHERE \"год\" = {YEAR} AND {FIXED_ORGS} AND {FIXED_DIRS})",
        {{"YEAR", y},
         {"ORGS", sql_in("Организация", orgs)},
         {"DIRS", sql_in("Направление деятельности", dirs)},
         {"FIXED_ORGS", sql_in("Организация", FIXED_ORGS)},
         {"FIXED_DIRS", sql_in("Направление деятельности", FIXED_DIRS)}});
}

// Ends after the CTE m, so the caller appends its own SELECT. The full join keeps orders without
// payments (paid_agg is NULL) and payments without orders (the order columns are NULL). Order rows
// sharing a key each carry the whole paid_agg, so summing it over m counts it repeatedly.
std::string adv_df_plot_cte(const std::vector<std::string>& orgs, const std::vector<std::string>& dirs) {
    return fill_sql(
        "WITH f AS (SELECT * FROM enriched_clients WHERE {ORGS} AND {DIRS}), "
        "pay AS (SELECT \"ПО + пп\" AS k, COALESCE(SUM(\"Сумма оплаты\"), 0) AS paid FROM f WHERE \"ПО + пп\" IS NOT "
        "NULL GROUP BY 1), "
        "ord AS (SELECT * FROM f WHERE \"Стоимость GROSS (факт)\" IS NOT NULL), "
        "m AS (SELECT o.*, p.paid AS paid_agg FROM ord o FULL OUTER JOIN pay p ON p.k = o.\"ПО + пп\")",
        {{"ORGS", sql_in("Организация", orgs)}, {"DIRS", sql_in("Направление деятельности", dirs)}});
}

// The condition is inserted as SQL before further ANDs, so a top-level OR in it needs its own
// parentheses.
int32_t mega_leaked_year(const DuckConnection& conn, std::string_view condition) {
    const std::string sql = fill_sql(
        "SELECT MAX(EXTRACT(YEAR FROM \"по\")::INT) FROM enriched_clients WHERE {COND} AND \"Стоимость GROSS "
        "(факт)\" IS NOT NULL AND \"по\" IS NOT NULL",
        {{"COND", condition}});
    // MAX over no rows still returns one row holding NULL, so single_row succeeds and 2024 is
    // used.
    return conn.single_row(sql).opt_i32(0).value_or(2024);
}

std::string mega_clients_where(int32_t year, const std::vector<std::string>& orgs,
                               const std::vector<std::string>& dirs, const std::vector<std::string>& managers,
                               const std::vector<std::string>& brands, const std::vector<std::string>& media_types) {
    // The views in the list point at temporaries that live until this full expression ends, by
    // which time fill_sql has copied them.
    return fill_sql("\"год\" = {YEAR} AND {ORGS} AND {DIRS} AND {MANAGERS} AND {BRANDS} AND {MEDIA}",
                    {{"YEAR", decimal(year)},
                     {"ORGS", sql_in("Организация", orgs)},
                     {"DIRS", sql_in("Направление деятельности", dirs)},
                     {"MANAGERS", sql_in("Менеджер", managers)},
                     {"BRANDS", sql_in("Бренд", brands)},
                     {"MEDIA", sql_in("Вид медиа", media_types)}});
}

void check_year(int32_t year) {
    if (year < 2000 || year > 2100) throw Error("invalid year: " + decimal(year));
}

void check_date(std::string_view date) {
    if (!is_date_text(date)) throw Error("invalid date: " + std::string(date));
}

void check_days(int32_t days) {
    if (days < 1 || days > 366) throw Error("invalid days: " + decimal(days));
}

// Matches exact upper case only. The view refers to a string literal, so it stays valid, and the
// name comes back without double quotes.
std::string_view price_column(std::string_view price_type) {
    if (price_type == "NET") return "Стоимость NET (факт)";
    if (price_type == "GROSS") return "Стоимость GROSS (факт)";
    throw Error("invalid price_type: " + std::string(price_type));
}

}  // namespace ostrel
