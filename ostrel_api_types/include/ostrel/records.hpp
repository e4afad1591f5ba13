// Report records: every value that crosses a seam of the system.
//
// Each record lists its fields once, in declaration order, in `fields()`: the JSON writer,
// the JSON reader and the expectation texts of the reader's messages are all driven by it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

// Holds the plain data that reports are returned in and ties record members to their JSON keys. A
// record's fields() builds a tuple of FieldDesc values, pairs of a key and a pointer to member,
// which the JSON templates walk to write a record or to fill a default-made one; the Record
// concept picks out the types that offer this. Larger reports nest smaller records, so the same
// mechanism carries on downwards. SparseAmounts stands in for a long list of doubles inside
// payment rows and has no descriptor. DomainCond and ServerEvent have none either and go through
// functions of their own in json.hpp.
template <class Record, class Member>
struct FieldDesc {
    // A view, not a copy: the characters must outlive the descriptor, which the string literals
    // passed in the fields() functions do.
    std::string_view name;
    // Names a member without naming an object; `record.*member` then reaches it in one particular
    // record, so the same descriptor serves both writing and reading.
    Member Record::*member;
};

// Deduces both template arguments from the pointer: `field("gross", &TopClientsRow::gross)` gives
// a FieldDesc<TopClientsRow, double>. Spelling the types out in fields() is therefore unnecessary.
template <class Record, class Member>
constexpr FieldDesc<Record, Member> field(std::string_view name, Member Record::*member) {
    return {name, member};
}

// True for the record types (anything with a field descriptor).
template <class T>
concept Record = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::fields();
};

// Gross comes before net here, while SalesRow has net first. Both are doubles, so positional
// braces copied from one record to the other compile and swap the amounts.
struct TopClientsRow {
    std::string client;
    double gross = 0.0;
    double net = 0.0;
    int64_t lines = 0;

    // One half of what the Record concept asks for, fields() being the other; a struct without
    // both does not count as a record.
    static constexpr std::string_view record_name = "TopClientsRow";
    // The descriptors differ in type with the member they point to, hence a tuple and not an
    // array. A new member needs an entry here as well: without one it would still take part in
    // operator== but be missing from the JSON form.
    static constexpr auto fields() {
        return std::make_tuple(
            field("client", &TopClientsRow::client),
            field("gross", &TopClientsRow::gross),
            field("net", &TopClientsRow::net),
            field("lines", &TopClientsRow::lines));
    }
    // Compares member by member. Doubles go through ==, so 0.0 equals -0.0, and a record holding a
    // NaN is unequal even to its own copy.
    bool operator==(const TopClientsRow&) const = default;
};

struct DebtRow {
    std::string agency;
    std::string manager;
    std::string client;
    double debt = 0.0;

    static constexpr std::string_view record_name = "DebtRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("agency", &DebtRow::agency),
            field("manager", &DebtRow::manager),
            field("client", &DebtRow::client),
            field("debt", &DebtRow::debt));
    }
    bool operator==(const DebtRow&) const = default;
};

// The initializers matter for a plain `YoYRow row;`, which would otherwise leave the three doubles
// indeterminate; the string starts empty by itself.
struct YoYRow {
    std::string manager;
    double current_year = 0.0;
    double previous_year = 0.0;
    // Stored, not computed here: code that changes one of the two years must set delta again, and
    // a reader of the JSON gets whatever was stored.
    double delta = 0.0;

    static constexpr std::string_view record_name = "YoYRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("manager", &YoYRow::manager),
            field("current_year", &YoYRow::current_year),
            field("previous_year", &YoYRow::previous_year),
            field("delta", &YoYRow::delta));
    }
    bool operator==(const YoYRow&) const = default;
};

// An aggregate, so it can be filled with positional braces; reordering members then changes the
// meaning of such code. Keep the order of fields() in step with the declarations.
struct SalesRow {
    std::string id;
    std::string client;
    std::string brand;
    // The period bounds are plain text. This type neither parses them nor checks that the start
    // precedes the end.
    std::string period_start;
    std::string period_end;
    double net = 0.0;
    double gross = 0.0;
    double paid = 0.0;
    std::string agency;

    static constexpr std::string_view record_name = "SalesRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", &SalesRow::id),
            field("client", &SalesRow::client),
            field("brand", &SalesRow::brand),
            field("period_start", &SalesRow::period_start),
            field("period_end", &SalesRow::period_end),
            field("net", &SalesRow::net),
            field("gross", &SalesRow::gross),
            field("paid", &SalesRow::paid),
            field("agency", &SalesRow::agency));
    }
    bool operator==(const SalesRow&) const = default;
};

struct SalesByMonthRow {
    std::string month;
    // Number that goes with the text in month. The two are independent members, so code that sets
    // one has to set the other.
    int32_t month_code = 0;
    double paid = 0.0;
    double unpaid = 0.0;
    double total = 0.0;

    static constexpr std::string_view record_name = "SalesByMonthRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("month", &SalesByMonthRow::month),
            field("month_code", &SalesByMonthRow::month_code),
            field("paid", &SalesByMonthRow::paid),
            field("unpaid", &SalesByMonthRow::unpaid),
            field("total", &SalesByMonthRow::total));
    }
    bool operator==(const SalesByMonthRow&) const = default;
};

// The month is a number here but text in PaymentPlanMonth, although both go on with sold and paid;
// the two row types are not interchangeable.
struct SalesAdvMonthRow {
    int32_t month = 0;
    double sold = 0.0;
    double paid = 0.0;

    static constexpr std::string_view record_name = "SalesAdvMonthRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("month", &SalesAdvMonthRow::month),
            field("sold", &SalesAdvMonthRow::sold),
            field("paid", &SalesAdvMonthRow::paid));
    }
    bool operator==(const SalesAdvMonthRow&) const = default;
};

// One line of a QuarterPivot. It carries no quarter numbers itself, so it can be read only
// together with the pivot that holds it.
struct QuarterPivotRow {
    std::string key;
    // Matched with QuarterPivot::quarters by position: with quarters {1, 2, 4}, cells {10.0,
    // nothing, 5.0} put 5.0 in quarter 4, not 3. An absent cell differs from 0.0, also under
    // operator==.
    std::vector<std::optional<double>> cells;
    double total = 0.0;

    static constexpr std::string_view record_name = "QuarterPivotRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("key", &QuarterPivotRow::key),
            field("cells", &QuarterPivotRow::cells),
            field("total", &QuarterPivotRow::total));
    }
    bool operator==(const QuarterPivotRow&) const = default;
};

struct QuarterPivot {
    // Column heads for the cells of the rows. The type does not enforce equal lengths, so dropping
    // or adding a quarter means changing the cells of the rows too.
    std::vector<int32_t> quarters;
    std::vector<QuarterPivotRow> rows;

    static constexpr std::string_view record_name = "QuarterPivot";
    static constexpr auto fields() {
        return std::make_tuple(
            field("quarters", &QuarterPivot::quarters),
            field("rows", &QuarterPivot::rows));
    }
    bool operator==(const QuarterPivot&) const = default;
};

// One parent and label pair of a two-level chart, kept in a flat list. The same label under two
// parents makes two pairs, so a label alone is no key.
struct SunburstPair {
    std::string parent;
    std::string label;
    double value = 0.0;

    static constexpr std::string_view record_name = "SunburstPair";
    static constexpr auto fields() {
        return std::make_tuple(
            field("parent", &SunburstPair::parent),
            field("label", &SunburstPair::label),
            field("value", &SunburstPair::value));
    }
    bool operator==(const SunburstPair&) const = default;
};

// The year sits in the bar itself, so bars of two years can share one flat list; group by year and
// month together, since month alone occurs for both.
struct YoYMonthBar {
    int32_t year = 0;
    int32_t month = 0;
    double gross = 0.0;

    static constexpr std::string_view record_name = "YoYMonthBar";
    static constexpr auto fields() {
        return std::make_tuple(
            field("year", &YoYMonthBar::year),
            field("month", &YoYMonthBar::month),
            field("gross", &YoYMonthBar::gross));
    }
    bool operator==(const YoYMonthBar&) const = default;
};

struct EqtSalesRow {
    std::string manager;
    std::string client;
    double gross = 0.0;
    double paid = 0.0;

    static constexpr std::string_view record_name = "EqtSalesRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("manager", &EqtSalesRow::manager),
            field("client", &EqtSalesRow::client),
            field("gross", &EqtSalesRow::gross),
            field("paid", &EqtSalesRow::paid));
    }
    bool operator==(const EqtSalesRow&) const = default;
};

// The result of the shared total computation. Its three pivots have separate quarter lists, so a
// column index found in one must not be used in another.
struct SalesAdvTotal {
    double sales_year = 0.0;
    double paid_year = 0.0;
    std::vector<SalesAdvMonthRow> months;
    QuarterPivot manager_quarters;
    QuarterPivot brand_quarters;
    QuarterPivot network_quarters;
    std::vector<SunburstPair> media_sunburst;
    std::vector<SunburstPair> brand_sunburst;
    std::vector<YoYMonthBar> yoy_months;

    static constexpr std::string_view record_name = "SalesAdvTotal";
    static constexpr auto fields() {
        return std::make_tuple(
            field("sales_year", &SalesAdvTotal::sales_year),
            field("paid_year", &SalesAdvTotal::paid_year),
            field("months", &SalesAdvTotal::months),
            field("manager_quarters", &SalesAdvTotal::manager_quarters),
            field("brand_quarters", &SalesAdvTotal::brand_quarters),
            field("network_quarters", &SalesAdvTotal::network_quarters),
            field("media_sunburst", &SalesAdvTotal::media_sunburst),
            field("brand_sunburst", &SalesAdvTotal::brand_sunburst),
            field("yoy_months", &SalesAdvTotal::yoy_months));
    }
    bool operator==(const SalesAdvTotal&) const = default;
};

// SalesAdvTotal with prolong_sum and leaked_year added after paid_year. It is a separate struct,
// not a derived one: a member added to SalesAdvTotal does not appear here, and a conversion has to
// carry over the members one by one.
struct SalesMegaTotal {
    double sales_year = 0.0;
    double paid_year = 0.0;
    double prolong_sum = 0.0;
    int32_t leaked_year = 0;
    std::vector<SalesAdvMonthRow> months;
    QuarterPivot manager_quarters;
    QuarterPivot brand_quarters;
    QuarterPivot network_quarters;
    std::vector<SunburstPair> media_sunburst;
    std::vector<SunburstPair> brand_sunburst;
    std::vector<YoYMonthBar> yoy_months;

    static constexpr std::string_view record_name = "SalesMegaTotal";
    static constexpr auto fields() {
        return std::make_tuple(
            field("sales_year", &SalesMegaTotal::sales_year),
            field("paid_year", &SalesMegaTotal::paid_year),
            field("prolong_sum", &SalesMegaTotal::prolong_sum),
            field("leaked_year", &SalesMegaTotal::leaked_year),
            field("months", &SalesMegaTotal::months),
            field("manager_quarters", &SalesMegaTotal::manager_quarters),
            field("brand_quarters", &SalesMegaTotal::brand_quarters),
            field("network_quarters", &SalesMegaTotal::network_quarters),
            field("media_sunburst", &SalesMegaTotal::media_sunburst),
            field("brand_sunburst", &SalesMegaTotal::brand_sunburst),
            field("yoy_months", &SalesMegaTotal::yoy_months));
    }
    bool operator==(const SalesMegaTotal&) const = default;
};

// Compared with SalesMegaTotal it has no prolong_sum, network_quarters or media_sunburst, and
// gains equipment_rows. Code written for the other totals by member name therefore does not fit
// without changes.
struct SalesEqtTotal {
    double sales_year = 0.0;
    double paid_year = 0.0;
    int32_t leaked_year = 0;
    std::vector<SalesAdvMonthRow> months;
    QuarterPivot manager_quarters;
    QuarterPivot brand_quarters;
    std::vector<SunburstPair> brand_sunburst;
    std::vector<YoYMonthBar> yoy_months;
    std::vector<EqtSalesRow> equipment_rows;

    static constexpr std::string_view record_name = "SalesEqtTotal";
    static constexpr auto fields() {
        return std::make_tuple(
            field("sales_year", &SalesEqtTotal::sales_year),
            field("paid_year", &SalesEqtTotal::paid_year),
            field("leaked_year", &SalesEqtTotal::leaked_year),
            field("months", &SalesEqtTotal::months),
            field("manager_quarters", &SalesEqtTotal::manager_quarters),
            field("brand_quarters", &SalesEqtTotal::brand_quarters),
            field("brand_sunburst", &SalesEqtTotal::brand_sunburst),
            field("yoy_months", &SalesEqtTotal::yoy_months),
            field("equipment_rows", &SalesEqtTotal::equipment_rows));
    }
    bool operator==(const SalesEqtTotal&) const = default;
};

// A list of amounts of which most are zero: one per date of a payments table, where a client
// pays on few of the dates. Only the entries that are not +0.0 (bit for bit) are kept, in
// ascending position; every other entry reads as +0.0. Its JSON form is the full list, and it
// compares as the list of doubles it stands for.
class SparseAmounts {
public:
    // One stored amount with its place in the full list. The position is needed because an index
    // into entries_ counts stored amounts, not list places.
    struct Entry {
        std::size_t position;
        double value;
        // Compares values with ==, so entries at one position holding NaN are unequal, as NaN is
        // in a full list of doubles.
        bool operator==(const Entry&) const = default;
    };

    // A forward walk over every entry, zeros included.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = double;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = double;

        // Belongs to no list: both pointers are null and equal, so the test in operator* stops
        // before following them. Give it a value from begin() or end() before walking.
        const_iterator() = default;
        // Returns by value, since a zero that is not stored has no double in memory to refer to;
        // that is also why reference is double and pointer is void.
        double operator*() const noexcept {
            // next_ rests on the first stored entry at or after index_, or on last_. A position
            // that does not match means a gap, which reads as 0.0. The test against last_ has to
            // come first, as last_ points past the array.
            return next_ != last_ && next_->position == index_ ? next_->value : 0.0;
        }
        // Take a list of size 5 with entries at 1 and 4. Index 0 reads 0.0 and next_ stays put;
        // index 1 reads the first entry; the following step moves next_ to the entry at 4, so 2
        // and 3 read 0.0 and 4 reads it. One more step gives index 5, equal to end().
        const_iterator& operator++() noexcept {
            // Must come before the index moves. After it, going from 0 to 1 would match the entry
            // at 1 and skip it unread.
            if (next_ != last_ && next_->position == index_) ++next_;
            ++index_;
            return *this;
        }
        // Copies first, so the caller keeps the old place while this iterator moves on.
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        // Compares just the index, not the list. Iterators of two different lists at the same
        // index come out equal, so compare only iterators of one list.
        bool operator==(const const_iterator& other) const noexcept { return index_ == other.index_; }

    private:
        friend class SparseAmounts;
        // Private, with SparseAmounts as friend: a caller cannot build an iterator whose entry
        // pointer and index disagree.
        const_iterator(std::size_t index, const Entry* next, const Entry* last) noexcept
            : index_(index), next_(next), last_(last) {}
        std::size_t index_ = 0;
        // next_ and last_ point straight into the buffer of entries_. A put() or push_back() may
        // reallocate it and resize() may drop entries, so take a new iterator after any of these.
        const Entry* next_ = nullptr;
        const Entry* last_ = nullptr;
    };

    SparseAmounts() = default;
    // `size` zeros.
    explicit SparseAmounts(std::size_t size) noexcept : size_(size) {}
    // Goes through push_back(), so zeros are counted but not stored: {0.0, 5.0, 0.0} has size 3
    // and one entry, at position 1. Braces choose this constructor: SparseAmounts{3} is one amount
    // of 3.0, while SparseAmounts(3) is three zeros.
    SparseAmounts(std::initializer_list<double> values) {
        for (const double v : values) push_back(v);
    }

    // Length of the full list, zeros included. For the number of stored amounts use
    // entries().size().
    std::size_t size() const noexcept { return size_; }
    // False for a list of zeros: it has a length, even when entries() is empty.
    bool empty() const noexcept { return size_ == 0; }
    // A binary search over the stored entries, so the cost grows with their number and not with
    // size(). An index at or past size() reads 0.0, with no bounds error. To read the whole list,
    // the iterator saves the repeated searches.
    double operator[](std::size_t i) const noexcept {
        // Finds the first entry whose position is not below i, which relies on entries_ being
        // sorted by position.
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), i,
                                         [](const Entry& e, std::size_t p) { return e.position < p; });
        // With entries at 1 and 4, i = 3 lands on the entry at 4; the position differs, so the
        // answer is 0.0. For i = 5 the search runs off the end, which the first test catches.
        return it != entries_.end() && it->position == i ? it->value : 0.0;
    }
    // Starts at index 0 with the first stored entry, whatever its position; leading zeros come
    // from the mismatch between the two.
    const_iterator begin() const noexcept {
        return {0, entries_.data(), entries_.data() + entries_.size()};
    }
    // The index equals size_, which is what stops a loop; next_ equals last_, the state a full
    // walk arrives in.
    const_iterator end() const noexcept {
        return {size_, entries_.data() + entries_.size(), entries_.data() + entries_.size()};
    }
    // The entries that are not +0.0, in ascending position.
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    // size_ is the next free position, so a zero adds one to the length and stores nothing.
    void push_back(double value) { put(size_, value); }
    // Sets the entry at `position`, which is at or past size() (the list grows to it with zeros).
    void put(std::size_t position, double value) {
        // Tests the bits, not `value != 0.0`: -0.0 has its sign bit set and is stored, whereas the
        // plain comparison would drop it and it would read back as +0.0. Appending keeps entries_
        // sorted only because position is at or past size(); that is a precondition, not something
        // tested here.
        if (std::bit_cast<uint64_t>(value) != 0) entries_.push_back(Entry{position, value});
        // Runs for zeros as well: put(6, 0.0) on a list of size 3 gives size 7 with no new entry,
        // and positions 3 to 6 read 0.0.
        size_ = position + 1;
    }
    // Grows with zeros, or drops the entries at `size` and after.
    void resize(std::size_t size) {
        while (!entries_.empty() && entries_.back().position >= size) entries_.pop_back();
        // When shrinking, the loop above has removed the tail first; left in place, those entries
        // would come back if the list grew again. With entries at 1 and 4, resize(4) drops the
        // second and resize(6) then reads 0.0 at 4. When growing, no entry lies past the new size,
        // so this line alone does the work.
        size_ = size;
    }
    // Counts stored amounts, not list length, so size() stays as it was. Reserving for the full
    // length would give up the memory this class saves.
    void reserve_entries(std::size_t count) { entries_.reserve(count); }

    // As two lists of doubles compare: element by element with ==.
    friend bool operator==(const SparseAmounts& a, const SparseAmounts& b) noexcept {
        // Equal entries decide it at once; else -0.0 against an absent entry, say, still needs the walk.
        return a.size_ == b.size_ && (a.entries_ == b.entries_ || std::equal(a.begin(), a.end(), b.begin()));
    }

private:
    // Length of the full list; stored positions lie below it. Move construction copies this number
    // but empties entries_, so the source then reads as that many zeros until it is assigned anew.
    std::size_t size_ = 0;
    // Strictly ascending positions, with no value whose bits are all zero. The binary search, the
    // iterator and the trimming from the back in resize() depend on the order.
    std::vector<Entry> entries_;
};

struct PaymentPivotRow {
    std::string org;
    std::string direction;
    std::string client;
    // One amount for each entry of SalesAdvPayments::dates, by position. The dates are not
    // repeated in the row, so reordering them means rebuilding by_date in the rows too.
    SparseAmounts by_date;
    // A stored number, not a sum taken on demand: changing by_date leaves it as it was.
    double total = 0.0;

    static constexpr std::string_view record_name = "PaymentPivotRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("org", &PaymentPivotRow::org),
            field("direction", &PaymentPivotRow::direction),
            field("client", &PaymentPivotRow::client),
            field("by_date", &PaymentPivotRow::by_date),
            field("total", &PaymentPivotRow::total));
    }
    bool operator==(const PaymentPivotRow&) const = default;
};

// A table with its date heads held once and the amounts spread over the rows. Code that adds or
// removes a date has to change dates, by_date in the rows, and totals together.
struct SalesAdvPayments {
    std::vector<std::string> dates;
    std::vector<PaymentPivotRow> rows;
    // A full list by date position, unlike the sparse rows.
    std::vector<double> totals;
    double grand_total = 0.0;

    static constexpr std::string_view record_name = "SalesAdvPayments";
    static constexpr auto fields() {
        return std::make_tuple(
            field("dates", &SalesAdvPayments::dates),
            field("rows", &SalesAdvPayments::rows),
            field("totals", &SalesAdvPayments::totals),
            field("grand_total", &SalesAdvPayments::grand_total));
    }
    bool operator==(const SalesAdvPayments&) const = default;
};

// The month is text here, so this type fixes no format or order for it; consumers depend on what
// the producer writes and on the order of the list.
struct PaymentPlanMonth {
    std::string month;
    double sold = 0.0;
    double paid = 0.0;

    static constexpr std::string_view record_name = "PaymentPlanMonth";
    static constexpr auto fields() {
        return std::make_tuple(
            field("month", &PaymentPlanMonth::month),
            field("sold", &PaymentPlanMonth::sold),
            field("paid", &PaymentPlanMonth::paid));
    }
    bool operator==(const PaymentPlanMonth&) const = default;
};

// Wraps the month list to carry leaked_year beside it. sales_adv_payment_plan() returns the bare
// list, while the mega and equipment plans return this record.
struct MegaPaymentPlan {
    int32_t leaked_year = 0;
    std::vector<PaymentPlanMonth> months;

    static constexpr std::string_view record_name = "MegaPaymentPlan";
    static constexpr auto fields() {
        return std::make_tuple(
            field("leaked_year", &MegaPaymentPlan::leaked_year),
            field("months", &MegaPaymentPlan::months));
    }
    bool operator==(const MegaPaymentPlan&) const = default;
};

// Ten text members and one number. As the texts share a type, positional braces with two of them
// swapped compile without a warning; take care that column order in a query matches the order
// here.
struct DebtDisplayRow {
    std::string agency;
    std::string link;
    std::string manager;
    std::string client_legal;
    std::string client;
    std::string network;
    std::string order_bill;
    std::string appendix;
    std::string placement_month;
    std::string payment_plan_date;
    double debt = 0.0;

    static constexpr std::string_view record_name = "DebtDisplayRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("agency", &DebtDisplayRow::agency),
            field("link", &DebtDisplayRow::link),
            field("manager", &DebtDisplayRow::manager),
            field("client_legal", &DebtDisplayRow::client_legal),
            field("client", &DebtDisplayRow::client),
            field("network", &DebtDisplayRow::network),
            field("order_bill", &DebtDisplayRow::order_bill),
            field("appendix", &DebtDisplayRow::appendix),
            field("placement_month", &DebtDisplayRow::placement_month),
            field("payment_plan_date", &DebtDisplayRow::payment_plan_date),
            field("debt", &DebtDisplayRow::debt));
    }
    bool operator==(const DebtDisplayRow&) const = default;
};

// A shorter debt row than DebtDisplayRow. placement_month stands between client and debt, so this
// is not DebtRow with a member added at the end.
struct EqtDebtRow {
    std::string agency;
    std::string manager;
    std::string client;
    std::string placement_month;
    double debt = 0.0;

    static constexpr std::string_view record_name = "EqtDebtRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("agency", &EqtDebtRow::agency),
            field("manager", &EqtDebtRow::manager),
            field("client", &EqtDebtRow::client),
            field("placement_month", &EqtDebtRow::placement_month),
            field("debt", &EqtDebtRow::debt));
    }
    bool operator==(const EqtDebtRow&) const = default;
};

struct DebtByMonthRow {
    std::string month;
    double debt = 0.0;

    static constexpr std::string_view record_name = "DebtByMonthRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("month", &DebtByMonthRow::month),
            field("debt", &DebtByMonthRow::debt));
    }
    bool operator==(const DebtByMonthRow&) const = default;
};

// Agency and client debts are kept in two lists, with a total for both. The totals are separate
// members and do not follow when a list is filtered.
struct SalesAdvDebt {
    double agency_total = 0.0;
    double clients_total = 0.0;
    std::vector<DebtDisplayRow> agency_rows;
    std::vector<DebtDisplayRow> client_rows;

    static constexpr std::string_view record_name = "SalesAdvDebt";
    static constexpr auto fields() {
        return std::make_tuple(
            field("agency_total", &SalesAdvDebt::agency_total),
            field("clients_total", &SalesAdvDebt::clients_total),
            field("agency_rows", &SalesAdvDebt::agency_rows),
            field("client_rows", &SalesAdvDebt::client_rows));
    }
    bool operator==(const SalesAdvDebt&) const = default;
};

struct SalesEqtDebt {
    double agency_total = 0.0;
    double clients_total = 0.0;
    std::vector<EqtDebtRow> agency_rows;
    std::vector<EqtDebtRow> client_rows;

    static constexpr std::string_view record_name = "SalesEqtDebt";
    static constexpr auto fields() {
        return std::make_tuple(
            field("agency_total", &SalesEqtDebt::agency_total),
            field("clients_total", &SalesEqtDebt::clients_total),
            field("agency_rows", &SalesEqtDebt::agency_rows),
            field("client_rows", &SalesEqtDebt::client_rows));
    }
    bool operator==(const SalesEqtDebt&) const = default;
};

// Has the two totals of SalesAdvDebt but one common row list, so the division into agencies and
// clients cannot be read from the list structure here.
struct SalesMegaDebt {
    double agency_total = 0.0;
    double clients_total = 0.0;
    std::vector<DebtDisplayRow> rows;
    std::vector<DebtByMonthRow> by_month;

    static constexpr std::string_view record_name = "SalesMegaDebt";
    static constexpr auto fields() {
        return std::make_tuple(
            field("agency_total", &SalesMegaDebt::agency_total),
            field("clients_total", &SalesMegaDebt::clients_total),
            field("rows", &SalesMegaDebt::rows),
            field("by_month", &SalesMegaDebt::by_month));
    }
    bool operator==(const SalesMegaDebt&) const = default;
};

struct TeamSalesRow {
    std::string manager;
    double net_current = 0.0;
    double net_previous = 0.0;
    // Absent and 0.0 are different answers: a missing delta is no number, while 0.0 says there was
    // no change. Test it before use.
    std::optional<double> delta;
    double net_mega = 0.0;
    double total_net = 0.0;

    static constexpr std::string_view record_name = "TeamSalesRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("manager", &TeamSalesRow::manager),
            field("net_current", &TeamSalesRow::net_current),
            field("net_previous", &TeamSalesRow::net_previous),
            field("delta", &TeamSalesRow::delta),
            field("net_mega", &TeamSalesRow::net_mega),
            field("total_net", &TeamSalesRow::total_net));
    }
    bool operator==(const TeamSalesRow&) const = default;
};

// Groups rows under a team name. The meeting report is a vector of these, so the order of teams is
// the order of that vector.
struct TeamSalesTable {
    std::string team;
    std::vector<TeamSalesRow> rows;

    static constexpr std::string_view record_name = "TeamSalesTable";
    static constexpr auto fields() {
        return std::make_tuple(
            field("team", &TeamSalesTable::team),
            field("rows", &TeamSalesTable::rows));
    }
    bool operator==(const TeamSalesTable&) const = default;
};

struct CumulativeDaySum {
    std::string date;
    double sum = 0.0;

    static constexpr std::string_view record_name = "CumulativeDaySum";
    static constexpr auto fields() {
        return std::make_tuple(
            field("date", &CumulativeDaySum::date),
            field("sum", &CumulativeDaySum::sum));
    }
    bool operator==(const CumulativeDaySum&) const = default;
};

// The two years have separate day lists that need not be equally long, as nothing here pairs them.
// Match days by their date text and not by index.
struct CumulativeSales {
    int32_t prev_year = 0;
    int32_t curr_year = 0;
    std::vector<CumulativeDaySum> prev;
    std::vector<CumulativeDaySum> curr;

    static constexpr std::string_view record_name = "CumulativeSales";
    static constexpr auto fields() {
        return std::make_tuple(
            field("prev_year", &CumulativeSales::prev_year),
            field("curr_year", &CumulativeSales::curr_year),
            field("prev", &CumulativeSales::prev),
            field("curr", &CumulativeSales::curr));
    }
    bool operator==(const CumulativeSales&) const = default;
};

// One group and one quarter per row, unlike the pivots, which spread the quarters over cells. A
// group with sums in quarters 1 and 3 takes two rows, so a consumer that wants columns has to
// pivot them.
struct SkGroupRow {
    // An absent text is not the same as an empty one: operator== tells them apart, and grouping
    // code should as well.
    std::optional<std::string> l1;
    std::optional<std::string> l2;
    int32_t quarter = 0;
    double sum = 0.0;

    static constexpr std::string_view record_name = "SkGroupRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("l1", &SkGroupRow::l1),
            field("l2", &SkGroupRow::l2),
            field("quarter", &SkGroupRow::quarter),
            field("sum", &SkGroupRow::sum));
    }
    bool operator==(const SkGroupRow&) const = default;
};

struct Sk12Quarters {
    std::vector<SkGroupRow> sk1;
    std::vector<SkGroupRow> sk2;
    std::vector<SkGroupRow> sk3;

    static constexpr std::string_view record_name = "Sk12Quarters";
    static constexpr auto fields() {
        return std::make_tuple(
            field("sk1", &Sk12Quarters::sk1),
            field("sk2", &Sk12Quarters::sk2),
            field("sk3", &Sk12Quarters::sk3));
    }
    bool operator==(const Sk12Quarters&) const = default;
};

// Like QuarterPivotRow in shape, but with the keys client and all in place of key and total, so
// the JSON forms are not interchangeable.
struct Sk3PivotRow {
    std::string client;
    std::vector<std::optional<double>> cells;
    double all = 0.0;

    static constexpr std::string_view record_name = "Sk3PivotRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("client", &Sk3PivotRow::client),
            field("cells", &Sk3PivotRow::cells),
            field("all", &Sk3PivotRow::all));
    }
    bool operator==(const Sk3PivotRow&) const = default;
};

// Besides the rows it carries all_row, a list of plain doubles: a missing value is possible in a
// row cell but cannot be expressed there.
struct Sk3Pivot {
    std::vector<int32_t> quarters;
    std::vector<Sk3PivotRow> rows;
    std::vector<double> all_row;

    static constexpr std::string_view record_name = "Sk3Pivot";
    static constexpr auto fields() {
        return std::make_tuple(
            field("quarters", &Sk3Pivot::quarters),
            field("rows", &Sk3Pivot::rows),
            field("all_row", &Sk3Pivot::all_row));
    }
    bool operator==(const Sk3Pivot&) const = default;
};

struct Sk3PayRow {
    std::string recipient;
    // Lines up with Sk3PayTable::quarters by position, and an absent cell is distinct from 0.0. No
    // row total is stored, so a consumer that needs one has to skip the absent cells while adding.
    std::vector<std::optional<double>> cells;

    static constexpr std::string_view record_name = "Sk3PayRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("recipient", &Sk3PayRow::recipient),
            field("cells", &Sk3PayRow::cells));
    }
    bool operator==(const Sk3PayRow&) const = default;
};

struct Sk3PayTable {
    std::vector<int32_t> quarters;
    std::vector<Sk3PayRow> rows;

    static constexpr std::string_view record_name = "Sk3PayTable";
    static constexpr auto fields() {
        return std::make_tuple(
            field("quarters", &Sk3PayTable::quarters),
            field("rows", &Sk3PayTable::rows));
    }
    bool operator==(const Sk3PayTable&) const = default;
};

// Three tables with quarter lists of their own; a column index from one does not carry over to the
// others.
struct Sk3Tab2 {
    Sk3Pivot on_hands;
    Sk3PayTable pay;
    Sk3Pivot dolg;

    static constexpr std::string_view record_name = "Sk3Tab2";
    static constexpr auto fields() {
        return std::make_tuple(
            field("on_hands", &Sk3Tab2::on_hands),
            field("pay", &Sk3Tab2::pay),
            field("dolg", &Sk3Tab2::dolg));
    }
    bool operator==(const Sk3Tab2&) const = default;
};

struct PlanFactRow {
    std::string plan_month;
    // Plain doubles, not optionals as in the quarter pivots: an empty cell cannot be told from a
    // zero. Positions follow PlanFactCohort::fact_months.
    std::vector<double> cells;
    double fact_sum = 0.0;
    double plan_sum = 0.0;
    double debt = 0.0;
    double debt_cum = 0.0;
    double fact_eom = 0.0;
    double debt_eom = 0.0;

    static constexpr std::string_view record_name = "PlanFactRow";
    static constexpr auto fields() {
        return std::make_tuple(
            field("plan_month", &PlanFactRow::plan_month),
            field("cells", &PlanFactRow::cells),
            field("fact_sum", &PlanFactRow::fact_sum),
            field("plan_sum", &PlanFactRow::plan_sum),
            field("debt", &PlanFactRow::debt),
            field("debt_cum", &PlanFactRow::debt_cum),
            field("fact_eom", &PlanFactRow::fact_eom),
            field("debt_eom", &PlanFactRow::debt_eom));
    }
    bool operator==(const PlanFactRow&) const = default;
};

// The month heads are held once in fact_months, while the cells of the rows and of the total line
// up with them by position.
struct PlanFactCohort {
    std::vector<std::string> fact_months;
    std::vector<PlanFactRow> rows;
    // Uses the row type, so its cells need the same length as the others. Being optional, it can
    // say that there is no total, which differs from a total of zeros.
    std::optional<PlanFactRow> total;

    static constexpr std::string_view record_name = "PlanFactCohort";
    static constexpr auto fields() {
        return std::make_tuple(
            field("fact_months", &PlanFactCohort::fact_months),
            field("rows", &PlanFactCohort::rows),
            field("total", &PlanFactCohort::total));
    }
    bool operator==(const PlanFactCohort&) const = default;
};

struct DataSourceMetadata {
    std::string name;
    std::string source_type;
    std::optional<std::string> db_path;
    std::optional<std::string> last_updated;
    // A vector of pairs, not a map: it keeps the order of insertion, permits a repeated name, and
    // two lists with the same counts in another order compare unequal.
    std::vector<std::pair<std::string, int64_t>> row_counts;

    static constexpr std::string_view record_name = "DataSourceMetadata";
    static constexpr auto fields() {
        return std::make_tuple(
            field("name", &DataSourceMetadata::name),
            field("source_type", &DataSourceMetadata::source_type),
            field("db_path", &DataSourceMetadata::db_path),
            field("last_updated", &DataSourceMetadata::last_updated),
            field("row_counts", &DataSourceMetadata::row_counts));
    }
    bool operator==(const DataSourceMetadata&) const = default;
};

// One condition of a filter-domain lookup.
struct DomainCondEq {
    // The condition types have no record_name or fields(), so they do not satisfy Record; their
    // JSON goes through domain_cond_to_value() and domain_cond_from_value().
    std::string col;
    int32_t eq = 0;
    bool operator==(const DomainCondEq&) const = default;
};
// Carries a list of texts where DomainCondEq carries one 32-bit number. The variant keeps the two
// apart by type, so code that handles conditions must treat both alternatives.
struct DomainCondIn {
    std::string col;
    std::vector<std::string> in;
    bool operator==(const DomainCondIn&) const = default;
};
using DomainCond = std::variant<DomainCondEq, DomainCondIn>;

// A live-update message of the report server.
struct ServerEvent {
    // Not a Record: messages are read by read_server_event(), so a new kind needs a matching case
    // there.
    enum class Kind { Hello, DataUpdated };
    Kind kind = Kind::Hello;
    // Starts empty, and a default-made event has kind Hello; an empty run_id by itself does not
    // tell which kind a message was.
    std::string run_id;
    bool operator==(const ServerEvent&) const = default;
};

}  // namespace ostrel
