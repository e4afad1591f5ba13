/*
 * Answers the page's commands: finds the name in a table, decodes the JSON arguments, runs the
 * report on the active data source and returns its result or an error as JSON text.
 * dispatch_command wraps the request in an Args and calls the handler, which reads its arguments
 * before it enters report, so a bad argument takes no turn on the local engine. Argument faults
 * travel as ArgError up to dispatch_command, while report turns source faults into rejected
 * answers itself. Reports on the local engine pass through a ticket queue that limits how many run
 * at once, and command_lane names the lane for each command.
 */
#include "commands.hpp"

#include <functional>
#include <limits>
#include <unordered_map>

#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

namespace ostrel {

namespace {

using nlohmann::json;

// A rejected argument: its key and the reason.
struct ArgError {
    // Has no base class, so a catch for Error or std::exception lets it through; dispatch_command
    // is where it is caught.
    std::string key;
    std::string reason;
};

// How a found value is described in a rejection reason.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + to_json(v.get<double>()) + "`";
        case json::value_t::string: return "string " + detail::quote_for_message(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// A value of the wrong kind; the key is added where the argument is read.
Error invalid_type(const json& v, const char* expected) {
    // For `true` where a number is due, the text is "invalid type: boolean `true`, expected i32".
    return Error("invalid type: " + describe(v) + ", expected " + expected);
}

// Takes whole JSON numbers within the range of int32_t. 2024.0 is parsed as a floating point
// number and fails as a wrong type, while 3000000000 is an integer and fails as a wrong value.
int32_t read_i32(const json& v) {
    if (v.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so each kind is compared in its own
        // type. Read as int64_t, 18446744073709551615 would become -1 and pass the range test.
        const bool fits = v.is_number_unsigned()
                              ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                              : v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                    v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (fits) return static_cast<int32_t>(v.get<int64_t>());
        throw Error("invalid value: " + describe(v) + ", expected i32");
    }
    throw invalid_type(v, "i32");
}

std::string read_text(const json& v) {
    if (!v.is_string()) throw invalid_type(v, "a string");
    return v.get<std::string>();
}

// Applies `element` to each entry in order. The first bad entry throws and discards the whole
// list, and the message does not say at which index it stood; an empty array gives an empty
// vector.
template <class Fn>
std::vector<std::invoke_result_t<Fn&, const json&>> list(const json& v, Fn&& element) {
    if (!v.is_array()) throw invalid_type(v, "a sequence");
    std::vector<std::invoke_result_t<Fn&, const json&>> out;
    out.reserve(v.size());
    for (const json& e : v) out.push_back(element(e));
    return out;
}

// Decodes the keyed arguments of one request, in the order they are asked for.
class Args {
public:
    // Both arguments are held by reference, so the name and the payload must outlive this object;
    // dispatch_command keeps it on the stack for the one call.
    Args(const std::string& command, const CommandPayload& payload) : command_(command), payload_(payload) {}

    int32_t i32(const char* key) { return read(key, read_i32); }
    double f64(const char* key) {
        return read(key, [](const json& v) {
            // Integers count as numbers too, so 1000 is accepted and read as 1000.0.
            if (!v.is_number()) throw invalid_type(v, "f64");
            return v.get<double>();
        });
    }
    std::string text(const char* key) { return read(key, read_text); }
    std::vector<int32_t> i32_list(const char* key) { return read(key, [](const json& v) { return list(v, read_i32); }); }
    StrList text_list(const char* key) { return read(key, [](const json& v) { return list(v, read_text); }); }
    // The filter lists that most reports take, decoded in this order.
    struct FiveLists {
        StrList orgs, directions, managers, brands, media_types;
    };
    // Decoding ends at the first key that fails, so the order decides which key is reported: with
    // "orgs" and "brands" both missing, the page hears about "orgs".
    FiveLists five_lists() {
        // Braced initialisation evaluates its elements in order, so the keys decode in this order.
        return FiveLists{text_list("orgs"), text_list("directions"), text_list("managers"), text_list("brands"),
                         text_list("mediaTypes")};
    }
    std::vector<DomainCond> conds(const char* key) {
        return read(key, [](const json& v) {
            if (!v.is_array()) throw invalid_type(v, "a sequence");
            // Only the outer array is checked here. The entries are left to
            // domain_conds_from_value, and an Error from it gets the key added in read.
            return domain_conds_from_value(v);
        });
    }
    // A missing key, a null and arguments that are no object all give nullopt. A value of another
    // kind, such as 5, is still rejected, and an empty string counts as a value.
    std::optional<std::string> opt_text(const char* key) {
        if (payload_.is_bytes()) throw ArgError{key, bytes_reason(key)};
        const json& p = payload_.args();
        if (!p.is_object()) return std::nullopt;
        auto it = p.find(key);
        if (it == p.end() || it->is_null()) return std::nullopt;
        try {
            return read_text(*it);
        } catch (const Error& reason) {
            throw ArgError{key, reason.text()};
        }
    }

private:
    // Finds a required key and lets `fn` decode its value. Unlike in opt_text, a null is handed to
    // `fn`, so it fails as "invalid type: null", whereas an absent key fails as missing.
    template <class Fn>
    auto read(const char* key, Fn&& fn) -> decltype(fn(std::declval<const json&>())) {
        if (payload_.is_bytes()) throw ArgError{key, bytes_reason(key)};
        const json& p = payload_.args();
        auto it = p.is_object() ? p.find(key) : p.end();
        if (!p.is_object() || it == p.end()) {
            throw ArgError{key, "command " + command_ + " missing required key " + key};
        }
        try {
            return fn(*it);
        } catch (const Error& reason) {
            // The decoders know the value but not its key, so their Error is rethrown with the key
            // attached.
            throw ArgError{key, reason.text()};
        }
    }

    std::string bytes_reason(const char* key) const {
        return "command " + command_ + " expected a value for key " + key + " but the IPC call used a bytes payload";
    }

    const std::string& command_;
    const CommandPayload& payload_;
};

// Runs a report against the active source and encodes its outcome.
template <class Fn>
CommandAnswer report(const AppState& state, Fn&& op) {
    try {
        // This reference keeps the source alive until the report ends, even if switch_source
        // replaces it meanwhile; the report then finishes on the source it began with. The call
        // stands inside the try so that a poisoned lock becomes a rejected answer too.
        DataSourceHandle source = state.ds();
        struct Turn {
            // Takes a turn when built and gives it back when destroyed, so a throwing report
            // returns it as well. Copying is deleted because a copy would give back a turn that it
            // never took.
            Turn() { detail::local_report_turns().take(); }
            ~Turn() { detail::local_report_turns().give(); }
            Turn(const Turn&) = delete;
            Turn& operator=(const Turn&) = delete;
        };
        // Stays empty for sources other than the local engine, which run without a limit. Declared
        // outside the `if` so that the turn lasts through the encoding of the result.
        std::optional<Turn> turn;
        if (dynamic_cast<const LocalDuckDB*>(source.get())) turn.emplace();
        auto result = op(*source);
        std::string body;
        body.reserve(128);
        write_json(body, result);
        return {true, std::move(body)};
    } catch (const Error& e) {
        return {false, json_string(e.text())};
    } catch (const std::exception& e) {
        // A fault outside our error type still answers the page instead of losing the request.
        return {false, json_string(e.what())};
    }
}

using Handler = std::function<CommandAnswer(Args&, AppState&, const CommandContext&)>;

// Built on the first call, which the language guards against concurrent callers, and only read
// afterwards, so lookups need no lock. The lambdas given to report capture the decoded arguments
// by reference, which holds because report runs them before it returns.
const std::unordered_map<std::string, Handler>& command_table() {
    static const std::unordered_map<std::string, Handler> table = {
        {"top_clients", [](Args& a, AppState& s, const CommandContext&) {
             // Each argument is read in a statement of its own, since C++ leaves the evaluation
             // order of call arguments open. With both keys missing, "year" is the one reported.
             auto year = a.i32("year");
             auto limit = a.i32("limit");
             return report(s, [&](const DataSource& d) { return d.top_clients(year, limit); });
         }},
        {"debt", [](Args& a, AppState& s, const CommandContext&) {
             auto date = a.text("date");
             auto min_amount = a.f64("minAmount");
             return report(s, [&](const DataSource& d) { return d.debt(date, min_amount); });
         }},
        {"yoy", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto prev_year = a.i32("prevYear");
             return report(s, [&](const DataSource& d) { return d.yoy(year, prev_year); });
         }},
        {"sales_mega", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto agency = a.opt_text("agency");
             return report(s, [&](const DataSource& d) { return d.sales_mega(year, agency); });
         }},
        {"sales_equipment", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             return report(s, [&](const DataSource& d) { return d.sales_equipment(year); });
         }},
        {"sk123", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto k = a.i32("k");
             return report(s, [&](const DataSource& d) { return d.sk123(year, k); });
         }},
        {"payments", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             return report(s, [&](const DataSource& d) { return d.payments(year); });
         }},
        {"sales_by_month", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto agency = a.opt_text("agency");
             return report(s, [&](const DataSource& d) { return d.sales_by_month(year, agency); });
         }},
        {"sales_adv_total", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto price_type = a.text("priceType");
             auto f = a.five_lists();
             return report(s, [&](const DataSource& d) {
                 return d.sales_adv_total(year, price_type,
                     f.orgs, f.directions, f.managers, f.brands, f.media_types);
             });
         }},
        {"sales_mega_total", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto price_type = a.text("priceType");
             auto f = a.five_lists();
             return report(s, [&](const DataSource& d) {
                 return d.sales_mega_total(year, price_type,
                     f.orgs, f.directions, f.managers, f.brands, f.media_types);
             });
         }},
        {"sales_adv_payments", [](Args& a, AppState& s, const CommandContext&) {
             auto days = a.i32("days");
             auto today = a.opt_text("today");
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             return report(s, [&](const DataSource& d) { return d.sales_adv_payments(days, today, orgs, directions); });
         }},
        {"sales_adv_payment_plan", [](Args& a, AppState& s, const CommandContext&) {
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             return report(s, [&](const DataSource& d) { return d.sales_adv_payment_plan(orgs, directions); });
         }},
        {"sales_adv_debt", [](Args& a, AppState& s, const CommandContext&) {
             auto date = a.text("date");
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             return report(s, [&](const DataSource& d) { return d.sales_adv_debt(date, orgs, directions); });
         }},
        {"sales_mega_payments", [](Args& a, AppState& s, const CommandContext&) {
             auto days = a.i32("days");
             auto today = a.opt_text("today");
             auto year = a.i32("year");
             auto f = a.five_lists();
             return report(s, [&](const DataSource& d) {
                 return d.sales_mega_payments(days, today, year,
                     f.orgs, f.directions, f.managers, f.brands, f.media_types);
             });
         }},
        {"sales_mega_payment_plan", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto f = a.five_lists();
             return report(s, [&](const DataSource& d) {
                 return d.sales_mega_payment_plan(year, f.orgs, f.directions, f.managers, f.brands, f.media_types);
             });
         }},
        {"sales_mega_debt", [](Args& a, AppState& s, const CommandContext&) {
             auto date = a.text("date");
             auto year = a.i32("year");
             auto f = a.five_lists();
             return report(s, [&](const DataSource& d) {
                 return d.sales_mega_debt(date, year, f.orgs, f.directions, f.managers, f.brands, f.media_types);
             });
         }},
        {"sales_eqt_total", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto price_type = a.text("priceType");
             // Keys that no handler asks for are not looked at, so "brands" or "mediaTypes" sent
             // with this command are ignored, not rejected.
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             auto managers = a.text_list("managers");
             return report(s, [&](const DataSource& d) {
                 return d.sales_eqt_total(year, price_type, orgs, directions, managers);
             });
         }},
        {"sales_eqt_payment_plan", [](Args& a, AppState& s, const CommandContext&) {
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             // The year and the three lists from here on are required like the others; a list
             // without entries has to be sent as [], since a missing key is rejected.
             auto leak_year = a.i32("leakYear");
             auto leak_orgs = a.text_list("leakOrgs");
             auto leak_directions = a.text_list("leakDirections");
             auto leak_managers = a.text_list("leakManagers");
             return report(s, [&](const DataSource& d) {
                 return d.sales_eqt_payment_plan(orgs, directions, leak_year, leak_orgs, leak_directions,
                                                 leak_managers);
             });
         }},
        {"sales_eqt_debt", [](Args& a, AppState& s, const CommandContext&) {
             auto date = a.text("date");
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             return report(s, [&](const DataSource& d) { return d.sales_eqt_debt(date, orgs, directions); });
         }},
        {"sk12_quarters", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             return report(s, [&](const DataSource& d) { return d.sk12_quarters(year, orgs, directions); });
         }},
        {"sk3_tab2", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             auto project_sources = a.text_list("projectSources");
             return report(s, [&](const DataSource& d) { return d.sk3_tab2(year, orgs, directions, project_sources); });
         }},
        {"payments_plan_fact", [](Args& a, AppState& s, const CommandContext&) {
             auto years = a.i32_list("years");
             auto orgs = a.text_list("orgs");
             auto directions = a.text_list("directions");
             return report(s, [&](const DataSource& d) { return d.payments_plan_fact(years, orgs, directions); });
         }},
        {"sales_adv_meeting", [](Args& a, AppState& s, const CommandContext&) {
             auto date = a.text("date");
             auto year = a.i32("year");
             auto quarter = a.i32("quarter");
             return report(s, [&](const DataSource& d) { return d.sales_adv_meeting(date, year, quarter); });
         }},
        {"sales_adv_cumulative", [](Args& a, AppState& s, const CommandContext&) {
             auto year = a.i32("year");
             return report(s, [&](const DataSource& d) { return d.sales_adv_cumulative(year); });
         }},
        {"filter_domain", [](Args& a, AppState& s, const CommandContext&) {
             auto table = a.text("table");
             auto column = a.text("column");
             auto conds = a.conds("conds");
             return report(s, [&](const DataSource& d) { return d.filter_domain(table, column, conds); });
         }},
        {"metadata", [](Args&, AppState& s, const CommandContext&) {
             // Reads no argument, so the payload is never examined and even a bytes payload is
             // accepted.
             return report(s, [&](const DataSource& d) { return d.metadata(); });
         }},
        {"switch_source", [](Args& a, AppState& s, const CommandContext& ctx) {
             // Does not go through report and takes no turn, so a switch does not wait for running
             // local reports. A path or URL left out keeps the value from the configuration file.
             auto source_type = a.text("sourceType");
             auto db_path = a.opt_text("dbPath");
             auto api_url = a.opt_text("apiUrl");
             try {
                 return CommandAnswer{true, to_json(switch_source(ctx.emit, s, source_type, db_path, api_url,
                                                                  ctx.start_listener))};
             } catch (const Error& e) {
                 return CommandAnswer{false, json_string(e.text())};
             }
         }},
    };
    return table;
}

}  // namespace

// Gives the quoted and escaped form that rejected answers carry; the command handler parses it
// back, so it has to be valid JSON.
std::string json_string(const std::string& text) { return to_json(text); }

namespace detail {

// Blocks until it is this caller's turn, in order of arrival. With serving_ at 5 and one turn
// free, ticket 5 passes and moves serving_ to 6; ticket 6 then waits for a give(), and ticket 7
// cannot overtake it.
void LocalReportTurns::take() {
    std::function<void()> probe;
    {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = next_ticket_++;
        // Counted and uncounted under the same lock, so waiting() sees only callers that are
        // really blocked, not one that passes at once.
        ++waiting_;
        turn_.wait(lock, [&] { return ticket == serving_ && free_ > 0; });
        --waiting_;
        ++serving_;
        --free_;
        // Copied under the lock but called after its release, so a probe that calls waiting() does
        // not block on the mutex.
        probe = on_taken_;
    }
    // After two give() calls ticket 6 may wake before ticket 5, find serving_ still at 5 and sleep
    // again. Without this call it would go on sleeping beside a free turn.
    turn_.notify_all();  // the next ticket may have a turn too
    if (probe) probe();
}

// Must follow a take() by the same report; nothing here checks it, and an extra call would raise
// the number of reports that run at once.
void LocalReportTurns::give() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    // Wakes all waiters because only the one with the next ticket can proceed; a single wake-up
    // might reach another, which would go back to sleep.
    turn_.notify_all();
}

std::size_t LocalReportTurns::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// An empty function removes the probe. A take() that has already copied the old one still calls
// it.
void LocalReportTurns::set_on_taken(std::function<void()> probe) {
    std::lock_guard lock(mutex_);
    on_taken_ = std::move(probe);
}

// One queue serves every local source, so after a switch between two databases the reports still
// running on the old one count towards the same limit.
LocalReportTurns& local_report_turns() {
    // Never destroyed: a report thread may still hold a turn while the process ends.
    static LocalReportTurns* turns = new LocalReportTurns(kLocalReportsAtOnce);
    return *turns;
}

}  // namespace detail

// Puts reports in a lane named after the current source, such as "source 3"; after a switch the
// next ones get "source 4". The second value is the turn limit for the local engine and 0 for
// other sources, which take no turns.
shell::LaneChoice command_lane(const std::string& name, const AppState* state) {
    // These have no single source to be named after: without a state there is none, switch_source
    // replaces it, and unknown names go to the fallback.
    if (!state || name == "switch_source" || !command_table().contains(name)) return {"commands"};
    const bool local = dynamic_cast<const LocalDuckDB*>(state->ds().get()) != nullptr;
    return {"source " + std::to_string(state->source_number()), local ? kLocalReportsAtOnce : 0};
}

std::optional<CommandAnswer> dispatch_command(const std::string& name, const CommandPayload& payload,
                                              const CommandContext& ctx) {
    const auto& table = command_table();
    auto it = table.find(name);
    // nullopt means only that the name is unknown. The state is checked after this, so the
    // fallback still gets its names when no state is registered.
    if (it == table.end()) return std::nullopt;
    if (!ctx.state) {
        return CommandAnswer{false, json_string("state `AppState` is not registered; command `" + name +
                                                "` cannot take its argument `state`")};
    }
    Args args(name, payload);
    try {
        return it->second(args, *ctx.state, ctx);
    } catch (const ArgError& e) {
        // For "yoy" without its year the page receives "invalid args `year` for command `yoy`:
        // command yoy missing required key year".
        return CommandAnswer{false, json_string("invalid args `" + e.key + "` for command `" + name + "`: " + e.reason)};
    }
}

}  // namespace ostrel
