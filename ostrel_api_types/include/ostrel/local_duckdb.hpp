// The local analytics engine: every operation answered with read-only SQL over a DuckDB file.
#pragma once

#include <string>

#include "ostrel/data_source.hpp"
#include "ostrel/duckdb_conn.hpp"

namespace ostrel {

// Answers the report operations of DataSource from one DuckDB file. The object stores the path and
// no open connection: connect() hands out a DuckConnection for a single operation, which the
// caller owns and which closes itself when it goes out of scope. Queries on that connection give
// DuckResult rows, and the operations return their answers as the plain records of records.hpp, so
// nothing handed back depends on the connection staying open. The total reports share one
// computation, sales_total_impl(), and differ in the record type they return.
class LocalDuckDB final : public DataSource {
public:
    // Fails with "DB not found at {}" when the path has no file-system entry.
    explicit LocalDuckDB(std::string path);

    // A reference into this object, so copy the string if it must outlive the LocalDuckDB.
    const std::string& path() const noexcept { return path_; }
    // A new read-only connection for one operation, already probed.
    DuckConnection connect(EngineShare share = EngineShare::full) const;
    // The computation shared by the three total reports; `base_year` is the later year of the
    // year-on-year bars. Opens and closes a connection of its own.
    SalesAdvTotal sales_total_impl(int32_t year, const std::string& price_type, const StrList& orgs,
                                   const StrList& directions, const StrList& managers, const StrList& brands,
                                   const StrList& media_types, int32_t base_year) const;

    std::string name() const override;
    std::vector<TopClientsRow> top_clients(int32_t year, int32_t limit) const override;
    std::vector<DebtRow> debt(const std::string& date, double min_amount) const override;
    std::vector<YoYRow> yoy(int32_t year, int32_t prev_year) const override;
    std::vector<SalesRow> sales_mega(int32_t year, const std::optional<std::string>& agency) const override;
    std::vector<SalesRow> sales_equipment(int32_t year) const override;
    std::vector<SalesRow> sk123(int32_t year, int32_t k) const override;
    std::vector<SalesRow> payments(int32_t year) const override;
    std::vector<SalesByMonthRow> sales_by_month(int32_t year, const std::optional<std::string>& agency) const override;
    // Same result type as sales_total_impl(), but without base_year in the signature: the caller
    // has no say in the later year of the bars.
    SalesAdvTotal sales_adv_total(int32_t year, const std::string& price_type, const StrList& orgs, const StrList& directions, const StrList& managers, const StrList& brands, const StrList& media_types) const override;
    // SalesMegaTotal holds the members of SalesAdvTotal plus prolong_sum and leaked_year, which
    // have no source in the shared result and need computing separately.
    SalesMegaTotal sales_mega_total(int32_t year, const std::string& price_type, const StrList& orgs, const StrList& directions, const StrList& managers, const StrList& brands, const StrList& media_types) const override;
    SalesAdvPayments sales_adv_payments(int32_t days, const std::optional<std::string>& today, const StrList& orgs, const StrList& directions) const override;
    std::vector<PaymentPlanMonth> sales_adv_payment_plan(const StrList& orgs, const StrList& directions) const override;
    SalesAdvDebt sales_adv_debt(const std::string& date, const StrList& orgs, const StrList& directions) const override;
    SalesAdvPayments sales_mega_payments(int32_t days, const std::optional<std::string>& today, int32_t year, const StrList& orgs, const StrList& directions, const StrList& managers, const StrList& brands, const StrList& media_types) const override;
    MegaPaymentPlan sales_mega_payment_plan(int32_t year, const StrList& orgs, const StrList& directions, const StrList& managers, const StrList& brands, const StrList& media_types) const override;
    SalesMegaDebt sales_mega_debt(const std::string& date, int32_t year, const StrList& orgs, const StrList& directions, const StrList& managers, const StrList& brands, const StrList& media_types) const override;
    // No brand or media type filter here, so the shared computation, which takes both lists, needs
    // a value for them from this side.
    SalesEqtTotal sales_eqt_total(int32_t year, const std::string& price_type, const StrList& orgs, const StrList& directions, const StrList& managers) const override;
    // Two independent filter sets: the leak_ lists do not inherit from orgs and directions. The
    // five lists have one type, so swapped arguments still compile.
    MegaPaymentPlan sales_eqt_payment_plan(const StrList& orgs, const StrList& directions, int32_t leak_year, const StrList& leak_orgs, const StrList& leak_directions, const StrList& leak_managers) const override;
    SalesEqtDebt sales_eqt_debt(const std::string& date, const StrList& orgs, const StrList& directions) const override;
    Sk12Quarters sk12_quarters(int32_t year, const StrList& orgs, const StrList& directions) const override;
    Sk3Tab2 sk3_tab2(int32_t year, const StrList& orgs, const StrList& directions, const StrList& project_sources) const override;
    PlanFactCohort payments_plan_fact(const std::vector<int32_t>& years, const StrList& orgs, const StrList& directions) const override;
    std::vector<TeamSalesTable> sales_adv_meeting(const std::string& date, int32_t year, int32_t quarter) const override;
    CumulativeSales sales_adv_cumulative(int32_t year) const override;
    // Table and column are identifiers, which SQL cannot bind to a `?`; the values inside conds
    // can be bound.
    std::vector<std::string> filter_domain(const std::string& table, const std::string& column, const std::vector<DomainCond>& conds) const override;
    DataSourceMetadata metadata() const override;

private:
    // The one data member of this class. The const operations share no connection or cached result
    // through it.
    std::string path_;
};

}  // namespace ostrel
