// The report-service client: the data source that asks the report server over HTTP.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/data_source.hpp"

namespace ostrel {

// The client's fixed limits: the product's own, not configurable.
inline constexpr std::chrono::milliseconds kApiConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kApiHeadTimeout{120000};
inline constexpr std::chrono::milliseconds kApiBodyTimeout{120000};

// The clock the limits of an exchange are held to.
using ApiClock = std::function<std::chrono::steady_clock::time_point()>;

// Settings of the client's HTTP exchange. The defaults are the product's fixed values; tests
// shorten the durations and bring their own trust roots.
struct ApiClientSettings {
    // Until the connection is ready for the request (resolving, TCP, TLS, proxy), per connection.
    std::chrono::milliseconds connect_timeout{kApiConnectTimeout};
    // From the start of a request until the head (status line and headers) of its answer.
    std::chrono::milliseconds head_timeout{kApiHeadTimeout};
    // From the head until the end of the answer's body.
    std::chrono::milliseconds body_timeout{kApiBodyTimeout};
    // PEM bundle of trusted roots; empty means the built-in set.
    std::string trust_roots_pem;
    // Larger answers are refused rather than held in memory.
    std::size_t max_body_bytes = std::size_t{256} << 20;
    // An open connection unused for this long is closed.
    std::chrono::milliseconds idle_timeout{90000};
    // The steady clock when empty.
    ApiClock now;
};

class ApiHttpClient;

class ApiClient final : public DataSource {
public:
    // Never fails and contacts nothing: a bad URL or interface shows up on the first request.
    // The limits are the fixed ones; `clock` only lets a test move time.
    static std::shared_ptr<ApiClient> with_interface(std::string base_url,
                                                     std::optional<std::string> interface_name,
                                                     ApiClock clock = {});

    ApiClient(std::string base_url, std::optional<std::string> interface_name, ApiClientSettings settings = {});
    ~ApiClient() override;
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const std::string& base_url() const noexcept { return base_url_; }

    std::string name() const override;
    std::vector<TopClientsRow> top_clients(int32_t year, int32_t limit) const override;
    std::vector<DebtRow> debt(const std::string& date, double min_amount) const override;
    std::vector<YoYRow> yoy(int32_t year, int32_t prev_year) const override;
    std::vector<SalesRow> sales_mega(int32_t year, const std::optional<std::string>& agency) const override;
    std::vector<SalesRow> sales_equipment(int32_t year) const override;
    std::vector<SalesRow> sk123(int32_t year, int32_t k) const override;
    std::vector<SalesRow> payments(int32_t year) const override;
    std::vector<SalesByMonthRow> sales_by_month(int32_t year, const std::optional<std::string>& agency) const override;
    SalesAdvTotal sales_adv_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                  const StrList& directions, const StrList& managers, const StrList& brands,
                                  const StrList& media_types) const override;
    SalesMegaTotal sales_mega_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                    const StrList& directions, const StrList& managers, const StrList& brands,
                                    const StrList& media_types) const override;
    SalesAdvPayments sales_adv_payments(int32_t days, const std::optional<std::string>& today, const StrList& orgs,
                                        const StrList& directions) const override;
    std::vector<PaymentPlanMonth> sales_adv_payment_plan(const StrList& orgs,
                                                         const StrList& directions) const override;
    SalesAdvDebt sales_adv_debt(const std::string& date, const StrList& orgs,
                                const StrList& directions) const override;
    SalesAdvPayments sales_mega_payments(int32_t days, const std::optional<std::string>& today, int32_t year,
                                         const StrList& orgs, const StrList& directions, const StrList& managers,
                                         const StrList& brands, const StrList& media_types) const override;
    MegaPaymentPlan sales_mega_payment_plan(int32_t year, const StrList& orgs, const StrList& directions,
                                            const StrList& managers, const StrList& brands,
                                            const StrList& media_types) const override;
    SalesMegaDebt sales_mega_debt(const std::string& date, int32_t year, const StrList& orgs,
                                  const StrList& directions, const StrList& managers, const StrList& brands,
                                  const StrList& media_types) const override;
    SalesEqtTotal sales_eqt_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                  const StrList& directions, const StrList& managers) const override;
    MegaPaymentPlan sales_eqt_payment_plan(const StrList& orgs, const StrList& directions, int32_t leak_year,
                                           const StrList& leak_orgs, const StrList& leak_directions,
                                           const StrList& leak_managers) const override;
    SalesEqtDebt sales_eqt_debt(const std::string& date, const StrList& orgs,
                                const StrList& directions) const override;
    Sk12Quarters sk12_quarters(int32_t year, const StrList& orgs, const StrList& directions) const override;
    Sk3Tab2 sk3_tab2(int32_t year, const StrList& orgs, const StrList& directions,
                     const StrList& project_sources) const override;
    PlanFactCohort payments_plan_fact(const std::vector<int32_t>& years, const StrList& orgs,
                                      const StrList& directions) const override;
    std::vector<TeamSalesTable> sales_adv_meeting(const std::string& date, int32_t year,
                                                  int32_t quarter) const override;
    CumulativeSales sales_adv_cumulative(int32_t year) const override;
    std::vector<std::string> filter_domain(const std::string& table, const std::string& column,
                                           const std::vector<DomainCond>& conds) const override;
    DataSourceMetadata metadata() const override;

private:
    template <class T>
    T post(const std::string& path, std::string body) const;

    std::string base_url_;
    std::unique_ptr<ApiHttpClient> http_;
};

// The message of an error answer: its "error" text when the body is a JSON object holding one,
// otherwise the body unchanged.
std::string parse_error_body(std::string_view body);

// One path segment, every byte but ASCII letters, digits and "-._~" written as %XX.
std::string percent_encode_segment(std::string_view text);

}  // namespace ostrel
