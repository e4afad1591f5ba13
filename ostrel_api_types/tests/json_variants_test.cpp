// DomainCond through document values, and the live-update message reader.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/json.hpp"

namespace ostrel {
namespace {

using nlohmann::json;

TEST(DomainCondJson, ReadsEqBeforeIn) {
    // `eq` wins when it holds a whole number within int32_t, even if `in` is present too. A string
    // "2025", the float 2025.0 and 2147483648, one past the int32_t limit, do not qualify, so
    // those rows fall through to `in`.
    const struct {
        const char* value;
        // The lowest value is spelled -2147483647 - 1 in the table because the literal 2147483648
        // does not fit an int and its negation would have a wider type.
        DomainCond cond;
    } cases[] = {
        {R"({"col":"год","eq":2025})", DomainCondEq{"год", 2025}},
        {R"({"eq":-2147483648,"col":"c","x":[1]})", DomainCondEq{"c", -2147483647 - 1}},
        {R"({"col":"c","in":[]})", DomainCondIn{"c", {}}},
        {R"({"col":"c","eq":1,"in":["a"]})", DomainCondEq{"c", 1}},
        {R"({"col":"c","eq":"2025","in":["a","b"]})", DomainCondIn{"c", {"a", "b"}}},
        {R"({"col":"c","eq":2147483648,"in":["a"]})", DomainCondIn{"c", {"a"}}},
        {R"({"col":"c","eq":2025.0,"in":["a"]})", DomainCondIn{"c", {"a"}}},
    };
    for (const auto& c : cases) {
        // The function takes a list, so each condition is wrapped in an array of one. json::array
        // states that outright, where plain braces leave nlohmann::json to deduce the kind of
        // value.
        const auto conds = domain_conds_from_value(json::array({json::parse(c.value)}));
        // This check is fatal because the next line reads conds[0], which does not exist if the
        // list came back empty.
        ASSERT_EQ(conds.size(), 1u) << c.value;
        EXPECT_EQ(conds[0], c.cond) << c.value;
    }
}

TEST(DomainCondJson, Failures) {
    // Each bad element gives this same message, whether a key is missing, a type is wrong or a
    // number is too large.
    const std::string no_variant = "data did not match any variant of untagged enum DomainCond";
    // One bad element fails the whole list, even after a good one, as in the row that ends with
    // "x". An element in array form, ["c",1], is refused as well. If the outer value is not a
    // list, the message names what was found instead. No message has a line or column, since the
    // input is an already parsed value and not text.
    const struct {
        const char* value;
        std::string message;
    } cases[] = {
        {R"([{"col":"c","eq":2.5}])", no_variant},
        {R"([{"col":"c"}])", no_variant},
        {R"([["c",1]])", no_variant},
        {R"([{"col":"c","in":["a",1]}])", no_variant},
        {R"([{"col":7,"eq":1}])", no_variant},
        {R"([{"col":"c","eq":2147483648}])", no_variant},
        {R"([{"col":"c","eq":1},"x"])", no_variant},
        {"null", "invalid type: null, expected a sequence"},
        {R"({"col":"c","eq":1})", "invalid type: map, expected a sequence"},
        {R"("a\"b")", "invalid type: string \"a\\\"b\", expected a sequence"},
        {"-5", "invalid type: integer `-5`, expected a sequence"},
        {"2.5", "invalid type: floating point `2.5`, expected a sequence"},
        {"true", "invalid type: boolean `true`, expected a sequence"},
    };
    for (const auto& c : cases) {
        try {
            domain_conds_from_value(json::parse(c.value));
            ADD_FAILURE() << "no error for " << c.value;
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), c.message) << c.value;
        }
    }
}

TEST(DomainCondJson, WritesColFirstAndReadsBack) {
    // "b" before "a" shows that the values are not sorted on the way, and the empty list shows
    // that it stays an `in` condition.
    const std::vector<DomainCond> conds{DomainCondEq{"год", -1}, DomainCondIn{"c", {"b", "a"}}, DomainCondIn{"e", {}}};
    const json value = domain_conds_to_value(conds);
    // nlohmann::json keeps object keys sorted by default, and "col" sorts before both "eq" and
    // "in", so it comes out first.
    EXPECT_EQ(value.dump(), R"([{"col":"год","eq":-1},{"col":"c","in":["b","a"]},{"col":"e","in":[]}])");
    EXPECT_EQ(domain_conds_from_value(value), conds);
    // An empty list is valid input and means no conditions, not an error.
    EXPECT_EQ(domain_conds_from_value(json::array()), std::vector<DomainCond>{});
}

TEST(ServerEventJson, Reads) {
    using K = ServerEvent::Kind;
    // run_id may come before type, so it has to be kept until the type is known. The array form
    // puts the type first and the run_id after it, and unknown members are skipped.
    const struct {
        std::string text;
        ServerEvent event;
    } cases[] = {
        {R"({"type":"hello","run_id":"r-41"})", {K::Hello, "r-41"}},
        {R"( {"run_id":"r-42","extra":{"a":[1,2,{"b":null}]},"type":"data_updated"} )", {K::DataUpdated, "r-42"}},
        {R"(["data_updated","r-42"])", {K::DataUpdated, "r-42"}},
        {"{\"ty\\u0070e\":\"hello\",\"run_id\":\"\\u0416\"}", {K::Hello, "Ж"}},
        // 126 levels inside the top object: 127 in all, the most allowed.
        {R"({"type":"hello","run_id":"a","x":)" + std::string(126, '[') + std::string(126, ']') + "}", {K::Hello, "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_server_event(c.text), c.event) << c.text;
}

TEST(ServerEventJson, Failures) {
    // Faults in the type and in the JSON syntax carry a position; faults in run_id do not,
    // wherever it stands. The type is judged first: with a valid type but no run_id, the missing
    // field is reported even when stray text follows the object. In the array form the lengths
    // leave out the type, so ["hello"] has length 0 and ["hello","a","b"] has length 2.
    const struct {
        // For the depth rows, the text before the brackets is 33 bytes long and the object itself
        // is level 1. The 127th bracket is therefore level 128, at column 33 + 127 = 160. In the
        // last row the prefix is 5 bytes, which gives 132.
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"run_id":"r-1"})", "missing field `type` at line 1 column 16"},
        {R"({"type":"hello","type":"hello","run_id":"r-1"})", "duplicate field `type` at line 1 column 22"},
        {R"({"type":"deleted","run_id":"r-1"})",
         "unknown variant `deleted`, expected `hello` or `data_updated` at line 1 column 17"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {R"({"type":"hello"})", "missing field `run_id`"},
        {R"({"type":"hello","run_id":7})", "invalid type: integer `7`, expected a string"},
        {R"({"run_id":{"a":1},"type":"hello"})", "invalid type: map, expected a string"},
        {R"({"type":"hello","run_id":"a","run_id":"b"})", "duplicate field `run_id`"},
        // A repeated key is placed at its closing quote, whatever white space follows it.
        {R"({"type" :"hello","type" :"hello","run_id":"r"})", "duplicate field `type` at line 1 column 23"},
        {"{\"type\":\"hello\",\"run_id\" :\"a\",\"run_id\"\t:\"b\"}", "duplicate field `run_id`"},
        // The first run_id's type is judged before a repeated one.
        {R"({"run_id":1,"run_id":"a","type":"hello"})", "invalid type: integer `1`, expected a string"},
        {"{\n  \"type\": \"data_updated\"\n}", "missing field `run_id`"},
        {R"(["hello"])", "invalid length 0, expected struct variant ServerEvent::Hello with 1 element"},
        {R"(["data_updated"])",
         "invalid length 0, expected struct variant ServerEvent::DataUpdated with 1 element"},
        {R"(["hello","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["hello",null])", "invalid type: null, expected a string"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"([7,"a"])", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
        {"7", "invalid type: integer `7`, expected internally tagged enum ServerEvent at line 1 column 1"},
        {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum ServerEvent at line 1 column 7"},
        {R"({"type":"hello","run_id":"a"} x)", "trailing characters at line 1 column 31"},
        {R"({"type":"hello"} x)", "missing field `run_id`"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"type":"hello","run_id":"a")", "EOF while parsing an object at line 1 column 28"},
        // Member values count against the depth limit: the 128th level fails, however deep it goes.
        {R"({"type":"hello","run_id":"a","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "recursion limit exceeded at line 1 column 160"},
        {R"({"x":)" + std::string(100000, '['), "recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& c : cases) {
        try {
            // The event is dropped; a row passes only through the catch below.
            read_server_event(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const Error& e) {
            // The text is cut to 80 bytes so that a failure in the row with 100000 brackets does
            // not flood the log.
            EXPECT_EQ(e.text(), c.message) << c.text.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace ostrel
