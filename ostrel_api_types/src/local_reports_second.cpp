// Placeholder bodies, replaced as the reports are written.
#include "ostrel/local_duckdb.hpp"
#include "ostrel/error.hpp"

namespace ostrel {

// Satisfies the declarations of the payment, debt, SK and plan-fact reports with bodies that throw
// before doing any work. The message holds the method's name, which tells the caller which report
// was asked for. Parameters are unnamed because nothing reads them, and no partly filled result
// can come back.
SalesAdvPayments LocalDuckDB::sales_adv_payments(int32_t, const std::optional<std::string>&, const StrList&, const StrList&) const {
    throw Error("sales_adv_payments: not built yet");
}

std::vector<PaymentPlanMonth> LocalDuckDB::sales_adv_payment_plan(const StrList&, const StrList&) const {
    throw Error("sales_adv_payment_plan: not built yet");
}

SalesAdvDebt LocalDuckDB::sales_adv_debt(const std::string&, const StrList&, const StrList&) const {
    throw Error("sales_adv_debt: not built yet");
}

SalesAdvPayments LocalDuckDB::sales_mega_payments(int32_t, const std::optional<std::string>&, int32_t, const StrList&, const StrList&, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_mega_payments: not built yet");
}

MegaPaymentPlan LocalDuckDB::sales_mega_payment_plan(int32_t, const StrList&, const StrList&, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_mega_payment_plan: not built yet");
}

// The date is not validated here; a malformed one leads to the same message as a good one.
SalesMegaDebt LocalDuckDB::sales_mega_debt(const std::string&, int32_t, const StrList&, const StrList&, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_mega_debt: not built yet");
}

MegaPaymentPlan LocalDuckDB::sales_eqt_payment_plan(const StrList&, const StrList&, int32_t, const StrList&, const StrList&, const StrList&) const {
    throw Error("sales_eqt_payment_plan: not built yet");
}

SalesEqtDebt LocalDuckDB::sales_eqt_debt(const std::string&, const StrList&, const StrList&) const {
    throw Error("sales_eqt_debt: not built yet");
}

// No year is refused as out of range at this point, since the throw is the whole body.
Sk12Quarters LocalDuckDB::sk12_quarters(int32_t, const StrList&, const StrList&) const {
    throw Error("sk12_quarters: not built yet");
}

Sk3Tab2 LocalDuckDB::sk3_tab2(int32_t, const StrList&, const StrList&, const StrList&) const {
    throw Error("sk3_tab2: not built yet");
}

// An empty list of years is treated no differently from a filled one: both end in the throw.
PlanFactCohort LocalDuckDB::payments_plan_fact(const std::vector<int32_t>&, const StrList&, const StrList&) const {
    throw Error("payments_plan_fact: not built yet");
}

}  // namespace ostrel
