// What a new user sees: every report command the page sends when each tab and sub-tab is first
// opened, with the filter defaults the page starts from, goes through the command dispatcher to the
// local engine on a generated demo database, and every answer must hold data (the figures and lists
// the page draws), or that page opens empty.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "commands.hpp"
#include "demo_db.hpp"
#include "fixture_db.hpp"

namespace {

using nlohmann::json;

// The page's fixed value lists and filter defaults.
const json kOrgs = {"ВЕРНАЛ ООО", "ДЕЛЬВИНАР ООО", "Вельтор Груп ООО"};
// The equipment requests pass this list both as orgs and as leakOrgs. It differs from kOrgs in its
// last two entries, so the two lists are not interchangeable.
const json kEqtOrgs = {"ВЕРНАЛ ООО", "Вельтор Груп ООО", "ВЕРНАЛ СОЛЮШН (5046183927)"};
const json kAdvDirections = {"Digital signage",      "BTL",
                             "Нестандартные проекты (Реклама)", "Аудиореклама",
                             "Мобильное приложение", "Агентский Договор RADO"};
// The first five entries of kAdvDirections, without the agency contract that kMegaDirections holds
// alone. The Sales Adv report requests send these five, while the manager list on the same tab is
// asked for with all six, so a renamed direction has to be changed in both lists.
const json kAdvFive = {"Digital signage", "BTL", "Нестандартные проекты (Реклама)", "Аудиореклама",
                       "Мобильное приложение"};
const json kMegaDirections = {"Агентский Договор RADO"};
const json kEqtDirections = {"Продажа оборудования", "Навигация"};
// The equipment reports start with this one direction, but their manager list is asked for with
// both entries of kEqtDirections. The braces matter even for one value: they make a JSON array,
// which the "in" conditions and "directions" arguments carry.
const json kEqtDefaultDirections = {"Продажа оборудования"};
const json kNone = json::array();

// The page takes today's date for its date inputs and lets the data source take its own for the
// payment windows; the demo data end on this day, which stands in for today here.
constexpr const char* kToday = "2026-12-31";
// Has to agree with kToday: December lies in the fourth quarter. The year 2026 is also written out
// in the requests below, so moving the date means changing all three.
constexpr int kTodayQuarter = 4;

// A list of two-element lists that each start with a string becomes a JSON object, so in("Бренд",
// list) gives {"col":"Бренд","in":[...]}.
json in(const char* col, const json& list) { return {{"col", col}, {"in", list}}; }
json eq(const char* col, int v) { return {{"col", col}, {"eq", v}}; }
// Builds the arguments of a filter_domain request: the column whose values are wanted, and the
// conditions that narrow them. Passing kNone as conds sends an empty array, that is, no condition.
json domain(const char* table, const char* column, json conds) {
    return {{"table", table}, {"column", column}, {"conds", std::move(conds)}};
}

// One request and the places in its answer that must hold data: a JSON pointer to a number that
// must be above zero, or to a list that must not be empty ("" is the answer itself).
struct Request {
    std::string page;
    std::string command;
    json args;
    // Pointers may also step into arrays: "/0/rows" is the rows member of the answer's first
    // element, which is how the meeting report's four blocks are checked.
    std::vector<std::string> filled;
};

// The answer as JSON; a failed command fails the test and gives null.
json send_command(const ostrel::CommandContext& ctx, const std::string& command, const json& args) {
    // There are three outcomes to tell apart: no answer at all, an answer with ok unset whose json
    // carries the error, and a good answer whose json is still text to be parsed.
    const auto answer = ostrel::dispatch_command(command, ostrel::CommandPayload(args), ctx);
    if (!answer) {
        // ADD_FAILURE records the failure without ending the test, so one run reports each failing
        // command rather than just the first.
        ADD_FAILURE() << command << ": declined";
        return nullptr;
    }
    if (!answer->ok) {
        ADD_FAILURE() << command << " " << args.dump() << ": " << answer->json;
        return nullptr;
    }
    return json::parse(answer->json);
}

// Checks the pointers one by one and keeps going after a failure, so a single run names each empty
// part of an answer.
void expect_filled(const Request& r, const json& answer) {
    // Puts the page, command and arguments into each failure message below; without it a bare
    // pointer such as "/months" would not tell which of the many requests failed.
    SCOPED_TRACE(r.page + ": " + r.command + " " + r.args.dump());
    // A failed command arrives here as null and send_command has already recorded it, so checking
    // its pointers would only add noise.
    if (answer.is_null()) return;
    for (const std::string& at : r.filled) {
        const json::json_pointer ptr(at);
        // at() on a const value throws when the pointer leads nowhere, so presence is tested
        // first. The empty pointer names the whole document and is found in any answer.
        if (!answer.contains(ptr)) {
            ADD_FAILURE() << "no " << at << " in the answer";
            continue;
        }
        const json& v = answer.at(ptr);
        // Integers and floating-point values are both compared as double, so 0 fails and 0.5
        // passes. A value that is neither number nor array, such as an object, string or null,
        // fails in the last branch, so a pointer has to lead to the figure or list itself.
        if (v.is_number())
            EXPECT_GT(v.get<double>(), 0.0) << at;
        else if (v.is_array())
            EXPECT_FALSE(v.empty()) << at << " is empty";
        else
            ADD_FAILURE() << at << " is " << v.dump();
    }
}

class FreshPage : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the database is generated a single time and
    // shared. The file has to be written before make_source is given its path.
    static void SetUpTestSuite() {
        dir_ = new ostrel::testing::TempDir();
        const std::string path = dir_->file("demo.duckdb");
        ostrel::demo::write_demo_database(path, 2000, ostrel::demo::kDefaultSeed);
        state_ = new std::shared_ptr<ostrel::AppState>(std::make_shared<ostrel::AppState>(
            ostrel::make_source("duckdb_local", path, "http://127.0.0.1:9", std::nullopt), false));
    }
    static void TearDownTestSuite() {
        // The state goes first, so that the suite's hold on the data source ends while the
        // directory object for its database file still exists.
        delete state_;
        delete dir_;
    }

    // Wraps the suite's shared state in a new context for each call and leaves the other two
    // context members empty.
    static json send(const std::string& command, const json& args) {
        return send_command(ostrel::CommandContext{*state_, {}, {}}, command, args);
    }

    static ostrel::testing::TempDir* dir_;
    static std::shared_ptr<ostrel::AppState>* state_;
};
// Static members need these definitions outside the class. Both pointers stay null until
// SetUpTestSuite fills them.
ostrel::testing::TempDir* FreshPage::dir_ = nullptr;
std::shared_ptr<ostrel::AppState>* FreshPage::state_ = nullptr;

// Works in two stages: it first builds the whole table of requests, then sends them in order at
// the end. Only the manager list is fetched beforehand, because later requests carry it as an
// argument.
TEST_F(FreshPage, EveryReportOfEveryTabHoldsDataWithTheDefaultFilters) {
    // Sales Mega keeps its managers equal to the loaded list: it asks once with none chosen, and
    // again with the list once it has come.
    const json mega_managers =
        send("filter_domain", domain("enriched_clients", "Менеджер",
                                     {eq("год", 2026), in("Организация", kOrgs), in("Направление деятельности", kMegaDirections)}));
    // Stops the test here if the list did not come, since null would otherwise be sent on as the
    // managers filter. An empty list gets past this line, but the same request stands in the table
    // below with the pointer "", which fails on an empty array.
    ASSERT_TRUE(mega_managers.is_array());

    auto mega_total_args = [](const json& managers) {
        return json{{"year", 2026}, {"priceType", "GROSS"}, {"orgs", kOrgs}, {"directions", kMegaDirections},
                    {"managers", managers}, {"brands", kNone}, {"mediaTypes", kNone}};
    };
    const std::vector<std::string> total_parts = {
        "/sales_year",         "/paid_year",      "/months",          "/manager_quarters/rows",
        "/brand_quarters/rows", "/network_quarters/rows", "/media_sunburst", "/brand_sunburst", "/yoy_months"};
    // Unlike total_parts, this has no network quarters or media sunburst and adds the equipment
    // rows.
    const std::vector<std::string> eqt_total_parts = {
        "/sales_year",          "/paid_year",     "/months",    "/manager_quarters/rows",
        "/brand_quarters/rows", "/brand_sunburst", "/yoy_months", "/equipment_rows"};
    const std::vector<std::string> payment_window = {"/dates", "/rows", "/grand_total"};
    const std::vector<std::string> four_debts = {"/agency_total", "/clients_total", "/agency_rows", "/client_rows"};

    // Not const, because the Sales Mega loop and the rest list are appended to it below.
    std::vector<Request> requests = {
        {"start", "metadata", json::object(), {"/row_counts"}},

        {"Sales Adv · Total", "sales_adv_total",
         {{"year", 2026}, {"priceType", "GROSS"}, {"orgs", kOrgs}, {"directions", kAdvFive},
          {"managers", kNone}, {"brands", kNone}, {"mediaTypes", kNone}},
         total_parts},
        {"Sales Adv · Total", "filter_domain",
         domain("enriched_clients", "Вид медиа", {in("Направление деятельности", kAdvFive)}), {""}},
        {"Sales Adv · Total", "filter_domain",
         domain("enriched_clients", "Менеджер",
                {eq("год", 2026), in("Организация", kOrgs), in("Направление деятельности", kAdvDirections)}),
         {""}},
        {"Sales Adv · Total", "filter_domain", domain("enriched_clients", "Бренд", kNone), {""}},
        {"Sales Adv · payments", "sales_adv_payments",
         {{"days", 7}, {"today", kToday}, {"orgs", kOrgs}, {"directions", kAdvFive}}, payment_window},
        {"Sales Adv · payments", "sales_adv_payment_plan", {{"orgs", kOrgs}, {"directions", kAdvFive}}, {""}},
        {"Sales Adv · payments", "sales_adv_debt", {{"date", kToday}, {"orgs", kOrgs}, {"directions", kAdvFive}},
         four_debts},
        {"Sales Adv · meeting", "sales_adv_meeting", {{"date", kToday}, {"year", 2026}, {"quarter", kTodayQuarter}},
         {"/0/rows", "/1/rows", "/2/rows", "/3/rows"}},
        {"Sales Adv · meeting", "sales_adv_cumulative", {{"year", 2026}}, {"/prev", "/curr"}},
        {"Sales Adv · Q2", "sales_adv_meeting", {{"date", kToday}, {"year", 2026}, {"quarter", 2}},
         {"/0/rows", "/1/rows", "/2/rows", "/3/rows"}},

        {"Sales Mega", "filter_domain",
         domain("enriched_clients", "Направление деятельности", {in("Организация", kOrgs)}), {""}},
        {"Sales Mega", "filter_domain", domain("enriched_clients", "Бренд", kNone), {""}},
        {"Sales Mega", "filter_domain",
         domain("enriched_clients", "Вид медиа", {in("Направление деятельности", kMegaDirections)}), {""}},
        {"Sales Mega", "filter_domain",
         domain("enriched_clients", "Менеджер",
                {eq("год", 2026), in("Организация", kOrgs), in("Направление деятельности", kMegaDirections)}),
         {""}},
    };
    // The first pass sends an empty managers list and the second the loaded one. Each pass adds
    // four requests, so Sales Mega's reports are checked eight times in all.
    for (const json& managers : {kNone, mega_managers}) {
        const json scope = {{"year", 2026}, {"orgs", kOrgs}, {"directions", kMegaDirections},
                            {"managers", managers}, {"brands", kNone}, {"mediaTypes", kNone}};
        // Takes its argument by value and adds the common filters to it: {"date":...} comes back
        // with year, orgs, directions, managers, brands and mediaTypes as well. On a shared key
        // the value from scope would win.
        auto with = [&](json extra) {
            for (const auto& [k, v] : scope.items()) extra[k] = v;
            return extra;
        };
        // A copy, so that the extra pointer is asked of the Mega total alone and total_parts stays
        // as it is.
        std::vector<std::string> mega_total = total_parts;
        mega_total.push_back("/prolong_sum");
        requests.push_back({"Sales Mega · RADO", "sales_mega_total", mega_total_args(managers), mega_total});
        requests.push_back({"Sales Mega · payments", "sales_mega_payments",
                            with({{"days", 7}, {"today", kToday}}), payment_window});
        // Here the months sit in a member of the answer, whereas the Sales Adv payment plan is
        // checked as a list in itself.
        requests.push_back({"Sales Mega · payments", "sales_mega_payment_plan", scope, {"/months"}});
        requests.push_back({"Sales Mega · payments", "sales_mega_debt", with({{"date", kToday}}),
                            {"/agency_total", "/clients_total", "/rows", "/by_month"}});
    }
    // The equipment requests ask for 2025, not 2026 as the other tabs do, both for the report year
    // and for leakYear.
    const std::vector<Request> rest = {
        {"Sales Eqt · Total", "sales_eqt_total",
         {{"year", 2025}, {"priceType", "GROSS"}, {"orgs", kEqtOrgs}, {"directions", kEqtDefaultDirections},
          {"managers", kNone}},
         eqt_total_parts},
        {"Sales Eqt · Total", "filter_domain",
         domain("enriched_clients", "Менеджер",
                {eq("год", 2025), in("Организация", kEqtOrgs), in("Направление деятельности", kEqtDirections)}),
         {""}},
        {"Sales Eqt · payments", "sales_eqt_payment_plan",
         {{"orgs", kEqtOrgs}, {"directions", kEqtDefaultDirections}, {"leakYear", 2025}, {"leakOrgs", kEqtOrgs},
          {"leakDirections", kEqtDefaultDirections}, {"leakManagers", kNone}},
         {"/months"}},
        {"Sales Eqt · payments", "sales_eqt_debt",
         {{"date", kToday}, {"orgs", kEqtOrgs}, {"directions", kEqtDefaultDirections}}, four_debts},

        {"SK1/2/3 · СК1 и СК2", "sk12_quarters", {{"year", 2026}, {"orgs", kOrgs}, {"directions", kAdvDirections}},
         {"/sk1", "/sk2", "/sk3"}},
        {"SK1/2/3", "filter_domain",
         domain("enriched_clients", "Направление деятельности", {in("Организация", kOrgs)}), {""}},
        {"SK1/2/3", "filter_domain", domain("enriched_clients", "Вид медиа", {in("Организация", kOrgs)}), {""}},
        {"SK1/2/3 · СК3", "sk3_tab2",
         {{"year", 2026}, {"orgs", kOrgs}, {"directions", kAdvDirections}, {"projectSources", kNone}},
         {"/on_hands/rows", "/pay/rows", "/dolg/rows"}},
        {"SK1/2/3 · СК3", "filter_domain",
         domain("enriched_clients", "Источник проекта", {eq("год", 2026), in("Организация", kOrgs)}), {""}},

        {"Payments", "payments_plan_fact", {{"years", {2025, 2026}}, {"orgs", kOrgs}, {"directions", kAdvDirections}},
         {"/fact_months", "/rows", "/total/fact_sum", "/total/plan_sum"}},
    };
    requests.insert(requests.end(), rest.begin(), rest.end());

    // A failed request does not keep the later ones from being sent.
    for (const Request& r : requests) expect_filled(r, send(r.command, r.args));
}

// The equipment pages at the smallest sizes, including those whose last block of advertising
// lines is cut short: the equipment lines come after it.
TEST(FreshPageSizes, EquipmentPagesHoldDataFromTheSmallestDatabaseOn) {
    // The braced list needs a single element type, hence int64_t{997} beside the kMinRows values.
    for (const int64_t rows : {ostrel::demo::kMinRows, ostrel::demo::kMinRows + 1, ostrel::demo::kMinRows + 3, int64_t{997}}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        // Each size gets its own directory and database. It is declared before ctx, so at the end
        // of each pass ctx is destroyed first and the directory after it.
        ostrel::testing::TempDir dir;
        const std::string path = dir.file("demo.duckdb");
        ostrel::demo::write_demo_database(path, rows, ostrel::demo::kDefaultSeed);
        const ostrel::CommandContext ctx{
            std::make_shared<ostrel::AppState>(ostrel::make_source("duckdb_local", path, "http://127.0.0.1:9", std::nullopt), false),
            {}, {}};
        // The same three equipment reports and pointers as in the test above, without the manager
        // list.
        const std::vector<Request> requests = {
            {"Sales Eqt · Total", "sales_eqt_total",
             {{"year", 2025}, {"priceType", "GROSS"}, {"orgs", kEqtOrgs}, {"directions", kEqtDefaultDirections},
              {"managers", kNone}},
             {"/sales_year", "/paid_year", "/months", "/equipment_rows", "/manager_quarters/rows", "/brand_quarters/rows",
              "/brand_sunburst", "/yoy_months"}},
            {"Sales Eqt · payments", "sales_eqt_payment_plan",
             {{"orgs", kEqtOrgs}, {"directions", kEqtDefaultDirections}, {"leakYear", 2025}, {"leakOrgs", kEqtOrgs},
              {"leakDirections", kEqtDefaultDirections}, {"leakManagers", kNone}},
             {"/months"}},
            {"Sales Eqt · payments", "sales_eqt_debt", {{"date", kToday}, {"orgs", kEqtOrgs}, {"directions", kEqtDefaultDirections}},
             {"/agency_total", "/clients_total", "/agency_rows", "/client_rows"}},
        };
        // Goes to send_command directly, because this test has its own context per size instead of
        // the suite's shared one.
        for (const Request& r : requests) expect_filled(r, send_command(ctx, r.command, r.args));
    }
}

}  // namespace
