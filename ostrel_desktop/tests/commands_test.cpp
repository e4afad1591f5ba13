/*
 * Checks how a command name and its payload from the page become a call on the data source, and
 * how the result becomes the answer's JSON. Most reports of the fake source throw an error that
 * spells out the arguments received, so one string comparison covers decoding, parameter order and
 * the error path together. The run helper dispatches against a fresh state and flattens the
 * outcome to "ok ", "err " or "<declined>", which the tables compare exactly. The last test goes
 * through the application's handler with a whole request, to cover the reply and the hand-back of
 * unknown names.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <variant>

#include "app.hpp"
#include "commands.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"

using namespace ostrel;
using nlohmann::json;

namespace {

// A source that answers every report with an error text naming the arguments it received, so
// the table below can see exactly what reached the operation.
class EchoSource final : public DataSource {
public:
    // The quotes keep an empty string, shown as '', apart from a missing value, and the text '5'
    // apart from the number 5. Quotes inside the text are not escaped.
    static std::string show(const std::string& s) { return "'" + s + "'"; }
    static std::string show(int32_t v) { return std::to_string(v); }
    // Goes through the JSON writer so that a whole number still shows as floating point: a
    // minAmount of 0 is echoed as 0.0, which proves it reached the report as a double.
    static std::string show(double v) { return to_json(v); }
    // A missing value is written without quotes, so it cannot be confused with the string 'none'.
    static std::string show(const std::optional<std::string>& v) { return v ? show(*v) : "none"; }
    // Elements go through the overload for their own type, so a list of years shows bare numbers
    // and a list of names shows quoted ones. An empty list gives [].
    template <class T>
    static std::string show(const std::vector<T>& v) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            out += show(v[i]);
        }
        return out + "]";
    }
    // Shows the condition as decoded, not as sent. In the table below, a condition with both
    // "eq":1 and "in":["x"] comes back with "eq" alone, while one whose "eq" is the string "2"
    // comes back with its "in" list.
    static std::string show(const DomainCond& c) { return domain_cond_to_value(c).dump(); }
    // Throws on every path, and noreturn tells the compiler so; that is why the overrides below
    // can declare a result type and still have no return statement.
    template <class... A>
    [[noreturn]] static void echo(const char* op, const A&... args) {
        std::string out = op;
        out += "(";
        // Counts the arguments already written: the test sees 0 for the first and adds no comma,
        // then adds one before each later argument. The fold runs left to right, so echo("yoy",
        // 2026, 2025) gives yoy(2026,2025).
        std::size_t i = 0;
        ((out += (i++ ? "," : "") + show(args)), ...);
        // Error is the type the dispatcher is expected to turn into a failed answer carrying this
        // text unchanged.
        throw Error(out + ")");
    }

    std::string name() const override { return "echo"; }
    std::vector<TopClientsRow> top_clients(int32_t y, int32_t l) const override { echo("top_clients", y, l); }
    std::vector<DebtRow> debt(const std::string& d, double m) const override { echo("debt", d, m); }
    std::vector<YoYRow> yoy(int32_t y, int32_t p) const override { echo("yoy", y, p); }
    std::vector<SalesRow> sales_mega(int32_t y, const std::optional<std::string>& a) const override {
        echo("sales_mega", y, a);
    }
    std::vector<SalesRow> sales_equipment(int32_t y) const override { return {SalesRow{"id", "", "", "", "", static_cast<double>(y), 0, 0, ""}}; }
    std::vector<SalesRow> sk123(int32_t y, int32_t k) const override { echo("sk123", y, k); }
    // Succeeds with no rows instead of echoing, which lets the table check that an empty report is
    // answered as [] and not as null.
    std::vector<SalesRow> payments(int32_t) const override { return {}; }
    std::vector<SalesByMonthRow> sales_by_month(int32_t y, const std::optional<std::string>& a) const override {
        echo("sales_by_month", y, a);
    }
    // The five lists share one type, so the compiler would accept them in any order. The echo
    // keeps the parameter order, which is what exposes a swap.
    SalesAdvTotal sales_adv_total(int32_t y, const std::string& p, const StrList& o, const StrList& d,
                                  const StrList& m, const StrList& b, const StrList& t) const override {
        echo("sales_adv_total", y, p, o, d, m, b, t);
    }
    SalesMegaTotal sales_mega_total(int32_t y, const std::string& p, const StrList& o, const StrList& d,
                                    const StrList& m, const StrList& b, const StrList& t) const override {
        echo("sales_mega_total", y, p, o, d, m, b, t);
    }
    SalesAdvPayments sales_adv_payments(int32_t n, const std::optional<std::string>& t, const StrList& o,
                                        const StrList& d) const override {
        echo("sales_adv_payments", n, t, o, d);
    }
    std::vector<PaymentPlanMonth> sales_adv_payment_plan(const StrList& o, const StrList& d) const override {
        echo("sales_adv_payment_plan", o, d);
    }
    SalesAdvDebt sales_adv_debt(const std::string& dt, const StrList& o, const StrList& d) const override {
        echo("sales_adv_debt", dt, o, d);
    }
    // The year comes after the optional date here, unlike in the other reports that take lists,
    // where it comes first or is absent.
    SalesAdvPayments sales_mega_payments(int32_t n, const std::optional<std::string>& t, int32_t y, const StrList& o,
                                         const StrList& d, const StrList& m, const StrList& b,
                                         const StrList& mt) const override {
        echo("sales_mega_payments", n, t, y, o, d, m, b, mt);
    }
    MegaPaymentPlan sales_mega_payment_plan(int32_t y, const StrList& o, const StrList& d, const StrList& m,
                                            const StrList& b, const StrList& mt) const override {
        echo("sales_mega_payment_plan", y, o, d, m, b, mt);
    }
    SalesMegaDebt sales_mega_debt(const std::string& dt, int32_t y, const StrList& o, const StrList& d,
                                  const StrList& m, const StrList& b, const StrList& mt) const override {
        echo("sales_mega_debt", dt, y, o, d, m, b, mt);
    }
    SalesEqtTotal sales_eqt_total(int32_t y, const std::string& p, const StrList& o, const StrList& d,
                                  const StrList& m) const override {
        echo("sales_eqt_total", y, p, o, d, m);
    }
    // Takes two sets of lists: o and d are filled from orgs and directions, while lo, ld and lm
    // are filled from leakOrgs, leakDirections and leakManagers.
    MegaPaymentPlan sales_eqt_payment_plan(const StrList& o, const StrList& d, int32_t ly, const StrList& lo,
                                           const StrList& ld, const StrList& lm) const override {
        echo("sales_eqt_payment_plan", o, d, ly, lo, ld, lm);
    }
    SalesEqtDebt sales_eqt_debt(const std::string& dt, const StrList& o, const StrList& d) const override {
        echo("sales_eqt_debt", dt, o, d);
    }
    Sk12Quarters sk12_quarters(int32_t y, const StrList& o, const StrList& d) const override {
        echo("sk12_quarters", y, o, d);
    }
    // The last list is filled from the key projectSources, not from managers as in the total
    // reports.
    Sk3Tab2 sk3_tab2(int32_t y, const StrList& o, const StrList& d, const StrList& p) const override {
        echo("sk3_tab2", y, o, d, p);
    }
    PlanFactCohort payments_plan_fact(const std::vector<int32_t>& y, const StrList& o,
                                      const StrList& d) const override {
        echo("payments_plan_fact", y, o, d);
    }
    std::vector<TeamSalesTable> sales_adv_meeting(const std::string& dt, int32_t y, int32_t q) const override {
        echo("sales_adv_meeting", dt, y, q);
    }
    // Returns a real value so that the success path is covered too. For 2026 it gives a previous
    // year of 2025, and prev is left empty to show up as [].
    CumulativeSales sales_adv_cumulative(int32_t y) const override {
        CumulativeSales c;
        c.curr_year = y;
        c.prev_year = y - 1;
        // JSON has no NaN, so this sum must reach the page as null; written out as a number it
        // would make the answer unparsable.
        c.curr = {{"2026-01-01", std::numeric_limits<double>::quiet_NaN()}};
        return c;
    }
    std::vector<std::string> filter_domain(const std::string& t, const std::string& c,
                                           const std::vector<DomainCond>& conds) const override {
        echo("filter_domain", t, c, conds);
    }
    // The two absent optionals must appear as null rather than be left out, and the count of -1
    // must keep its sign, giving ["t",-1].
    DataSourceMetadata metadata() const override {
        return {"echo", "test", std::nullopt, std::nullopt, {{"t", -1}}};
    }
};

// Builds a new state and source for each call, so a case that changed the active source could not
// affect the cases after it.
CommandContext context() {
    return CommandContext{std::make_shared<AppState>(std::make_shared<EchoSource>(), false), {}, {}};
}

// A payload the case table owns (CommandPayload only refers to one).
using Payload = std::variant<json, std::vector<uint8_t>>;

// Reduces the three possible outcomes to one string, so that a table row needs nothing more than a
// name, a payload and the expected text.
std::string run(const std::string& name, const Payload& owned) {
    // The lambda takes its argument by reference on purpose: the payload refers to the value
    // inside owned, which lives until this function returns. With a by-value parameter it would
    // refer to a copy already destroyed.
    const CommandPayload payload = std::visit([](const auto& p) { return CommandPayload(p); }, owned);
    auto answer = dispatch_command(name, payload, context());
    // An empty optional means the name is not a command at all, which differs from a known command
    // that failed.
    if (!answer) return "<declined>";
    // The answer already holds serialized JSON, so a failed command's message appears here with
    // its quotes and escapes.
    return (answer->ok ? "ok " : "err ") + answer->json;
}

// Encodes the message as a JSON string, as the answer does, so table rows can be written with
// plain text and still match when it contains quotes or backslashes.
std::string err(const std::string& text) { return "err " + json(text).dump(); }

}  // namespace

// Fixes the exact wording of the rejections as well as the decoded values. Arguments are checked
// in parameter order and the first problem is the one reported: sales_adv_total given just a bad
// orgs value complains about the missing year.
TEST(Dispatcher, DecodingAndRejections) {
    // Supplies the five lists that sales_adv_total requires, so a row can reach the argument it is
    // about without failing earlier on a missing list.
    const json empty5 = {{"orgs", json::array()}, {"directions", json::array()}, {"managers", json::array()},
                         {"brands", json::array()}, {"mediaTypes", json::array()}};
    // Takes base by value, so empty5 stays intact for the next row. A key in extra replaces the
    // one in base: orgs given as null takes the place of the empty array and is then refused.
    auto with = [](json base, const json& extra) {
        for (auto& [k, v] : extra.items()) base[k] = v;
        return base;
    };
    // In these initializers a braced list of pairs that start with a string becomes an object, so
    // real lists must be written with json::array. Rows that use json::parse do so where the exact
    // number matters: 2026.0 has to stay floating point to be refused as an i32. A byte payload or
    // an array has no keys, which fails commands that take arguments but not metadata, which takes
    // none.
    const std::vector<std::tuple<std::string, Payload, std::string>> cases = {
        {"top_clients", json{{"year", 2026}}, err("invalid args `limit` for command `top_clients`: command top_clients missing required key limit")},
        {"top_clients", json{{"year", 2026}, {"limit", 5}, {"extra", "x"}}, err("top_clients(2026,5)")},
        {"top_clients", json::array({2026, 5}), err("invalid args `year` for command `top_clients`: command top_clients missing required key year")},
        {"top_clients", std::vector<uint8_t>{1, 2}, err("invalid args `year` for command `top_clients`: command top_clients expected a value for key year but the IPC call used a bytes payload")},
        {"yoy", json{{"year", "2026"}, {"prevYear", 2025}}, err("invalid args `year` for command `yoy`: invalid type: string \"2026\", expected i32")},
        {"yoy", json{{"year", 1.5}, {"prevYear", 2025}}, err("invalid args `year` for command `yoy`: invalid type: floating point `1.5`, expected i32")},
        {"yoy", json::parse(R"({"year": 2026.0, "prevYear": 2025})"), err("invalid args `year` for command `yoy`: invalid type: floating point `2026.0`, expected i32")},
        {"yoy", json::parse(R"({"year": 2147483648, "prevYear": 1})"), err("invalid args `year` for command `yoy`: invalid value: integer `2147483648`, expected i32")},
        {"yoy", json::parse(R"({"year": -2147483648, "prevYear": true})"), err("invalid args `prevYear` for command `yoy`: invalid type: boolean `true`, expected i32")},
        // The whole 32-bit range and nothing beyond it, as a lone integer and in a list.
        {"yoy", json::parse(R"({"year": 2147483647, "prevYear": -2147483648})"), err("yoy(2147483647,-2147483648)")},
        {"yoy", json::parse(R"({"year": -2147483649, "prevYear": 1})"), err("invalid args `year` for command `yoy`: invalid value: integer `-2147483649`, expected i32")},
        // Built in code, a positive integer is signed, not unsigned as the parser makes it.
        {"yoy", json{{"year", int64_t{2147483647}}, {"prevYear", int64_t{2147483648}}}, err("invalid args `prevYear` for command `yoy`: invalid value: integer `2147483648`, expected i32")},
        {"payments_plan_fact", json::parse(R"({"years": [-2147483648, 2147483647], "orgs": [], "directions": []})"), err("payments_plan_fact([-2147483648,2147483647],[],[])")},
        {"payments_plan_fact", json::parse(R"({"years": [2025, 2147483648], "orgs": [], "directions": []})"), err("invalid args `years` for command `payments_plan_fact`: invalid value: integer `2147483648`, expected i32")},
        {"yoy", json::parse(R"({"Year": 2026, "prevYear": 1})"), err("invalid args `year` for command `yoy`: command yoy missing required key year")},
        {"sales_mega", json{{"year", 2026}, {"agency", nullptr}}, err("sales_mega(2026,none)")},
        {"sales_mega", json{{"year", 2026}}, err("sales_mega(2026,none)")},
        {"sales_mega", json{{"year", 2026}, {"agency", ""}}, err("sales_mega(2026,'')")},
        {"sales_mega", json{{"year", 2026}, {"agency", 5}}, err("invalid args `agency` for command `sales_mega`: invalid type: integer `5`, expected a string")},
        {"debt", json{{"date", "2026-01-01"}, {"minAmount", 0}}, err("debt('2026-01-01',0.0)")},
        {"debt", json{{"date", "2026-01-01"}, {"minAmount", nullptr}}, err("invalid args `minAmount` for command `debt`: invalid type: null, expected f64")},
        {"sales_adv_total", json{{"orgs", 5}}, err("invalid args `year` for command `sales_adv_total`: command sales_adv_total missing required key year")},
        {"sales_adv_total", with(empty5, {{"year", 2026}, {"priceType", "NET"}, {"orgs", json::array({"a", 5})}}), err("invalid args `orgs` for command `sales_adv_total`: invalid type: integer `5`, expected a string")},
        {"sales_adv_total", with(empty5, {{"year", 2026}, {"priceType", "NET"}, {"orgs", nullptr}}), err("invalid args `orgs` for command `sales_adv_total`: invalid type: null, expected a sequence")},
        {"sales_adv_total", with(empty5, {{"year", 2026}, {"priceType", "GROSS"}, {"brands", json::array({"b\"1", "Ж"})}}), err("sales_adv_total(2026,'GROSS',[],[],[],['b\"1','Ж'],[])")},
        {"sales_adv_total", with(empty5, {{"year", 2026}, {"priceType", json::object()}}), err("invalid args `priceType` for command `sales_adv_total`: invalid type: map, expected a string")},
        {"payments_plan_fact", json{{"years", json::array({2025, "2026"})}, {"orgs", json::array()}, {"directions", json::array()}}, err("invalid args `years` for command `payments_plan_fact`: invalid type: string \"2026\", expected i32")},
        {"payments_plan_fact", json{{"years", nullptr}}, err("invalid args `years` for command `payments_plan_fact`: invalid type: null, expected a sequence")},
        {"payments_plan_fact", json{{"years", json::array({2025, 2026})}, {"orgs", json::array()}, {"directions", json::array({"x"})}}, err("payments_plan_fact([2025,2026],[],['x'])")},
        {"sales_eqt_payment_plan", json{{"orgs", json::array()}, {"directions", json::array()}, {"leakYear", 2025}, {"leakOrgs", json::array()}, {"leakDirections", json::array()}, {"leakManagers", json::array({"m"})}}, err("sales_eqt_payment_plan([],[],2025,[],[],['m'])")},
        {"sales_mega_payments", with(empty5, {{"days", 7}, {"today", nullptr}, {"year", 2026}}), err("sales_mega_payments(7,none,2026,[],[],[],[],[])")},
        {"filter_domain", json{{"table", "t"}, {"column", "c"}, {"conds", json::parse(R"([{"col":"a","eq":1,"in":["x"]},{"col":"b","eq":"2","in":[]}])")}}, err(R"(filter_domain('t','c',[{"col":"a","eq":1},{"col":"b","in":[]}]))")},
        {"filter_domain", json{{"table", "t"}, {"column", "c"}, {"conds", json::parse(R"([{"col":"a","eq":2.5}])")}}, err("invalid args `conds` for command `filter_domain`: data did not match any variant of untagged enum DomainCond")},
        {"filter_domain", json{{"table", "t"}, {"column", "c"}, {"conds", json::array({json::array({"a", 1})})}}, err("invalid args `conds` for command `filter_domain`: data did not match any variant of untagged enum DomainCond")},
        {"metadata", std::vector<uint8_t>{}, R"(ok {"name":"echo","source_type":"test","db_path":null,"last_updated":null,"row_counts":[["t",-1]]})"},
        {"metadata", json::array(), R"(ok {"name":"echo","source_type":"test","db_path":null,"last_updated":null,"row_counts":[["t",-1]]})"},
        {"payments", json{{"year", 2026}}, "ok []"},
        {"sales_adv_cumulative", json{{"year", 2026}}, R"(ok {"prev_year":2025,"curr_year":2026,"prev":[],"curr":[{"date":"2026-01-01","sum":null}]})"},
        {"switch_source", std::vector<uint8_t>{7}, err("invalid args `sourceType` for command `switch_source`: command switch_source expected a value for key sourceType but the IPC call used a bytes payload")},
        {"switch_source", json::object(), err("invalid args `sourceType` for command `switch_source`: command switch_source missing required key sourceType")},
        {"Metadata", json::object(), "<declined>"},
        {"metadata ", json::object(), "<declined>"},
        {"sales_adv", json::object(), "<declined>"},
        {"plugin:app|version", json::object(), "<declined>"},
    };
    // Several rows share a command name, so on a failure the expected text, not the name, tells
    // which row it was.
    for (const auto& [name, payload, expected] : cases) EXPECT_EQ(run(name, payload), expected) << name;
}

// Sends one set of arguments to every command that takes lists, so each command must pick its own
// keys and pass over the others.
TEST(Dispatcher, FilterListsReachTheirParameters) {
    // Every list has values of its own, so one dropped, emptied or sent in another list's place
    // shows in the echo. Keys a command does not take are ignored.
    const json args = {{"year", 2026}, {"priceType", "NET"}, {"days", 7}, {"today", "2026-01-02"},
                       {"date", "2026-01-01"}, {"leakYear", 2025}, {"years", json::array({2025})},
                       {"orgs", json::array({"o1", "o2"})}, {"directions", json::array({"d"})},
                       {"managers", json::array({"m"})}, {"brands", json::array({"b"})},
                       {"mediaTypes", json::array({"t"})}, {"projectSources", json::array({"p"})},
                       {"leakOrgs", json::array({"lo"})}, {"leakDirections", json::array({"ld"})},
                       {"leakManagers", json::array({"lm"})}};
    // The orgs list has two values, so keeping just its first element would show as well. The
    // years also differ: year is 2026 while leakYear is 2025, so a mix-up in
    // sales_eqt_payment_plan is visible.
    const std::pair<const char*, const char*> cases[] = {
        {"sales_adv_total", "sales_adv_total(2026,'NET',['o1','o2'],['d'],['m'],['b'],['t'])"},
        {"sales_mega_total", "sales_mega_total(2026,'NET',['o1','o2'],['d'],['m'],['b'],['t'])"},
        {"sales_eqt_total", "sales_eqt_total(2026,'NET',['o1','o2'],['d'],['m'])"},
        {"sales_adv_payments", "sales_adv_payments(7,'2026-01-02',['o1','o2'],['d'])"},
        {"sales_mega_payments", "sales_mega_payments(7,'2026-01-02',2026,['o1','o2'],['d'],['m'],['b'],['t'])"},
        {"sales_adv_payment_plan", "sales_adv_payment_plan(['o1','o2'],['d'])"},
        {"sales_mega_payment_plan", "sales_mega_payment_plan(2026,['o1','o2'],['d'],['m'],['b'],['t'])"},
        {"sales_eqt_payment_plan", "sales_eqt_payment_plan(['o1','o2'],['d'],2025,['lo'],['ld'],['lm'])"},
        {"sales_adv_debt", "sales_adv_debt('2026-01-01',['o1','o2'],['d'])"},
        {"sales_eqt_debt", "sales_eqt_debt('2026-01-01',['o1','o2'],['d'])"},
        {"sales_mega_debt", "sales_mega_debt('2026-01-01',2026,['o1','o2'],['d'],['m'],['b'],['t'])"},
        {"sk12_quarters", "sk12_quarters(2026,['o1','o2'],['d'])"},
        {"sk3_tab2", "sk3_tab2(2026,['o1','o2'],['d'],['p'])"},
        {"payments_plan_fact", "payments_plan_fact([2025],['o1','o2'],['d'])"},
    };
    // The arguments are copied into a temporary Payload for each call, which lives until run has
    // returned its string.
    for (const auto& [name, echoed] : cases) EXPECT_EQ(run(name, args), err(echoed)) << name;
}

// Covers two failures that do not come from decoding: an error thrown by the report itself, and a
// context that has no application state.
TEST(Dispatcher, HandlerErrorsPassThroughUnchanged) {
    // Quotes, backslashes and line breaks in an error reach the page as one JSON string.
    EXPECT_EQ(run("sales_mega", json{{"year", 2026}, {"agency", "a\"b\\c\nd"}}),
              err("sales_mega(2026,'a\"b\\c\nd')"));
    // A default context carries no state. The name is still recognised, so the result must be a
    // failed answer and not the empty optional that stands for an unknown command.
    auto no_state = dispatch_command("metadata", json::object(), CommandContext{});
    // Stops the test here if the command was declined, because the next line dereferences the
    // optional.
    ASSERT_TRUE(no_state.has_value());
    EXPECT_FALSE(no_state->ok);
}

// Sends a payload of 100000 nested arrays to a known and to an unknown command, since both ways
// through the handler receive the payload and either could copy it.
TEST(AppHandler, DeeplyNestedArgumentsAreNeverCopied) {
    // Copying a value this deep recursed until the worker's stack overflowed; the handler must
    // only refer to the request's payload (parsing and freeing it do not recurse).
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const shell::CommandHandler handler = command_handler({}, {});
    for (const char* name : {"metadata", "no_such_command"}) {
        // Declared outside the inner block because the reply callback holds a reference to it and
        // may still run while the request is being destroyed.
        std::vector<std::string> got;
        bool handled = false;
        {
            // The request and its reply live in this block alone, so by the time the checks run,
            // an answer given on destruction has been collected too. The parsed value is passed as
            // a temporary, which leaves the test with no copy of its own.
            shell::Request req(name, json::parse(deep), "main", "main",
                               shell::Reply(name, [&](std::string e) { got.push_back(std::move(e)); }));
            handled = handler(req);
        }
        // Exactly one reply is required for both names: none would leave the page waiting, and a
        // second would answer the same call twice. The assertion also guards the access to got[0]
        // below.
        ASSERT_EQ(got.size(), 1u) << name;
        // Converted to a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(name) == "metadata") {
            EXPECT_TRUE(handled);
            // No state was registered for this request, so the command must fail on its state
            // argument before any report runs; the nested payload plays no part in the message.
            EXPECT_EQ(json::parse(got[0])["error"],
                      "state `AppState` is not registered; command `metadata` cannot take its argument `state`");
        } else {
            // The reply to the unknown name is counted above, but its text is not checked here;
            // what matters is that the handler returns false.
            EXPECT_FALSE(handled) << "a name that is no command is left to the shell";
        }
    }
}
