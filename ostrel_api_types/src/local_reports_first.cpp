// Placeholder bodies, replaced as the reports are written.
#include "ostrel/local_duckdb.hpp"
#include "ostrel/error.hpp"

namespace ostrel {

// Gives these report methods bodies that throw an Error carrying the method's own name and return
// nothing. No argument is read and no connection is opened, so a call fails the same way whatever
// it is given. A caller therefore gets an exception and cannot mistake the outcome for a report
// that found no rows.
std::vector<TopClientsRow> LocalDuckDB::top_clients(int32_t, int32_t) const {
    throw Error("top_clients: not built yet");
}

std::vector<DebtRow> LocalDuckDB::debt(const std::string&, double) const {
    throw Error("debt: not built yet");
}

std::vector<YoYRow> LocalDuckDB::yoy(int32_t, int32_t) const {
    throw Error("yoy: not built yet");
}

// The optional text makes no difference here: present or absent, the call ends in the same error.
std::vector<SalesRow> LocalDuckDB::sales_mega(int32_t, const std::optional<std::string>&) const {
    throw Error("sales_mega: not built yet");
}

std::vector<SalesRow> LocalDuckDB::sales_equipment(int32_t) const {
    throw Error("sales_equipment: not built yet");
}

std::vector<SalesRow> LocalDuckDB::sk123(int32_t, int32_t) const {
    throw Error("sk123: not built yet");
}

std::vector<SalesRow> LocalDuckDB::payments(int32_t) const {
    throw Error("payments: not built yet");
}

std::vector<SalesByMonthRow> LocalDuckDB::sales_by_month(int32_t, const std::optional<std::string>&) const {
    throw Error("sales_by_month: not built yet");
}

// The year and price type are not checked, so an invalid value is reported as a report not built,
// not as a bad argument.
SalesAdvTotal LocalDuckDB::sales_adv_total(int32_t, const std::string&, const StrList&, const StrList&, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_adv_total: not built yet");
}

SalesMegaTotal LocalDuckDB::sales_mega_total(int32_t, const std::string&, const StrList&, const StrList&, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_mega_total: not built yet");
}

SalesEqtTotal LocalDuckDB::sales_eqt_total(int32_t, const std::string&, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_eqt_total: not built yet");
}

std::vector<TeamSalesTable> LocalDuckDB::sales_adv_meeting(const std::string&, int32_t, int32_t) const {
    throw Error("sales_adv_meeting: not built yet");
}

CumulativeSales LocalDuckDB::sales_adv_cumulative(int32_t) const {
    throw Error("sales_adv_cumulative: not built yet");
}

// Throws even for an empty condition list, so no default domain can be obtained from this body.
std::vector<std::string> LocalDuckDB::filter_domain(const std::string&, const std::string&, const std::vector<DomainCond>&) const {
    throw Error("filter_domain: not built yet");
}

DataSourceMetadata LocalDuckDB::metadata() const {
    throw Error("metadata: not built yet");
}

}  // namespace ostrel
