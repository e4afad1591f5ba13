// JSON form of the records: a compact writer straight into a byte buffer and a pull reader
// with positions in its messages. Both are driven by the records' field descriptors; the
// templates live in detail/json_write.hpp and detail/json_read.hpp, the byte-level work in
// src/json_*.cpp.
//
// Positions in reader messages: "{message} at line {L} column {C}", L counted from 1 and C the
// number of bytes of line L consumed when reading stopped (0 = before the line's first byte).
// Columns count bytes, not characters, so a Cyrillic letter moves the column by two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/detail/json_read.hpp"
#include "ostrel/detail/json_write.hpp"
#include "ostrel/error.hpp"
#include "ostrel/records.hpp"

namespace ostrel {

// Appends the compact JSON text of `value` (a record, a list of records, a list of texts, ...)
// to `out`. Never fails.
template <class T>
void write_json(std::string& out, const T& value) {
    detail::write_value(out, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

// Reads a whole JSON text as T (a record or a list of records); only whitespace may follow.
// Throws ostrel::Error whose message ends in " at line {} column {}".
template <class T>
T from_json(std::string_view text) {
    detail::JsonReader reader(text);
    T value{};
    detail::read_value(reader, value);
    reader.finish();
    return value;
}

// Reads one live-update message. Errors found while reading the text carry a position; the
// ones about "run_id" (checked after the whole value was read) carry none.
ServerEvent read_server_event(std::string_view text);

nlohmann::json domain_cond_to_value(const DomainCond& cond);
nlohmann::json domain_conds_to_value(const std::vector<DomainCond>& conds);
// Throws ostrel::Error("data did not match any variant of untagged enum DomainCond").
DomainCond domain_cond_from_value(const nlohmann::json& value);
// Throws ostrel::Error("data did not match any variant of untagged enum DomainCond") and the
// like for the list itself.
std::vector<DomainCond> domain_conds_from_value(const nlohmann::json& value);

}  // namespace ostrel
