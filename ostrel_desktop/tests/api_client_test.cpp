// The report-service client against scripted servers on 127.0.0.1: requests as sent, answers as
// read, and the text of every kind of failure.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "api_source.hpp"
#include "fixture_db.hpp"
#include "http_helpers.hpp"
#include "http_test_server.hpp"
#include "in_child.hpp"
#include "loopback_server.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "root_certs.hpp"
#include "test_pki.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::HttpTestServer;
using testing::RecordedRequest;

const std::string kMetaAnswer =
    R"({"data_source":{"name":"srv","source_type":"duckdb","db_path":"/data/x.duckdb","last_updated":"2025-06-01 10:00:00","row_counts":[["enriched_clients",12]]}})";

template <class Fn>
std::string error_text(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.text();
    }
    return "<no error>";
}

CannedResponse answer(int status, std::string body) {
    CannedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t closed_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

ApiClientSettings short_timeouts(std::chrono::milliseconds head, std::chrono::milliseconds body) {
    ApiClientSettings s;
    s.connect_timeout = 2000ms;
    s.head_timeout = head;
    s.body_timeout = body;
    return s;
}

class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override { testing::clear_proxy_env(env_); }
    testing::ScopedEnv env_;
};

// ---------------------------------------------------------------------------------------------
// Requests

TEST_F(ApiClientTest, EveryOperationSendsItsMethodPathAndBody) {
    HttpTestServer server([](const RecordedRequest&) { return answer(404, ""); });
    ApiClient api(server.base_url(), std::nullopt);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void()> call;
        std::string method, target, body;
    };
    const std::vector<Case> cases = {
        {[&] { api.top_clients(2025, 10); }, "POST", "/api/v1/pages/dash/top_clients", R"({"limit":10,"year":2025})"},
        {[&] { api.debt("2025-06-30", 0.0); }, "POST", "/api/v1/pages/dash/debt",
         R"({"date":"2025-06-30","min_amount":0.0})"},
        {[&] { api.debt("2025-06-30", 50000); }, "POST", "/api/v1/pages/dash/debt",
         R"({"date":"2025-06-30","min_amount":50000.0})"},
        {[&] { api.debt("x", nan); }, "POST", "/api/v1/pages/dash/debt", R"({"date":"x","min_amount":null})"},
        {[&] { api.yoy(2025, 2024); }, "POST", "/api/v1/pages/dash/yoy", R"({"prev_year":2024,"year":2025})"},
        {[&] { api.sales_mega(2025, std::nullopt); }, "POST", "/api/v1/pages/sales/mega", R"({"year":2025})"},
        {[&] { api.sales_mega(2025, "Прямая продажа"); }, "POST", "/api/v1/pages/sales/mega",
         R"({"agency":"Прямая продажа","year":2025})"},
        {[&] { api.sales_equipment(2025); }, "POST", "/api/v1/pages/sales/equipment", R"({"year":2025})"},
        {[&] { api.sk123(2025, 2); }, "POST", "/api/v1/pages/sales/sk123", R"({"k":2,"year":2025})"},
        {[&] { api.payments(-1); }, "POST", "/api/v1/pages/sales/payments", R"({"year":-1})"},
        {[&] { api.sales_by_month(2025, std::string("A\"\\b")); }, "POST", "/api/v1/pages/sales/by_month",
         R"({"agency":"A\"\\b","year":2025})"},
        {[&] { api.sales_adv_total(2025, "gross", {"O"}, {"D"}, {"M"}, {"B"}, {"T"}); }, "POST",
         "/api/v1/pages/adv/total",
         R"({"brands":["B"],"directions":["D"],"managers":["M"],"media_types":["T"],"orgs":["O"],"price_type":"gross","year":2025})"},
        {[&] { api.sales_mega_total(2024, "net", {}, {}, {}, {}, {}); }, "POST", "/api/v1/pages/mega/total",
         R"({"brands":[],"directions":[],"managers":[],"media_types":[],"orgs":[],"price_type":"net","year":2024})"},
        {[&] { api.sales_adv_payments(30, std::nullopt, {}, {"BTL"}); }, "POST", "/api/v1/pages/adv/payments",
         R"({"days":30,"directions":["BTL"],"orgs":[]})"},
        {[&] { api.sales_adv_payments(7, "2025-03-01", {"O"}, {}); }, "POST", "/api/v1/pages/adv/payments",
         R"({"days":7,"directions":[],"orgs":["O"],"today":"2025-03-01"})"},
        {[&] { api.sales_adv_payment_plan({"O2", "O1"}, {}); }, "POST", "/api/v1/pages/adv/payment_plan",
         R"({"directions":[],"orgs":["O2","O1"]})"},
        {[&] { api.sales_adv_debt("2025-01-31", {}, {"D"}); }, "POST", "/api/v1/pages/adv/debt",
         R"({"date":"2025-01-31","directions":["D"],"orgs":[]})"},
        {[&] { api.sales_mega_payments(14, "2025-02-01", 2025, {"O"}, {"D"}, {"M"}, {"B"}, {"T"}); }, "POST",
         "/api/v1/pages/mega/payments",
         R"({"brands":["B"],"days":14,"directions":["D"],"managers":["M"],"media_types":["T"],"orgs":["O"],"today":"2025-02-01","year":2025})"},
        {[&] { api.sales_mega_payments(14, std::nullopt, 2025, {}, {}, {}, {}, {}); }, "POST",
         "/api/v1/pages/mega/payments",
         R"({"brands":[],"days":14,"directions":[],"managers":[],"media_types":[],"orgs":[],"year":2025})"},
        {[&] { api.sales_mega_payment_plan(2025, {"O"}, {"D"}, {"M"}, {"B"}, {"T"}); }, "POST",
         "/api/v1/pages/mega/payment_plan",
         R"({"brands":["B"],"directions":["D"],"managers":["M"],"media_types":["T"],"orgs":["O"],"year":2025})"},
        {[&] { api.sales_mega_debt("2025-01-31", 2025, {"O"}, {"D"}, {"M"}, {"B"}, {"T"}); }, "POST",
         "/api/v1/pages/mega/debt",
         R"({"brands":["B"],"date":"2025-01-31","directions":["D"],"managers":["M"],"media_types":["T"],"orgs":["O"],"year":2025})"},
        {[&] { api.sales_eqt_total(2025, "net", {"O"}, {"D"}, {"M"}); }, "POST", "/api/v1/pages/eqt/total",
         R"({"directions":["D"],"managers":["M"],"orgs":["O"],"price_type":"net","year":2025})"},
        {[&] { api.sales_eqt_payment_plan({"O"}, {"D"}, 2024, {"LO"}, {"LD"}, {"LM"}); }, "POST",
         "/api/v1/pages/eqt/payment_plan",
         R"({"directions":["D"],"leak_directions":["LD"],"leak_managers":["LM"],"leak_orgs":["LO"],"leak_year":2024,"orgs":["O"]})"},
        {[&] { api.sales_eqt_debt("2025-01-31", {"O"}, {"D"}); }, "POST", "/api/v1/pages/eqt/debt",
         R"({"date":"2025-01-31","directions":["D"],"orgs":["O"]})"},
        {[&] { api.sk12_quarters(2025, {"O"}, {"D"}); }, "POST", "/api/v1/pages/sk/sk12_quarters",
         R"({"directions":["D"],"orgs":["O"],"year":2025})"},
        {[&] { api.sk3_tab2(2025, {"O"}, {"D"}, {"S"}); }, "POST", "/api/v1/pages/sk/sk3_tab2",
         R"({"directions":["D"],"orgs":["O"],"project_sources":["S"],"year":2025})"},
        {[&] { api.payments_plan_fact({2025, 2026}, {}, {}); }, "POST", "/api/v1/pages/income/payments_plan_fact",
         R"({"directions":[],"orgs":[],"years":[2025,2026]})"},
        {[&] { api.sales_adv_meeting("2025-03-31", 2025, 1); }, "POST", "/api/v1/pages/adv/meeting",
         R"({"date":"2025-03-31","quarter":1,"year":2025})"},
        {[&] { api.sales_adv_cumulative(2025); }, "POST", "/api/v1/pages/adv/cumulative", R"({"year":2025})"},
        {[&] { api.filter_domain("enriched_clients", "Бренд", {DomainCondEq{"год", 2025}}); }, "POST",
         "/api/v1/domains/enriched_clients/%D0%91%D1%80%D0%B5%D0%BD%D0%B4", R"({"conds":[{"col":"год","eq":2025}]})"},
        {[&] { api.filter_domain("a b/c?d#e%f", "x~y", {DomainCondIn{"c", {"a", "b"}}, DomainCondEq{"k", -1}}); },
         "POST", "/api/v1/domains/a%20b%2Fc%3Fd%23e%25f/x~y",
         R"({"conds":[{"col":"c","in":["a","b"]},{"col":"k","eq":-1}]})"},
        {[&] { api.metadata(); }, "GET", "/api/v1/meta", ""},
    };
    for (const Case& c : cases) error_text(c.call);
    const auto received = server.requests();
    ASSERT_EQ(received.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(received[i].method, cases[i].method);
        EXPECT_EQ(received[i].target, cases[i].target);
        EXPECT_EQ(received[i].body, cases[i].body);
    }
}

TEST_F(ApiClientTest, SendsOnlyTheHeadersItMust) {
    HttpTestServer server([](const RecordedRequest&) { return answer(404, ""); });
    ApiClient api(server.base_url(), std::nullopt);
    // A body above 1 MiB would make libcurl ask for "100-continue" unless told not to.
    error_text([&] { api.sales_adv_payment_plan(std::vector<std::string>(80000, "organisation"), {}); });
    error_text([&] { api.metadata(); });
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    auto names = [](const RecordedRequest& r) {
        std::set<std::string> out;
        for (const auto& [name, value] : r.headers) out.insert(name);
        return out;
    };
    EXPECT_EQ(names(received[0]), (std::set<std::string>{"Accept", "Content-Length", "Content-Type", "Host"}));
    EXPECT_EQ(received[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(received[0].header("Accept"), "*/*");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("Content-Length"), std::to_string(received[0].body.size()));
    EXPECT_EQ(names(received[1]), (std::set<std::string>{"Accept", "Host"}));
}

TEST_F(ApiClientTest, JoinsBaseUrlAndPathAsTheyAre) {
    HttpTestServer server([](const RecordedRequest&) { return answer(404, ""); });
    error_text([&] { ApiClient(server.base_url() + "/prefix", std::nullopt).sales_adv_cumulative(2025); });
    error_text([&] { ApiClient(server.base_url() + "/", std::nullopt).sales_adv_cumulative(2025); });
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/prefix/api/v1/pages/adv/cumulative");
    EXPECT_EQ(received[1].target, "//api/v1/pages/adv/cumulative");
}

// ---------------------------------------------------------------------------------------------
// Answers

TEST_F(ApiClientTest, ErrorAnswersBecomeStatusPathAndMessage) {
    struct Case {
        int status;
        std::string body;
        bool adv_total;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {500, R"({"error":"E"})", true, "API 500 Internal Server Error /api/v1/pages/adv/total: E"},
        {404, "", false, "API 404 Not Found /api/v1/meta: "},
        {502, "<html><body>Bad gateway</body></html>\n", false,
         "API 502 Bad Gateway /api/v1/meta: <html><body>Bad gateway</body></html>\n"},
        {400, R"({"error":5})", false, R"(API 400 Bad Request /api/v1/meta: {"error":5})"},
        {400, R"({"message":"x"})", false, R"(API 400 Bad Request /api/v1/meta: {"message":"x"})"},
        {400, R"(["error"])", false, R"(API 400 Bad Request /api/v1/meta: ["error"])"},
        {400, R"({"error":""})", false, "API 400 Bad Request /api/v1/meta: "},
        {400, " \n{\"error\":\"spaced\\n\"}\t", false, "API 400 Bad Request /api/v1/meta: spaced\n"},
        {400, R"({"error":"a"} x)", false, R"(API 400 Bad Request /api/v1/meta: {"error":"a"} x)"},
        {422, R"({"error":"Неверный год: 1999"})", true,
         "API 422 Unprocessable Entity /api/v1/pages/adv/total: Неверный год: 1999"},
        {599, "x", false, "API 599 <unknown status code> /api/v1/meta: x"},
        {304, "", false, "API 304 Not Modified /api/v1/meta: "},
        {503, "a\xFF\xE2\x82z", false, "API 503 Service Unavailable /api/v1/meta: a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        // The member is found past members of any kind and depth; of repeated ones the last counts.
        {500, R"({"detail":{"a":[1,{"error":"inner"}],"b":null},"error":"outer","n":-1.5e3})", false,
         "API 500 Internal Server Error /api/v1/meta: outer"},
        {500, R"({"error":"first","error":"second"})", false, "API 500 Internal Server Error /api/v1/meta: second"},
        {500, R"({"error":"first","error":null})", false,
         R"(API 500 Internal Server Error /api/v1/meta: {"error":"first","error":null})"},
        {500, R"({"\u0065rror":"escaped \"key\"\u0416"})", false,
         "API 500 Internal Server Error /api/v1/meta: escaped \"key\"Ж"},
        {500, "\xEF\xBB\xBF{\"error\":\"after a byte-order mark\"}", false,
         "API 500 Internal Server Error /api/v1/meta: after a byte-order mark"},
        {500, R"({"error":"a","x":[1,2})", false, R"(API 500 Internal Server Error /api/v1/meta: {"error":"a","x":[1,2})"},
        {500, R"({"error":"a",})", false, R"(API 500 Internal Server Error /api/v1/meta: {"error":"a",})"},
        {500, "{\"error\":\"\xFF\"}", false, "API 500 Internal Server Error /api/v1/meta: \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        HttpTestServer server([&](const RecordedRequest&) { return answer(c.status, c.body); });
        ApiClient api(server.base_url(), std::nullopt);
        const std::string text = error_text([&] {
            if (c.adv_total) {
                api.sales_adv_total(2025, "gross", {}, {}, {}, {}, {});
            } else {
                api.metadata();
            }
        });
        EXPECT_EQ(text, c.expected);
    }
}

// `text` is `unit` over and over.
bool repeats(std::string_view text, std::string_view unit) {
    if (text.size() % unit.size() != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += unit.size()) {
        if (text.compare(i, unit.size(), unit) != 0) return false;
    }
    return true;
}

// A large error answer costs about twice its size at most, whatever it holds (bytes that are
// not UTF-8 add only the room their replacement characters take in the text): the client's
// peak resident memory is measured in a child process, against a server in this one.
TEST_F(ApiClientTest, LargeErrorAnswersCostAboutTwiceTheirSize) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    constexpr std::size_t size = 32 * MiB;
    const std::string prefix = "API 500 Internal Server Error /api/v1/meta: ";
    auto many_values = [&](std::string head, std::string element, std::string tail) {
        std::string body = std::move(head);
        while (body.size() + tail.size() < size) body += element;
        return body + tail;
    };
    const struct {
        const char* name;
        std::function<std::string()> body;
        std::size_t message_size;  // 0: the whole body
        std::string_view message_fill;
    } cases[] = {
        {"a short message beside many small values",
         [&] { return many_values(R"({"error":"short","detail":[0)", ",0", "]}"); }, 5, {}},
        {"a message as large as the body", [&] { return R"({"error":")" + std::string(size, 'x') + "\"}"; }, size, "x"},
        {"a body that is not JSON", [&] { return "<html>" + std::string(size, 'y'); }, 0, {}},
        {"JSON that is not an object", [&] { return many_values("[0", ",0", "]"); }, 0, {}},
        {"one byte that is not UTF-8", [&] { return "<html>\xFF" + std::string(size, 'y'); }, size + 9, {}},
        {"no byte that is UTF-8", [&] { return std::string(size, '\xFF'); }, 3 * size, "\xEF\xBF\xBD"},
        {"a message of bytes that are not UTF-8", [&] { return R"({"error":")" + std::string(size, '\xFF') + "\"}"; },
         3 * size, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&](const RecordedRequest&) { return answer(500, c.body()); });
        const std::size_t body_size = c.body().size();
        const ostrel::test::PeakGrowth growth = ostrel::test::peak_growth_in_child([&](const auto& start) {
            std::string result = "no error";
            ApiClient api(server.base_url(), std::nullopt);
            start();
            try {
                api.metadata();
            } catch (const Error& e) {
                // Checked in place: a copy of the text would count against the peak.
                const std::string& t = e.text();
                const std::size_t expected_size = prefix.size() + (c.message_size ? c.message_size : body_size);
                if (!t.starts_with(prefix)) {
                    result = "text begins " + t.substr(0, 80);
                } else if (t.size() != expected_size) {
                    result = "text of " + std::to_string(t.size()) + " bytes, not " + std::to_string(expected_size);
                } else if (!c.message_fill.empty() && !repeats(std::string_view(t).substr(prefix.size()), c.message_fill)) {
                    result = "wrong message";
                } else {
                    result = "ok";
                }
            }
            return result;
        });
        EXPECT_EQ(growth.text, "ok");
        if (growth.kib < 0) {
            ADD_FAILURE() << "the peak memory of the child could not be read";
        } else {
            const std::size_t added = c.message_size > body_size ? c.message_size - body_size : 0;
            EXPECT_LT(static_cast<std::size_t>(growth.kib) * 1024, body_size * 9 / 4 + added + 16 * MiB)
                << growth.kib << " KiB for a body of " << body_size / 1024 << " KiB";
        }
    }
}

TEST_F(ApiClientTest, ReadsAnswersInObjectAndArrayForms) {
    std::string body;
    int status = 200;
    HttpTestServer server([&](const RecordedRequest&) { return answer(status, body); });
    ApiClient api(server.base_url(), std::nullopt);

    body = R"([["A",1,2,3],{"lines":4,"net":2.5,"gross":1,"client":"B","rank":7}])";
    EXPECT_EQ(to_json(api.top_clients(2025, 10)),
              R"([{"client":"A","gross":1.0,"net":2.0,"lines":3},{"client":"B","gross":1.0,"net":2.5,"lines":4}])");

    // The metadata record comes back with its name and source type replaced, the rest as sent.
    status = 201;
    body = kMetaAnswer;
    const std::string base = server.base_url();
    const std::string name = "{\"name\":\"API (" + base + ")\"";
    EXPECT_EQ(to_json(api.metadata()),
              name + R"(,"source_type":"api","db_path":"/data/x.duckdb","last_updated":"2025-06-01 10:00:00","row_counts":[["enriched_clients",12]]})");
    body = R"([["srv","local",null,null,[]]])";
    EXPECT_EQ(to_json(api.metadata()), name + R"(,"source_type":"api","db_path":null,"last_updated":null,"row_counts":[]})");
    EXPECT_EQ(api.name(), "API (processor)");
}

TEST_F(ApiClientTest, UnreadableAnswersFailUnderTheirPath) {
    struct Case {
        int status;
        std::string body;
        std::function<void(const ApiClient&)> call;
        std::string expected;
    };
    const std::string prefix = "error decoding response body: ";
    const std::vector<Case> cases = {
        {204, "", [](const ApiClient& a) { a.metadata(); },
         "decode response from /api/v1/meta: " + prefix + "EOF while parsing a value at line 1 column 0"},
        {200, "{}", [](const ApiClient& a) { a.metadata(); },
         "decode response from /api/v1/meta: " + prefix + "missing field `data_source` at line 1 column 2"},
        {200, "[]", [](const ApiClient& a) { a.metadata(); },
         "decode response from /api/v1/meta: " + prefix +
             "invalid length 0, expected struct MetaResponse with 1 element at line 1 column 2"},
        {200, R"({"paid_year":1})", [](const ApiClient& a) { a.sales_adv_total(2025, "gross", {}, {}, {}, {}, {}); },
         "decode response from /api/v1/pages/adv/total: " + prefix + "missing field `sales_year` at line 1 column 15"},
        {200, "{}", [](const ApiClient& a) { a.top_clients(2025, 10); },
         "decode response from /api/v1/pages/dash/top_clients: " + prefix +
             "invalid type: map, expected a sequence at line 1 column 0"},
        {200, R"([{"client":"A","gross":1,"net":2,"lines":1.5}])", [](const ApiClient& a) { a.top_clients(2025, 10); },
         "decode response from /api/v1/pages/dash/top_clients: " + prefix +
             "invalid type: floating point `1.5`, expected i64 at line 1 column 44"},
        {200, R"({"prev_year":3000000000)", [](const ApiClient& a) { a.sales_adv_cumulative(2025); },
         "decode response from /api/v1/pages/adv/cumulative: " + prefix +
             "invalid value: integer `3000000000`, expected i32 at line 1 column 23"},
        {200, "[] x", [](const ApiClient& a) { a.filter_domain("t", "c", {}); },
         "decode response from /api/v1/domains/t/c: " + prefix + "trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        HttpTestServer server([&](const RecordedRequest&) { return answer(c.status, c.body); });
        ApiClient api(server.base_url(), std::nullopt);
        EXPECT_EQ(error_text([&] { c.call(api); }), c.expected);
    }
}

// Answers of a megabyte and more are read while they arrive: the same records, the same
// reading errors at the same places, and a body cut short still fails as a body that could
// not be read, not as text that ended early.
TEST_F(ApiClientTest, ReadsLargeAnswersWhileTheyArrive) {
    SalesAdvDebt debt;
    debt.agency_total = 1.5;
    for (int i = 0; i < 12000; ++i) {
        DebtDisplayRow row;
        row.agency = "Агентство «Север» № " + std::to_string(i % 7);
        row.link = "project order " + std::to_string(i) + " \"x\"";
        row.client = "{[,:]}\\";
        row.debt = i * 0.5;
        (i % 3 ? debt.agency_rows : debt.client_rows).push_back(row);
    }
    const std::string whole = to_json(debt);
    ASSERT_GT(whole.size(), std::size_t{2} << 20);
    const auto read_at_once = [](const std::string& text) {
        return error_text([&] { from_json<SalesAdvDebt>(text); });
    };
    const std::string prefix = "decode response from /api/v1/pages/adv/debt: error decoding response body: ";
    std::string late_fault = whole;
    late_fault.insert(whole.size() - 1000, "\x01");
    std::string bad_escape = whole;
    bad_escape.insert(whole.size() / 2 + 7, "\\q");
    struct Case {
        std::string name;
        std::string body;
        bool cut_short;  // the connection ends after half of the announced body
        std::string expected;  // empty: the records of the body
    };
    const std::vector<Case> cases = {
        {"whole", whole, false, ""},
        {"trailing white space", whole + " \n", false, ""},
        {"control character near the end", late_fault, false, prefix + read_at_once(late_fault)},
        {"bad escape in the middle", bad_escape, false, prefix + read_at_once(bad_escape)},
        {"trailing characters", whole + "]", false, prefix + read_at_once(whole + "]")},
        {"cut short", whole, true,
         prefix + "Transferred a partial file: transfer closed with " + std::to_string(whole.size() - whole.size() / 2) +
             " bytes remaining to read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&](const RecordedRequest&) {
            CannedResponse r = answer(200, c.body);
            if (c.cut_short) {
                r.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" +
                        c.body.substr(0, c.body.size() / 2);
            }
            return r;
        });
        ApiClient api(server.base_url(), std::nullopt);
        if (c.expected.empty()) {
            EXPECT_EQ(api.sales_adv_debt("2025-01-01", {}, {}), debt);
        } else {
            EXPECT_EQ(error_text([&] { api.sales_adv_debt("2025-01-01", {}, {}); }), c.expected);
        }
    }
}

TEST_F(ApiClientTest, RefusesAnswerBodiesOverTheLimit) {
    ApiClientSettings settings;
    settings.max_body_bytes = 100000;
    for (const bool endless : {true, false}) {
        SCOPED_TRACE(endless ? "endless chunked body" : "announced length");
        HttpTestServer server([&](const RecordedRequest&) {
            CannedResponse r = answer(200, "[]");
            r.endless_body = endless;
            if (!endless) r.content_length = "100001";
            return r;
        });
        ApiClient api(server.base_url(), std::nullopt, settings);
        EXPECT_EQ(error_text([&] { api.top_clients(2025, 10); }),
                  "decode response from /api/v1/pages/dash/top_clients: error decoding response body: "
                  "answer body larger than 100000 bytes");
    }
}

// ---------------------------------------------------------------------------------------------
// Transport

TEST_F(ApiClientTest, SendFailuresCarryTheUrl) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
    const std::string url = refused + "/api/v1/meta";
    EXPECT_TRUE(error_text([&] { ApiClient(refused, std::nullopt).metadata(); })
                    .starts_with(url + ": error sending request for url (" + url + "): "));

    HttpTestServer silent([](const RecordedRequest&) {
        CannedResponse r;
        r.close_without_answer = true;
        return r;
    });
    const std::string silent_url = silent.base_url() + "/api/v1/meta";
    EXPECT_TRUE(error_text([&] { ApiClient(silent.base_url(), std::nullopt).metadata(); })
                    .starts_with(silent_url + ": error sending request for url (" + silent_url + "): "));

    EXPECT_EQ(error_text([] { ApiClient("ftp://127.0.0.1:1", std::nullopt).metadata(); }),
              "ftp://127.0.0.1:1/api/v1/meta: builder error for url (ftp://127.0.0.1:1/api/v1/meta): "
              "URL scheme is not allowed");
    EXPECT_TRUE(error_text([] { ApiClient("127.0.0.1:1", std::nullopt).metadata(); })
                    .starts_with("127.0.0.1:1/api/v1/meta: builder error: "));
    EXPECT_TRUE(error_text([] { ApiClient("", std::nullopt).metadata(); }).starts_with("/api/v1/meta: builder error: "));
}

TEST_F(ApiClientTest, BuilderErrorComesFromTheUrlAloneAndAnyFailedExchangeIsASendingError) {
    // Answers that are no HTTP: the URL was fine, so the exchange failed.
    for (const std::string raw : {"garbage\r\n\r\n", "HTTP/1.1 099 OK\r\nContent-Length: 0\r\n\r\n",
                                  "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(raw);
        HttpTestServer server([&](const RecordedRequest&) {
            CannedResponse r;
            r.raw = raw;
            return r;
        });
        const std::string url = server.base_url() + "/api/v1/meta";
        const std::string text = error_text([&] { ApiClient(server.base_url(), std::nullopt).metadata(); });
        EXPECT_TRUE(text.starts_with(url + ": error sending request for url (" + url + "): ")) << text;
        EXPECT_EQ(server.requests().size(), 1u);
    }
    // URLs that cannot be used fail before anything is sent.
    const std::vector<std::pair<std::string, std::string>> unusable = {
        {"http://127.0.0.1:99999", "Port number was not a decimal number between 0 and 65535"},
        {"ftp://127.0.0.1:1", "URL scheme is not allowed"},
        {"https://:443", "empty host"},
    };
    for (const auto& [base, cause] : unusable) {
        const std::string url = base + "/api/v1/meta";
        EXPECT_EQ(error_text([&] { ApiClient(base, std::nullopt).metadata(); }),
                  url + ": builder error for url (" + url + "): " + cause);
    }
}

TEST_F(ApiClientTest, ClosesIdleConnectionsOnTime) {
    HttpTestServer server([](const RecordedRequest&) { return answer(200, kMetaAnswer); });
    ApiClientSettings settings;
    settings.idle_timeout = 200ms;
    {
        ApiClient api(server.base_url(), std::nullopt, settings);
        api.metadata();
        // No further request comes: the client closes the connection by itself.
        EXPECT_TRUE(server.wait_for_ended(1));
        api.metadata();
        EXPECT_EQ(server.connections(), 2);
        EXPECT_TRUE(server.wait_for_ended(2));
    }
    // With the usual limit the connection stays open until the client goes.
    auto api = std::make_unique<ApiClient>(server.base_url(), std::nullopt);
    api->metadata();
    api->metadata();
    EXPECT_EQ(server.connections(), 3);
    api.reset();
    EXPECT_TRUE(server.wait_for_ended(3));
}

TEST_F(ApiClientTest, TimesOutWaitingForTheHeadAndForTheBody) {
    HttpTestServer server([](const RecordedRequest& r) {
        CannedResponse res = answer(200, kMetaAnswer);
        if (r.target == "/slow-head/api/v1/meta") res.head_delay = 5000ms;
        if (r.target == "/slow-body/api/v1/meta") res.body_delay = 5000ms;
        if (r.target == "/both/api/v1/meta") res.head_delay = res.body_delay = 4000ms;
        return res;
    });
    const ApiClient head(server.base_url() + "/slow-head", std::nullopt, short_timeouts(300ms, 300ms));
    const std::string url = server.base_url() + "/slow-head/api/v1/meta";
    EXPECT_EQ(error_text([&] { head.metadata(); }),
              url + ": error sending request for url (" + url + "): operation timed out");

    const ApiClient body(server.base_url() + "/slow-body", std::nullopt, short_timeouts(300ms, 300ms));
    EXPECT_EQ(error_text([&] { body.metadata(); }),
              "decode response from /api/v1/meta: error decoding response body: operation timed out");

    // Each phase has its own limit: 4 s + 4 s passes two limits of 6 s (2 s to spare either way,
    // so a busy machine cannot turn the answer around).
    const ApiClient both(server.base_url() + "/both", std::nullopt, short_timeouts(6000ms, 6000ms));
    EXPECT_EQ(both.metadata().source_type, "api");
}

// A clock that stands still until the test moves it, and tells how often it was read.
class SteppedClock {
public:
    using Clock = std::chrono::steady_clock;
    Clock::time_point now() {
        std::lock_guard lock(mutex_);
        ++reads_;
        read_.notify_all();
        return at_;
    }
    void set(std::chrono::milliseconds since_start) {
        std::lock_guard lock(mutex_);
        at_ = Clock::time_point{} + since_start;
    }
    // Waits until the clock has been read `count` more times, or until `done` is set (and
    // stop() called); false after the limit.
    bool wait_for_reads(int count, const std::atomic<bool>* done = nullptr) {
        std::unique_lock lock(mutex_);
        const long target = reads_ + count;
        return read_.wait_for(lock, 60s, [&] { return reads_ >= target || (done && *done); });
    }
    void stop() {
        std::lock_guard lock(mutex_);
        read_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable read_;
    Clock::time_point at_{};
    long reads_ = 0;
};

// One connection on 127.0.0.1: takes what the client sends first, writes `answer`, and holds the
// connection until the client drops it.
class StallingServer {
public:
    explicit StallingServer(std::string answer) : answer_(std::move(answer)) {
        port_ = testing::listen_on_loopback(acceptor_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingServer() {
        testing::wake_acceptor(port_);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    // Waits until the answer has been written; false after the limit.
    bool wait_until_answered() {
        std::unique_lock lock(mutex_);
        return answered_changed_.wait_for(lock, 60s, [&] { return answered_; });
    }

private:
    void serve() {
        boost::asio::ip::tcp::socket socket(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        std::string got;
        char buf[4096];
        // A plain request up to its empty line; a TLS hello is taken as it comes.
        while (got.find("\r\n\r\n") == std::string::npos && (got.empty() || got[0] != '\x16')) {
            const std::size_t n = socket.read_some(boost::asio::buffer(buf), ec);
            if (ec) return;
            got.append(buf, n);
        }
        if (!answer_.empty()) boost::asio::write(socket, boost::asio::buffer(answer_), ec);
        {
            std::lock_guard lock(mutex_);
            answered_ = true;
        }
        answered_changed_.notify_all();
        while (!ec) socket.read_some(boost::asio::buffer(buf), ec);
    }

    std::string answer_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable answered_changed_;
    bool answered_ = false;
    std::thread thread_;
};

// The client as the program builds it holds a connection 5 s to become ready (here a TLS
// handshake that the server never answers), the head of an answer 120 s from the start, and its
// body 120 s from the head. Time is the test's own: each limit is passed by moving the clock.
TEST_F(ApiClientTest, HoldsTheFixedLimitsOfTheProduct) {
    const struct {
        std::string limit_name, scheme, answer;
        std::chrono::milliseconds limit;
        bool body;
    } cases[] = {
        {"connect", "https", "", 5000ms, false},
        {"head", "http", "", 120000ms, false},
        {"body", "http", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", 120000ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit_name);
        StallingServer server(c.answer);
        auto clock = std::make_shared<SteppedClock>();
        const std::string base = c.scheme + "://127.0.0.1:" + std::to_string(server.port());
        const auto api = ApiClient::with_interface(base, std::nullopt, [clock] { return clock->now(); });
        std::atomic<bool> done{false};
        std::string text;
        std::thread request([&] {
            text = error_text([&] { api->metadata(); });
            done = true;
            clock->stop();
        });
        ASSERT_TRUE(server.wait_until_answered()) << "waited for the request to reach the server";
        // A few turns of the client's loop with the clock where it started: what the server
        // wrote has been taken in.
        EXPECT_TRUE(clock->wait_for_reads(4)) << "waited for the client to look at its clock";
        clock->set(c.limit - 100ms);
        EXPECT_TRUE(clock->wait_for_reads(4)) << "waited for the client to look at its clock";
        EXPECT_FALSE(done) << "ended before its limit";
        clock->set(c.limit + 100ms);
        clock->wait_for_reads(1000000, &done);
        EXPECT_TRUE(done) << "still waiting past its limit";
        clock->set(10000000ms);  // ends the request whatever went wrong above
        request.join();
        const std::string url = base + "/api/v1/meta";
        EXPECT_EQ(text, c.body ? "decode response from /api/v1/meta: error decoding response body: operation timed out"
                               : url + ": error sending request for url (" + url + "): operation timed out");
    }
}

TEST_F(ApiClientTest, FollowsAtMostTenRedirects) {
    std::atomic<int> chain{0};
    HttpTestServer server([&](const RecordedRequest& r) {
        if (r.target == "/api/v1/meta" || r.target.starts_with("/r/")) {
            const int hop = r.target == "/api/v1/meta" ? 0 : std::stoi(r.target.substr(3));
            if (hop < chain) {
                CannedResponse res = answer(302, "moved");
                res.headers = {{"Location", "/r/" + std::to_string(hop + 1)}};
                return res;
            }
        }
        return answer(200, kMetaAnswer);
    });
    ApiClient api(server.base_url(), std::nullopt);
    chain = 10;
    EXPECT_EQ(api.metadata().db_path, "/data/x.duckdb");
    EXPECT_EQ(server.requests().size(), 11u);

    chain = 11;
    const std::string url = server.base_url() + "/api/v1/meta";
    const std::string text = error_text([&] { api.metadata(); });
    EXPECT_TRUE(text.starts_with(url + ": error following redirect for url (")) << text;
    EXPECT_TRUE(text.ends_with("): too many redirects")) << text;
}

TEST_F(ApiClientTest, FollowsOnlyRedirectStatuses) {
    // 301, 302 and 303 turn the POST into a GET without body; 307 and 308 send it again.
    // Other 3xx answers are final even when they name a location.
    struct Case {
        int status;
        std::string method_after;  // empty: not followed
    };
    const std::vector<Case> cases = {
        {301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"},
        {300, ""},    {304, ""},    {305, ""},    {306, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        HttpTestServer server([&](const RecordedRequest& r) {
            if (r.target == "/api/v1/pages/adv/cumulative") {
                CannedResponse res = answer(c.status, c.status == 304 ? "" : "see elsewhere");
                res.headers = {{"Location", "/moved"}};
                return res;
            }
            return answer(200, R"({"prev_year":2024,"curr_year":2025,"prev":[],"curr":[]})");
        });
        ApiClient api(server.base_url(), std::nullopt);
        const std::string text = error_text([&] { api.sales_adv_cumulative(2025); });
        const auto received = server.requests();
        if (c.method_after.empty()) {
            EXPECT_EQ(text, "API " + http_status_text(c.status) + " /api/v1/pages/adv/cumulative: " +
                                (c.status == 304 ? "" : "see elsewhere"));
            EXPECT_EQ(received.size(), 1u);
            continue;
        }
        EXPECT_EQ(text, "<no error>");
        ASSERT_EQ(received.size(), 2u);
        const RecordedRequest& after = received[1];
        EXPECT_EQ(after.target, "/moved");
        EXPECT_EQ(after.method, c.method_after);
        if (c.method_after == "GET") {
            EXPECT_EQ(after.body, "");
            EXPECT_FALSE(after.header("Content-Type").has_value());
        } else {
            EXPECT_EQ(after.body, R"({"year":2025})");
            EXPECT_EQ(after.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(after.header("Accept"), "*/*");
    }
}

TEST_F(ApiClientTest, BindsToTheNamedInterfaceOnly) {
    HttpTestServer server([](const RecordedRequest&) { return answer(200, kMetaAnswer); });
    EXPECT_EQ(ApiClient(server.base_url(), "lo").metadata().source_type, "api");
    const int before = server.connections();
    const std::string url = server.base_url() + "/api/v1/meta";
    for (const std::string name : {"no-such-if0", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_text([&] { ApiClient(server.base_url(), name).metadata(); }),
                  url + ": error sending request for url (" + url + "): binding to interface `" + name +
                      "`: no such network interface");
    }
    EXPECT_EQ(server.connections(), before);
}

TEST_F(ApiClientTest, HonoursUpperCaseHttpProxy) {
    HttpTestServer proxy([](const RecordedRequest&) { return answer(200, kMetaAnswer); });
    // The server named in the URL does not exist: only the proxy can answer.
    const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        bool proxied;
    };
    const std::vector<Case> cases = {
        {{{"HTTP_PROXY", proxy.base_url()}}, true},
        {{{"http_proxy", proxy.base_url()}}, true},
        {{{"HTTP_PROXY", proxy.base_url()}, {"NO_PROXY", "127.0.0.1"}}, false},
        {{{"HTTP_PROXY", proxy.base_url()}, {"no_proxy", "localhost, 127.0.0.1"}}, false},
        {{{"HTTP_PROXY", proxy.base_url()}, {"NO_PROXY", "*"}}, false},
        {{{"HTTP_PROXY", proxy.base_url()}, {"NO_PROXY", "example.org,.example.net"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.front().first + (c.vars.size() > 1 ? " + " + c.vars[1].first : ""));
        testing::ScopedEnv env;
        for (const auto& [name, value] : c.vars) env.set(name, value);
        const std::size_t before = proxy.requests().size();
        const std::string text = error_text([&] { ApiClient(base, std::nullopt).metadata(); });
        if (c.proxied) {
            EXPECT_EQ(text, "<no error>");
            ASSERT_EQ(proxy.requests().size(), before + 1);
            EXPECT_EQ(proxy.requests().back().target, base + "/api/v1/meta");
        } else {
            EXPECT_NE(text, "<no error>");
            EXPECT_EQ(proxy.requests().size(), before);
        }
        // The environment is read, never changed.
        EXPECT_EQ(std::getenv("http_proxy") != nullptr, c.vars.front().first == "http_proxy");
    }
}

TEST_F(ApiClientTest, TrustsOnlyItsOwnRoots) {
    const auto& pki = testing::test_pki();
    HttpTestServer server([](const RecordedRequest&) { return answer(200, kMetaAnswer); },
                          testing::TlsIdentity{pki.server_cert_pem, pki.server_key_pem});
    ApiClientSettings own;
    own.trust_roots_pem = pki.ca_pem;
    EXPECT_EQ(ApiClient(server.base_url(), std::nullopt, own).metadata().db_path, "/data/x.duckdb");

    // The built-in roots refuse the private authority, even when the system's variables name it.
    testing::TempDir dir;
    const std::string ca_file = dir.file("ca.pem");
    {
        std::FILE* f = std::fopen(ca_file.c_str(), "w");
        std::fwrite(pki.ca_pem.data(), 1, pki.ca_pem.size(), f);
        std::fclose(f);
    }
    testing::ScopedEnv env;
    env.set("SSL_CERT_FILE", ca_file);
    env.set("SSL_CERT_DIR", dir.path().string());
    env.set("CURL_CA_BUNDLE", ca_file);
    const std::string url = server.base_url() + "/api/v1/meta";
    const std::string text = error_text([&] { ApiClient(server.base_url(), std::nullopt).metadata(); });
    EXPECT_TRUE(text.starts_with(url + ": error sending request for url (" + url + "): SSL peer certificate")) << text;
}

// The DER form of every certificate in a PEM text, in order; stops at the first that fails to parse.
std::vector<std::string> certificates_of(std::string_view pem) {
    std::vector<std::string> out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        out.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    return out;
}

TEST(BuiltinRoots, AreWholeAndHoldNoLocallyInstalledAuthority) {
    const std::string_view pem = builtin_root_certs();
    std::size_t markers = 0;
    for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++markers;
    }
    const auto roots = certificates_of(pem);
    EXPECT_GT(roots.size(), 100u);
    EXPECT_EQ(roots.size(), markers);

    // Authorities that the build machine's administrator added never become built-in roots.
    const std::set<std::string> builtin(roots.begin(), roots.end());
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/local/share/ca-certificates", ec)) {
        if (entry.path().extension() != ".crt") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        for (const std::string& local : certificates_of(text.str())) {
            EXPECT_EQ(builtin.count(local), 0u) << entry.path();
        }
    }
}

TEST_F(ApiClientTest, NeverShowsThePasswordOfTheUrl) {
    HttpTestServer server([](const RecordedRequest&) { return answer(200, kMetaAnswer); });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ApiClient api("http://reader:s3cret@" + host, std::nullopt);
    EXPECT_EQ(api.metadata().name, "API (http://reader:***@" + host + ")");
    // The credentials still reach the server, as HTTP Basic authentication.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Basic cmVhZGVyOnMzY3JldA==");

    // A redirect on the same server keeps the credentials; an endless chain names no password.
    HttpTestServer moving([](const RecordedRequest& r) {
        if (r.target == "/api/v1/meta" || r.target.starts_with("/loop")) {
            CannedResponse res = answer(307, "");
            res.headers = {{"Location", r.target == "/api/v1/meta" ? "/meta2" : "/loop"}};
            return res;
        }
        return answer(200, kMetaAnswer);
    });
    const std::string moving_host = "127.0.0.1:" + std::to_string(moving.port());
    EXPECT_EQ(ApiClient("http://reader:s3cret@" + moving_host, std::nullopt).metadata().source_type, "api");
    EXPECT_EQ(moving.requests().back().target, "/meta2");
    EXPECT_EQ(moving.requests().back().header("Authorization"), "Basic cmVhZGVyOnMzY3JldA==");
    // Another server never sees them.
    HttpTestServer elsewhere([](const RecordedRequest&) { return answer(200, kMetaAnswer); });
    HttpTestServer sending([&](const RecordedRequest&) {
        CannedResponse res = answer(302, "");
        res.headers = {{"Location", elsewhere.base_url() + "/meta"}};
        return res;
    });
    EXPECT_EQ(ApiClient("http://reader:s3cret@127.0.0.1:" + std::to_string(sending.port()), std::nullopt)
                  .metadata()
                  .source_type,
              "api");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests().back().header("Authorization").has_value());
    const std::string looping =
        error_text([&] { ApiClient("http://reader:s3cret@" + moving_host + "/loop", std::nullopt).metadata(); });
    EXPECT_EQ(looping.find("s3cret"), std::string::npos) << looping;
    EXPECT_TRUE(looping.ends_with("): too many redirects")) << looping;

    const std::string refused = "reader:s3cret@127.0.0.1:" + std::to_string(closed_port());
    const std::string text = error_text([&] { ApiClient("http://" + refused, std::nullopt).metadata(); });
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("http://reader:***@127.0.0.1:")) << text;

    EXPECT_EQ(mask_url_password("https://u:p@h:1/x@y"), "https://u:***@h:1/x@y");
    EXPECT_EQ(mask_url_password("https://u@h/"), "https://u@h/");
    EXPECT_EQ(mask_url_password("http://h/a:b@c"), "http://h/a:b@c");
}

TEST_F(ApiClientTest, ServesConcurrentCallsOnOneClient) {
    HttpTestServer server([](const RecordedRequest& r) {
        return answer(200, "[[\"" + r.body.substr(r.body.find("\"year\":") + 7, 4) + "\",1,2,3]]");
    });
    const auto api = ApiClient::with_interface(server.base_url(), std::nullopt);
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const int year = 2000 + t * 10 + i;
                const auto rows = api->top_clients(year, 0);
                if (rows.size() == 1 && rows[0].client == std::to_string(year).substr(0, 4)) ++right;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), 80);
    // Connections are reused rather than opened per request.
    EXPECT_LT(server.connections(), 80);
    const int open = server.connections();
    for (int i = 0; i < 5; ++i) api->top_clients(2020, 0);
    EXPECT_EQ(server.connections(), open);
}

}  // namespace
}  // namespace ostrel
