// Shared pieces of the local engine's SQL text, the payment-window date helpers and the
// argument checks that several reports make before opening the database.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/duckdb_conn.hpp"

namespace ostrel {

// The group's own organisations and advertising directions, in this order.
inline constexpr std::array<std::string_view, 3> FIXED_ORGS = {"ВЕРНАЛ ООО", "ДЕЛЬВИНАР ООО", "Вельтор Груп ООО"};
inline constexpr std::array<std::string_view, 6> FIXED_DIRS = {
    "Digital signage",      "BTL",
    "Нестандартные проекты (Реклама)", "Аудиореклама",
    "Мобильное приложение", "Агентский Договор RADO"};

// Decimal text of an integer, independent of the process locale.
std::string decimal(int64_t v);

// Fills `{NAME}` placeholders of a statement template in one pass. Braces that name no
// argument (such as the `{2}` of a regular expression) are kept as they are, and text
// that was substituted is never scanned again.
std::string fill_sql(std::string_view tpl, std::initializer_list<std::pair<std::string_view, std::string_view>> args);

// A single-quoted SQL literal, every ' doubled. Throws for a text holding a NUL byte,
// which would otherwise cut the statement short.
std::string sql_quote(std::string_view value);

// "{column}" IN ('v1', 'v2', ...), or TRUE for an empty list.
std::string sql_in(std::string_view column, const std::vector<std::string>& values);
template <std::size_t N>
std::string sql_in(std::string_view column, const std::array<std::string_view, N>& values) {
    return sql_in(column, std::vector<std::string>(values.begin(), values.end()));
}
// {expr} IN (1, 2, ...), or TRUE for an empty list.
std::string sql_in_i32(std::string_view expr, const std::vector<int32_t>& values);

std::string shift_days(std::string_view date, int64_t delta);
std::string resolve_today(const DuckConnection& conn, const std::optional<std::string>& today);
std::string sk_base_where(int32_t year, const std::vector<std::string>& orgs, const std::vector<std::string>& dirs);
std::string adv_df_plot_cte(const std::vector<std::string>& orgs, const std::vector<std::string>& dirs);
int32_t mega_leaked_year(const DuckConnection& conn, std::string_view condition);
std::string mega_clients_where(int32_t year, const std::vector<std::string>& orgs,
                               const std::vector<std::string>& dirs, const std::vector<std::string>& managers,
                               const std::vector<std::string>& brands, const std::vector<std::string>& media_types);

// Ten bytes, "-" at positions 4 and 7, ASCII digits elsewhere (the form only, not the calendar).
bool is_date_text(std::string_view text);

// Argument checks; each throws its message.
void check_year(int32_t year);            // "invalid year: {}"
void check_date(std::string_view date);   // "invalid date: {}"
void check_days(int32_t days);            // "invalid days: {}"
// "NET" or "GROSS" to the amount column it selects; "invalid price_type: {}" otherwise.
std::string_view price_column(std::string_view price_type);

}  // namespace ostrel
