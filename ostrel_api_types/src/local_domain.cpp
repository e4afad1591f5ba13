// Filter-domain lookup and data-source metadata of the local engine.
#include <array>
#include <string_view>
#include <variant>

#include "local_first_common.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/sql.hpp"

namespace ostrel {

namespace {

// The table name goes into the statement unquoted, so only these ever reach the database.
// They are stored tables: the answer is ordered by their implicit rowid.
constexpr std::array<std::string_view, 5> kDomainTables = {
    "processed_sales", "enriched_clients", "normalized_clients", "enriched_clients_dedup",
    "cleaned_clients_trecker"};

constexpr std::array<std::string_view, 7> kCountedTables = {
    "cleaned_clients_trecker", "normalized_clients", "enriched_clients", "enriched_clients_dedup",
    "md_count",                "md_count_dedup",     "processed_sales"};

constexpr std::string_view kDomainSql =
    R"SQL(SELECT "{COL}" FROM {TABLE} WHERE {COND} AND "{COL}" IS NOT NULL GROUP BY 1 ORDER BY MIN(rowid))SQL";

constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM {TABLE}";

// Identifiers stand between double quotes: a quote would end them, a NUL byte would cut
// the statement short.
void check_column(std::string_view column) {
    if (column.find('"') != std::string_view::npos || column.find('\0') != std::string_view::npos) {
        throw Error("filter_domain: bad column name");
    }
}

}  // namespace

std::vector<std::string> LocalDuckDB::filter_domain(const std::string& table, const std::string& column,
                                                    const std::vector<DomainCond>& conds) const {
    bool known = false;
    for (std::string_view t : kDomainTables) known = known || t == table;
    if (!known) throw Error("filter_domain: unknown table " + table);
    check_column(column);

    const DuckConnection conn = connect(EngineShare::single);
    std::string cond = "TRUE";
    for (const DomainCond& c : conds) {
        std::visit(
            [&](const auto& v) {
                check_column(v.col);
                cond += " AND ";
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, DomainCondEq>) {
                    cond += "\"" + v.col + "\" = " + decimal(v.eq);
                } else if (v.in.empty()) {
                    // An empty choice matches nothing, unlike an empty report filter.
                    cond += "1 = 0";
                } else {
                    cond += sql_in(v.col, v.in);
                }
            },
            c);
    }
    const std::string sql = fill_sql(kDomainSql, {{"COL", column}, {"TABLE", table}, {"COND", cond}});
    DuckResult r = conn.query(sql);
    std::vector<std::string> out;
    while (r.next()) out.push_back(r.text(0));
    return out;
}

DataSourceMetadata LocalDuckDB::metadata() const {
    const DuckConnection conn = connect(EngineShare::single);
    DataSourceMetadata meta;
    const std::string shown = display_path(path());
    meta.name = "LocalDuckDB (" + shown + ")";
    meta.source_type = "duckdb_local";
    meta.db_path = shown;
    for (std::string_view table : kCountedTables) {
        int64_t count = -1;
        try {
            count = conn.single_row(fill_sql(kCountSql, {{"TABLE", table}})).i64(0);
        } catch (const Error&) {
            // A table that cannot be counted shows -1; the others are still counted.
        }
        meta.row_counts.emplace_back(std::string(table), count);
    }
    return meta;
}

}  // namespace ostrel
