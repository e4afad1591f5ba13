// The data-source contract: one operation per report. Implementations are called from
// several threads at once and must be safe for that without outside locking.
// Every operation throws ostrel::Error on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/records.hpp"

namespace ostrel {

using StrList = std::vector<std::string>;

// Separates the callers of reports from whatever computes them: filters go in as arguments, and a
// finished record or a vector of them comes back by value. The interface holds no data and has no
// setter or opening step, so dates, years and filters are passed anew on each call. The operations
// are const because the shared handle points to a const source; an implementation that keeps a
// cache has to update it behind const methods. An operation added here must be overridden in each
// concrete source, or that class stays abstract and cannot be constructed.
class DataSource {
public:
    // Virtual so that deleting an implementation through a base pointer runs its own destructor
    // and releases what it owns.
    virtual ~DataSource() = default;

    virtual std::string name() const = 0;
    virtual std::vector<TopClientsRow> top_clients(int32_t year, int32_t limit) const = 0;
    virtual std::vector<DebtRow> debt(const std::string& date, double min_amount) const = 0;
    // Both years are plain int32_t, so swapped arguments still compile; the current year goes
    // first.
    virtual std::vector<YoYRow> yoy(int32_t year, int32_t prev_year) const = 0;
    virtual std::vector<SalesRow> sales_mega(int32_t year, const std::optional<std::string>& agency) const = 0;
    virtual std::vector<SalesRow> sales_equipment(int32_t year) const = 0;
    virtual std::vector<SalesRow> sk123(int32_t year, int32_t k) const = 0;
    virtual std::vector<SalesRow> payments(int32_t year) const = 0;
    virtual std::vector<SalesByMonthRow> sales_by_month(int32_t year,
                                                        const std::optional<std::string>& agency) const = 0;
    // The five filters share one type, so the compiler cannot catch a wrong order: orgs,
    // directions, managers, brands, media types.
    virtual SalesAdvTotal sales_adv_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                          const StrList& directions, const StrList& managers,
                                          const StrList& brands, const StrList& media_types) const = 0;
    virtual SalesMegaTotal sales_mega_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                            const StrList& directions, const StrList& managers,
                                            const StrList& brands, const StrList& media_types) const = 0;
    // The window is counted back from today with both ends included: the benchmark's statement for
    // 7 days up to 2026-12-31 starts at 2026-12-24 and so spans eight dates. Empty lists do not
    // narrow the result; the benchmarks pass {} to cover the whole demo.
    virtual SalesAdvPayments sales_adv_payments(int32_t days, const std::optional<std::string>& today,
                                                const StrList& orgs, const StrList& directions) const = 0;
    virtual std::vector<PaymentPlanMonth> sales_adv_payment_plan(const StrList& orgs,
                                                                 const StrList& directions) const = 0;
    virtual SalesAdvDebt sales_adv_debt(const std::string& date, const StrList& orgs,
                                        const StrList& directions) const = 0;
    // The year is separate from the window: in the benchmark's statement it goes into the client
    // condition, while days and today alone bound the payment dates.
    virtual SalesAdvPayments sales_mega_payments(int32_t days, const std::optional<std::string>& today, int32_t year,
                                                 const StrList& orgs, const StrList& directions,
                                                 const StrList& managers, const StrList& brands,
                                                 const StrList& media_types) const = 0;
    virtual MegaPaymentPlan sales_mega_payment_plan(int32_t year, const StrList& orgs, const StrList& directions,
                                                    const StrList& managers, const StrList& brands,
                                                    const StrList& media_types) const = 0;
    virtual SalesMegaDebt sales_mega_debt(const std::string& date, int32_t year, const StrList& orgs,
                                          const StrList& directions, const StrList& managers,
                                          const StrList& brands, const StrList& media_types) const = 0;
    virtual SalesEqtTotal sales_eqt_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                          const StrList& directions, const StrList& managers) const = 0;
    // Takes two independent filter sets: the leak_ lists do not inherit from orgs and directions,
    // so a caller wanting the same selection in both must pass it twice.
    virtual MegaPaymentPlan sales_eqt_payment_plan(const StrList& orgs, const StrList& directions,
                                                   int32_t leak_year, const StrList& leak_orgs,
                                                   const StrList& leak_directions,
                                                   const StrList& leak_managers) const = 0;
    virtual SalesEqtDebt sales_eqt_debt(const std::string& date, const StrList& orgs,
                                        const StrList& directions) const = 0;
    virtual Sk12Quarters sk12_quarters(int32_t year, const StrList& orgs, const StrList& directions) const = 0;
    virtual Sk3Tab2 sk3_tab2(int32_t year, const StrList& orgs, const StrList& directions,
                             const StrList& project_sources) const = 0;
    virtual PlanFactCohort payments_plan_fact(const std::vector<int32_t>& years, const StrList& orgs,
                                              const StrList& directions) const = 0;
    virtual std::vector<TeamSalesTable> sales_adv_meeting(const std::string& date, int32_t year,
                                                          int32_t quarter) const = 0;
    virtual CumulativeSales sales_adv_cumulative(int32_t year) const = 0;
    // Table and column are both plain strings, so swapping them compiles and can only show up at
    // run time.
    virtual std::vector<std::string> filter_domain(const std::string& table, const std::string& column,
                                                   const std::vector<DomainCond>& conds) const = 0;
    virtual DataSourceMetadata metadata() const = 0;
};

// The shared, reference-counted handle through which the active source is held.
using DataSourceHandle = std::shared_ptr<const DataSource>;

}  // namespace ostrel
