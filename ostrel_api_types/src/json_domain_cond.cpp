// DomainCond to and from already-parsed JSON values (the page's arguments, request bodies).
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "ostrel/json.hpp"

namespace ostrel {

namespace {

// The same message for each failure to match, whichever member was missing or wrong.
constexpr const char* kNoVariant = "data did not match any variant of untagged enum DomainCond";

// Empty when the value does not fit, so the caller can try the other form. Further members are
// ignored, and a float such as 5.0 does not count as an integer.
std::optional<DomainCondEq> try_eq(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto col = value.find("col");
    const auto eq = value.find("eq");
    if (col == value.end() || !col->is_string() || eq == value.end() || !eq->is_number_integer()) {
        return std::nullopt;
    }
    // nlohmann keeps non-negative parsed integers as unsigned. They are compared before the cast,
    // as 18446744073709551615 read as int64_t would turn into -1 and pass the range check.
    if (eq->is_number_unsigned()) {
        const auto v = eq->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        return DomainCondEq{col->get<std::string>(), static_cast<int32_t>(v)};
    }
    const auto v = eq->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return DomainCondEq{col->get<std::string>(), static_cast<int32_t>(v)};
}

std::optional<DomainCondIn> try_in(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto col = value.find("col");
    const auto in = value.find("in");
    if (col == value.end() || !col->is_string() || in == value.end() || !in->is_array()) {
        return std::nullopt;
    }
    DomainCondIn cond{col->get<std::string>(), {}};
    cond.in.reserve(in->size());
    for (const auto& element : *in) {
        // One element that is not a string refuses the whole list; an empty list is accepted.
        if (!element.is_string()) return std::nullopt;
        cond.in.push_back(element.get<std::string>());
    }
    return cond;
}

template <class Int>
std::string integer_text(Int value) {
    // Room for the longest 64-bit values, 20 characters with the sign, for both types used below.
    // to_chars writes no terminating zero, so the text ends at the pointer it returns.
    char buf[24];
    return "integer `" + std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr) + "`";
}

// The value found, as the reader's invalid-type messages describe it.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return integer_text(value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return integer_text(value.get<uint64_t>());
        case nlohmann::json::value_t::number_float: {
            char buf[detail::kDoubleTextMax];
            return "floating point `" + std::string(buf, detail::format_double(buf, value.get<double>())) +
                   "`";
        }
        case nlohmann::json::value_t::string:
            return "string " + detail::quote_for_message(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "unit value";
    }
}

}  // namespace

// Writes the forms that domain_cond_from_value reads, with one of "eq" and "in" and never both.
nlohmann::json domain_cond_to_value(const DomainCond& cond) {
    // nlohmann's objects keep members sorted by name, so "col" always comes first.
    nlohmann::json value = nlohmann::json::object();
    if (const auto* eq = std::get_if<DomainCondEq>(&cond)) {
        value["col"] = eq->col;
        value["eq"] = eq->eq;
    } else {
        const auto& in = std::get<DomainCondIn>(cond);
        value["col"] = in.col;
        value["in"] = in.in;
    }
    return value;
}

nlohmann::json domain_conds_to_value(const std::vector<DomainCond>& conds) {
    // An empty list gives `[]` and not null, because value starts as an array.
    nlohmann::json value = nlohmann::json::array();
    for (const auto& cond : conds) value.push_back(domain_cond_to_value(cond));
    return value;
}

DomainCond domain_cond_from_value(const nlohmann::json& value) {
    // Eq first: an object carrying both "eq" and "in" is an Eq when its "eq" reads.
    if (auto eq = try_eq(value)) return std::move(*eq);
    // Reached also when an "eq" is present but does not read: {"col":"a","eq":"x","in":["b"]}
    // becomes an In.
    if (auto in = try_in(value)) return std::move(*in);
    throw Error(kNoVariant);
}

std::vector<DomainCond> domain_conds_from_value(const nlohmann::json& value) {
    // Only the outer value gets its type described, as in "invalid type: map, expected a
    // sequence"; elements that fail report kNoVariant.
    if (!value.is_array()) throw Error("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<DomainCond> conds;
    conds.reserve(value.size());
    // The first element that does not fit throws, so no partial list is returned.
    for (const auto& element : value) conds.push_back(domain_cond_from_value(element));
    return conds;
}

}  // namespace ostrel
