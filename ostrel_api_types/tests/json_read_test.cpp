// The record reader: round trips of every record type, accepted forms, and the failure
// messages with their positions.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <tuple>

#include "cannot_run_here.hpp"
#include "ostrel/json.hpp"

namespace ostrel {
namespace {

// Fills every field of a value with distinct, awkward data (escapes, Cyrillic, negative and
// fractional numbers, absent optionals), driven by the descriptors like the writer and reader.
template <class T>
void fill(T& v, int& seed) {
    // Leaf types are tested first and compound ones after them; a type that matches no branch is
    // taken for a record and has to offer T::fields().
    if constexpr (std::is_same_v<T, std::string>) {
        // The running seed makes each string different, so two swapped fields show up in the
        // comparison. The quotes, backslash, tab and 0x01 force the writer to escape, while the
        // slash and the Cyrillic letters stand as they are.
        v = "t" + std::to_string(seed++) + " \"Ёж\"\\\t/\x01";
    } else if constexpr (std::is_same_v<T, double>) {
        // The seed is copied before it is used, because the next line reads it several times and
        // must see one value.
        const int s = seed++;
        // Seed 1 gives -0.1, 2 gives 2.5, 3 gives -0.30000000000000004 and 4 gives 6e17. So
        // successive numbers cover negative fractions, a value that needs 17 digits, and one large
        // enough to be written with an exponent.
        v = s % 4 == 0 ? s * 1.5e17 : (s % 2 ? -s * 0.1 : s * 1.25);
    } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
        const int s = seed++;
        // Odd seeds turn into negative thousands and even ones stay as they are: 1 becomes -1000,
        // 2 stays 2. The product is computed in int before the cast, so seeds must stay small.
        v = static_cast<T>(s % 2 ? -s * 1000 : s);
    } else if constexpr (detail::is_optional_v<T>) {
        // The decision itself uses up a seed, whether or not a value follows. Seed 3 leaves the
        // optional empty and moves on to 4; seed 4 gives it a value that is filled from seed 5.
        if (seed++ % 3 == 0) {
            v.reset();
        } else {
            // emplace() returns a reference to the new value inside the optional, so the nested
            // call fills it in place.
            fill(v.emplace(), seed);
        }
    } else if constexpr (std::is_same_v<T, SparseAmounts>) {
        // A zero between two amounts.
        for (int i = 0; i < 3; ++i) {
            double amount = 0.0;
            // The middle amount keeps its 0.0 and takes no seed. The outer two cannot be zero
            // while seeds start at 1, so the zero has a real amount on each side and its position
            // is checked too.
            if (i != 1) fill(amount, seed);
            // Amounts are appended, so the list holds exactly three only if it was empty on entry,
            // as it is in a freshly made record.
            v.push_back(amount);
        }
    } else if constexpr (detail::is_vector_v<T>) {
        // Two elements are the fewest that make the writer put a separator between them. Nested
        // lists become two by two through the recursion.
        v.resize(2);
        for (auto& element : v) fill(element, seed);
    } else if constexpr (detail::is_pair_v<T>) {
        fill(v.first, seed);
        fill(v.second, seed);
    } else {
        // fields() gives a tuple of descriptors, each with a pointer to a member. The comma fold
        // visits them from left to right, so seeds are handed out in a fixed order and a failing
        // record looks the same on each run.
        std::apply([&](const auto&... field) { (fill(v.*(field.member), seed), ...); }, T::fields());
    }
}

// The fixture holds no state; it exists so that the typed tests can be instantiated for each
// record type.
template <class T>
class RecordRoundTrip : public ::testing::Test {};

using AllRecords = ::testing::Types<
    TopClientsRow, DebtRow, YoYRow, SalesRow, SalesByMonthRow, SalesAdvMonthRow, QuarterPivotRow, QuarterPivot,
    SunburstPair, YoYMonthBar, EqtSalesRow, SalesAdvTotal, SalesMegaTotal, SalesEqtTotal, PaymentPivotRow,
    SalesAdvPayments, PaymentPlanMonth, MegaPaymentPlan, DebtDisplayRow, EqtDebtRow, DebtByMonthRow, SalesAdvDebt,
    SalesEqtDebt, SalesMegaDebt, TeamSalesRow, TeamSalesTable, CumulativeDaySum, CumulativeSales, SkGroupRow,
    Sk12Quarters, Sk3PivotRow, Sk3Pivot, Sk3PayRow, Sk3PayTable, Sk3Tab2, PlanFactRow, PlanFactCohort,
    DataSourceMetadata>;
// A new record type gets its round trip only once it is added to AllRecords; nothing here notices
// one that is left out.
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

TYPED_TEST(RecordRoundTrip, WriteReadWriteGivesTheSameBytes) {
    // The braces value-initialise the record, so plain numbers start at zero rather than at
    // leftover memory.
    TypeParam record{};
    int seed = 1;
    fill(record, seed);
    const std::string text = to_json(record);
    // Comparing the records catches a value that was lost or put in the wrong field, which
    // comparing two texts alone could miss if the writer made the same slip twice.
    EXPECT_EQ(from_json<TypeParam>(text), record) << text;
    // Comparing the bytes catches what == cannot see, such as -0.0 coming back as 0.0.
    EXPECT_EQ(to_json(from_json<TypeParam>(text)), text);

    // The default record beside the filled one brings empty strings, empty lists and absent
    // optionals through the same path, and makes the list reader step from one record to the next.
    const std::vector<TypeParam> list{record, TypeParam{}};
    const std::string list_text = to_json(list);
    EXPECT_EQ(to_json(from_json<std::vector<TypeParam>>(list_text)), list_text);
}

TEST(JsonRead, AcceptedForms) {
    // Each text in the loop has to read as this one record, however it is laid out.
    const TopClientsRow a{"A", 1.0, 2.0, 3};
    for (const char* text : {
             R"({"client":"A","gross":1,"net":2,"lines":3})",
             R"({"lines":3,"net":2,"gross":1,"client":"A","rank":7})",
             R"({"Client":{"x":[1,{"y":null}]},"client":"A","gross":1.0,"net":2e0,"lines":3,"z":"\"}"})",
             R"({"cl\u0069ent":"A","gross":1,"net":2,"lines":3})",
             R"(["A",1,2,3])",
             " \r\n\t{ \"client\" : \"A\" , \"gross\" : 1 , \"net\" : 2 , \"lines\" : 3 } \n",
         }) {
        EXPECT_EQ(from_json<TopClientsRow>(text), a) << text;
    }

    // A null inside the list becomes an empty optional and keeps its place, so the cells after it
    // do not shift.
    EXPECT_EQ(from_json<Sk3PayRow>(R"({"recipient":"R","cells":[1.5,null,2]})"),
              (Sk3PayRow{"R", {1.5, std::nullopt, 2.0}}));
    // Absent optional fields read as nothing; non-optional ones may come in the array form.
    EXPECT_EQ(from_json<SkGroupRow>(R"({"quarter":1,"sum":2})"), (SkGroupRow{std::nullopt, std::nullopt, 1, 2.0}));
    // Only an optional field may be left out: delta is absent here and reads as nullopt, whereas a
    // missing `lines` is an error in the failure table below.
    EXPECT_EQ(from_json<TeamSalesRow>(R"({"manager":"m","net_current":1,"net_previous":0,"net_mega":0,"total_net":1})")
                  .delta,
              std::nullopt);
    EXPECT_EQ(from_json<PlanFactCohort>(R"({"fact_months":["2025-01"],"rows":[]})"),
              (PlanFactCohort{{"2025-01"}, {}, std::nullopt}));
    // A pair is read from an array of two values, so ["t",-1] becomes the name "t" with the count
    // -1.
    EXPECT_EQ(from_json<DataSourceMetadata>(R"({"name":"n","source_type":"api","row_counts":[["t",-1]]})"),
              (DataSourceMetadata{"n", "api", std::nullopt, std::nullopt, {{"t", -1}}}));
    // Both the cohort and the row inside it come as arrays: no fact months, one row that starts
    // with its plan_month, and a null total.
    EXPECT_EQ(from_json<PlanFactCohort>(R"([[],[["Total",[1],1,2,3,4,5,6]],null])").rows.at(0).plan_month, "Total");

    // Escapes: BMP characters, a surrogate pair, NUL; raw UTF-8 passes through.
    EXPECT_EQ(from_json<std::vector<std::string>>(R"(["\u0416\ud83d\ude00\u0000\/\b\f\n\r\t","Ёж😀"])"),
              (std::vector<std::string>{std::string("Ж😀") + '\0' + "/\b\f\n\r\t", "Ёж😀"}));
    // Integer limits, and a number too small for a double reads as zero.
    EXPECT_EQ(from_json<std::vector<int64_t>>("[-9223372036854775808,9223372036854775807,-0]"),
              (std::vector<int64_t>{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0}));
    // These are the last values that fit; one step further, -2147483649, is refused as an invalid
    // value below.
    EXPECT_EQ(from_json<std::vector<int32_t>>("[-2147483648,2147483647]"),
              (std::vector<int32_t>{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}));
    // 1e-400 lies below the smallest double and becomes 0.0, whereas 1e400 is an error in the
    // table below. The 30-digit whole number would not fit an int64_t, but a double field takes
    // it, rounded to the nearest double.
    EXPECT_EQ(from_json<std::vector<double>>("[7,1e-400,-2.5E+3,123456789012345678901234567890]"),
              (std::vector<double>{7.0, 0.0, -2500.0, 1.2345678901234568e+29}));
}

TEST(JsonRead, UnknownMembersAreSkippedAtAnyDepthWithoutRecursion) {
    // A reader that called itself once per bracket would need 100000 nested calls here and could
    // run out of stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The deep value stands between known fields, so the reader must also stop exactly at its end
    // to find gross, net and lines.
    const std::string text = R"({"client":"A","junk":)" + deep + R"(,"gross":1,"net":2,"lines":3})";
    EXPECT_EQ(from_json<TopClientsRow>(text), (TopClientsRow{"A", 1.0, 2.0, 3}));

    // Unclosed: fails with a message, not a crash.
    const std::string open = R"({"junk":)" + std::string(100000, '{') ;
    try {
        // The result is dropped, since only the error matters here.
        from_json<TopClientsRow>(open);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // {"junk": takes 8 bytes and the first inner brace is column 9. Inside that object a key
        // must follow, so the second brace, column 10, is already the error and the rest is not
        // needed.
        EXPECT_EQ(e.text(), "key must be a string at line 1 column 10");
    }
}

// Each instantiation has the same plain signature, so the table below can hold readers of
// different record types in one column.
template <class T>
std::string read_error(const std::string& text) {
    try {
        from_json<T>(text);
    } catch (const Error& e) {
        return e.text();
    }
    // This text equals none of the expected messages, so input that is wrongly accepted fails the
    // comparison instead of passing unnoticed.
    return "<no error>";
}

TEST(JsonRead, FailuresWithPositions) {
    using Read = std::string (*)(const std::string&);
    // Columns count bytes from 1, not characters: after the 11 bytes of {"client":" the letter Ж
    // fills columns 12 and 13, and the bad byte 0xFF is reported at 14. A wrong scalar is placed
    // at its last byte, a missing field at the closing brace, and a map in the wrong place at the
    // byte before its brace, which gives column 0 for a bare {}.
    const struct {
        Read read;
        // Some texts hold two faults, and the first one met wins: {"prev_year":3000000000 is
        // refused for its value at column 23, before the missing brace is noticed.
        std::string text;
        // The whole message is compared. Numbers appear in it as parsed, so 1e3 is reported as
        // 1000.0, and a float is refused for an integer field even when its value is whole, as
        // 12.0 is.
        std::string message;
    } cases[] = {
        {read_error<TopClientsRow>, R"({"client":"A","gross":1,"net":2})", "missing field `lines` at line 1 column 32"},
        {read_error<TopClientsRow>, R"({"Client":"A","gross":1,"net":2,"lines":3})",
         "missing field `client` at line 1 column 42"},
        {read_error<TopClientsRow>, R"({"client":"A","client":"B","gross":1,"net":2,"lines":3})",
         "duplicate field `client` at line 1 column 22"},
        // At the repeated key's closing quote, not after the white space behind it.
        {read_error<TopClientsRow>, R"({"client" :"A","client" :"B","gross":1,"net":2,"lines":3})",
         "duplicate field `client` at line 1 column 23"},
        {read_error<TopClientsRow>, "{\"client\":\"A\",\n  \"client\"  :  \"B\"}",
         "duplicate field `client` at line 2 column 10"},
        {read_error<TopClientsRow>, R"(["A",1])",
         "invalid length 2, expected struct TopClientsRow with 4 elements at line 1 column 7"},
        {read_error<TopClientsRow>, R"(["A",1,2,3,4])", "trailing characters at line 1 column 12"},
        {read_error<TopClientsRow>, R"(["A",1,2,3,])", "trailing comma at line 1 column 12"},
        {read_error<TopClientsRow>, R"({"client":"A","gross":true,"net":2,"lines":3})",
         "invalid type: boolean `true`, expected f64 at line 1 column 26"},
        {read_error<TopClientsRow>, R"({"client":"A","gross":1,"net":2,"lines":1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 43"},
        {read_error<TopClientsRow>, R"({"client":"A","gross":1,"net":2,"lines":12.0})",
         "invalid type: floating point `12.0`, expected i64 at line 1 column 44"},
        {read_error<TopClientsRow>, R"({"client":"A","gross":1,"net":2,"lines":1e3})",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 43"},
        {read_error<TopClientsRow>, R"({"client":7,"gross":1,"net":2,"lines":3})",
         "invalid type: integer `7`, expected a string at line 1 column 11"},
        {read_error<TopClientsRow>, R"({"client":"A","gross":1,"net":2,"lines":3} x)",
         "trailing characters at line 1 column 44"},
        {read_error<TopClientsRow>, R"({"client":"A","gross":1,"net":2,"lines":3,})", "trailing comma at line 1 column 43"},
        {read_error<TopClientsRow>, "{\n  \"client\": \"A\",\n  \"gross\": true\n}",
         "invalid type: boolean `true`, expected f64 at line 3 column 15"},
        {read_error<TopClientsRow>, R"({"client":"A")", "EOF while parsing an object at line 1 column 13"},
        {read_error<TopClientsRow>, R"({"client":"A)", "EOF while parsing a string at line 1 column 12"},
        {read_error<TopClientsRow>, R"({"client" "A"})", "expected `:` at line 1 column 11"},
        {read_error<TopClientsRow>, R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {read_error<TopClientsRow>, R"({"x":tru})", "expected ident at line 1 column 9"},
        {read_error<TopClientsRow>, R"({"x":01})", "invalid number at line 1 column 7"},
        {read_error<TopClientsRow>, R"({"client":"\x"})", "invalid escape at line 1 column 13"},
        {read_error<TopClientsRow>, "{\"client\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {read_error<TopClientsRow>, "{\"client\":\"\xD0\x96\xFF\"}", "invalid unicode code point at line 1 column 14"},
        {read_error<TopClientsRow>, "{\"client\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 13"},
        {read_error<TopClientsRow>, R"({"client":"\ud800x"})", "unexpected end of hex escape at line 1 column 18"},
        {read_error<TopClientsRow>, R"({"client":"\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 23"},
        {read_error<TopClientsRow>, R"({"client":"\udc00"})", "invalid unicode code point at line 1 column 17"},
        {read_error<YoYRow>, R"(["a",1,2])", "invalid length 3, expected struct YoYRow with 4 elements at line 1 column 9"},
        {read_error<YoYRow>, R"("abc")", "invalid type: string \"abc\", expected struct YoYRow at line 1 column 5"},
        {read_error<DebtDisplayRow>, "[]", "invalid length 0, expected struct DebtDisplayRow with 11 elements at line 1 column 2"},
        {read_error<SalesMegaTotal>, "[1,2,3,4,5]", "invalid type: integer `5`, expected a sequence at line 1 column 10"},
        {read_error<SalesMegaTotal>, "7", "invalid type: integer `7`, expected struct SalesMegaTotal at line 1 column 1"},
        {read_error<YoYMonthBar>, R"({"year":2025,"month":3000000000,"gross":1})",
         "invalid value: integer `3000000000`, expected i32 at line 1 column 31"},
        {read_error<SalesByMonthRow>, R"(["m",-2147483649,0,0,0])",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
        {read_error<TopClientsRow>, R"(["A",1,2,99999999999999999999])",
         "invalid value: integer `99999999999999999999`, expected i64 at line 1 column 29"},
        {read_error<CumulativeSales>, R"({"prev_year":3000000000)",
         "invalid value: integer `3000000000`, expected i32 at line 1 column 23"},
        {read_error<CumulativeDaySum>, R"({"date":"2025-01-01","sum":null})",
         "invalid type: null, expected f64 at line 1 column 31"},
        {read_error<CumulativeDaySum>, R"({"date":"2025-01-01","sum":1e400})", "number out of range at line 1 column 32"},
        {read_error<Sk3PayRow>, R"({"recipient":"R","cells":{"a":1}})",
         "invalid type: map, expected a sequence at line 1 column 25"},
        {read_error<DataSourceMetadata>, R"(["n","t",null,null,[["a"]]])",
         "invalid length 1, expected a tuple of size 2 at line 1 column 25"},
        {read_error<DataSourceMetadata>, R"(["n","t",null,null,[["a",1,2]]])", "trailing characters at line 1 column 28"},
        {read_error<DataSourceMetadata>, R"(["n","t",null,null,[{"a":1}]])",
         "invalid type: map, expected a tuple of size 2 at line 1 column 20"},
        {read_error<std::vector<TopClientsRow>>, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {read_error<std::vector<TopClientsRow>>, "", "EOF while parsing a value at line 1 column 0"},
        {read_error<std::vector<TopClientsRow>>, "  \n ", "EOF while parsing a value at line 2 column 1"},
        {read_error<std::vector<TopClientsRow>>, "[", "EOF while parsing a list at line 1 column 1"},
        {read_error<std::vector<double>>, R"(["a\n\"b"])", "invalid type: string \"a\\n\\\"b\", expected f64 at line 1 column 9"},
    };
    // A mismatch does not stop the loop, so one run shows each failing row together with its text.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(JsonRead, NumbersIgnoreTheProcessLocale) {
    // The window toolkit switches the process to the user's locale, where the decimal mark is a comma.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the earlier
    // one returned.
    const std::string saved = previous ? previous : "C";
    // When setlocale returns null the locale has not changed, so nothing needs restoring on this
    // path.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8")) OSTREL_CANNOT_RUN_HERE() << "ru_RU.UTF-8 locale not installed";
    // Under this locale, strtod would stop at the point and read 1234, and printf would write
    // 1234,5. Reading and writing both happen here, before the old locale returns.
    const auto row = from_json<DebtRow>(R"(["a","m","c",1234.5])");
    const std::string text = to_json(row);
    // The locale belongs to the whole process, so it is put back before the checks and does not
    // leak into later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(row.debt, 1234.5);
    EXPECT_EQ(text, R"({"agency":"a","manager":"m","client":"c","debt":1234.5})");
}

}  // namespace
}  // namespace ostrel
