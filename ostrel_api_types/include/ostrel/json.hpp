// JSON form of the records: a compact writer straight into a byte buffer and a pull reader
// with positions in its messages. (Interface fixed here; implementation in src/json_*.cpp.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/error.hpp"
#include "ostrel/records.hpp"

namespace ostrel {

// Appends the compact JSON text of `value` (a record, a list of records, a list of texts, ...)
// to `out`. Never fails.
template <class T>
void write_json(std::string& out, const T& value);

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

// Reads a whole JSON text as T (a record or a list of records); only whitespace may follow.
// Throws ostrel::Error whose message ends in " at line {} column {}".
template <class T>
T from_json(std::string_view text);

ServerEvent read_server_event(std::string_view text);

nlohmann::json domain_cond_to_value(const DomainCond& cond);
nlohmann::json domain_conds_to_value(const std::vector<DomainCond>& conds);
// Throws ostrel::Error("data did not match any variant of untagged enum DomainCond") and the
// like for the list itself.
std::vector<DomainCond> domain_conds_from_value(const nlohmann::json& value);

}  // namespace ostrel
