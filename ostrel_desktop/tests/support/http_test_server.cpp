/*
 * Runs a small HTTP or HTTPS server on loopback and answers requests with what a handler function
 * returns. One thread accepts connections and starts another for each accepted one, which reads
 * requests, records them, calls the handler and writes the answer with its delays. The recorded
 * requests, the open descriptors and the count of ended connections are shared under one mutex.
 * The destructor has to stop waits and socket calls before it joins the threads. The last part
 * supplies a handler that maps report paths and JSON bodies onto calls of a local engine.
 */
#include "http_test_server.hpp"
#include "loopback_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "ostrel/error.hpp"
#include "ostrel/json.hpp"

namespace ostrel::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 text pass through
// untouched.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Header names are compared without regard to ASCII case, so "content-type" finds "Content-Type".
// With a repeated header the first value in order of arrival wins; a header that was not sent
// gives nullopt, unlike one sent empty.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

// The context comes before the acceptor because the acceptor is built on it and must be destroyed
// first. Nothing here runs the context: the calls made on it are blocking ones.
struct HttpTestServer::Impl {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::optional<ssl::context> tls;
};

// The accepting thread starts last, since it uses the acceptor at once and the connection threads
// look at the TLS context. The port is known by the time the constructor returns, so base_url()
// works straight away.
HttpTestServer::HttpTestServer(HttpHandler handler, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)), tls_(tls.has_value()) {
    make_server_tls(impl_->tls, tls);
    port_ = listen_on_loopback(impl_->acceptor);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Shutdown makes a blocked read or write in serve() return, but leaves the descriptor
        // open; closing it stays with the thread that owns it.
        for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    // The accepting thread looks at stop_ only after accept returns, so it has to be woken before
    // the join.
    wake_acceptor(port_);
    // Joined before the connection threads, because accept_loop() appends to threads_ and the loop
    // below must walk a vector that no longer grows.
    acceptor_.join();
    for (auto& t : threads_) t.join();
}

std::string HttpTestServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy made under the lock, because connection threads may append while the caller looks
// at the list.
std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// True when the whole delay passed, false as soon as the server is stopping. A delay of zero
// returns at once, so callers need no special case for it.
bool HttpTestServer::wait_or_stop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, delay, [this] { return stop_.load(); });
}

void HttpTestServer::accept_loop() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(impl_->ioc);
        impl_->acceptor.accept(socket, ec);
        // Tested before the error and the counter, so the connection that wakes the loop at the
        // end is neither counted nor served.
        if (stop_) return;
        if (ec) continue;
        ++connections_;
        // Head and body go out in separate writes; no waiting for delayed acknowledgements.
        socket.set_option(tcp::no_delay(true), ec);
        // The descriptor leaves this socket object, whose destructor would otherwise close it at
        // the end of the iteration. serve() wraps it again on a context of its own, so connection
        // threads share no context for their sockets.
        const int fd = socket.release();
        // Held until the thread is stored: serve() needs the same lock to remove its descriptor,
        // so it cannot look for it before it was added.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

// Blocks until all bytes are written or the connection fails; false means the peer is gone or the
// socket was shut down. The template serves both the plain socket and the TLS stream.
template <class Stream>
bool write_all(Stream& stream, std::string_view data) {
    boost::system::error_code ec;
    net::write(stream, net::buffer(data.data(), data.size()), ec);
    return !ec;
}

}  // namespace

// Owns the descriptor from here to the close. The lambda's early returns all lead to the same
// clean-up below, so a failed handshake or a dropped answer still counts as an ended connection.
void HttpTestServer::serve(int fd) {
    net::io_context ioc;
    tcp::socket socket(ioc, tcp::v4(), fd);

    auto run = [&](auto& stream) {
        // Lives across requests: a read may take in bytes of the next request, and they must be
        // kept for it. The parser is new each time because it handles a single message.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // 64 << 20 is 67108864 bytes. A larger body makes the read fail, and the connection
            // ends with no answer and no record.
            parser.body_limit(64u << 20);
            boost::system::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec) return;
            const auto& req = parser.get();
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            for (const auto& field : req.base()) rec.headers.emplace_back(field.name_string(), field.value());
            rec.body = req.body();
            {
                std::lock_guard lock(mutex_);
                // Recorded before the handler runs, so requests() also shows those that are
                // delayed or never answered.
                requests_.push_back(rec);
            }
            // Called without the lock, and from several threads when several connections are open,
            // so a handler with state of its own must guard it.
            const CannedResponse res = handler_(rec);
            if (res.close_without_answer) return;
            if (!wait_or_stop(res.head_delay)) return;
            // Raw bytes go out as they are, with no status line or length added, and the
            // connection closes to mark their end.
            if (res.raw) {
                write_all(stream, *res.raw);
                return;
            }
            std::string head = "HTTP/1.1 " + std::to_string(res.status) + " Test\r\n";
            for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
            if (res.endless_body) {
                head += "Transfer-Encoding: chunked\r\n\r\n";
            } else {
                // A length given by the handler replaces the real one, so an answer can announce
                // more or fewer bytes than it sends.
                head += "Content-Length: " + res.content_length.value_or(std::to_string(res.body.size())) + "\r\n\r\n";
            }
            if (!write_all(stream, head)) return;
            if (!wait_or_stop(res.body_delay)) return;
            if (res.endless_body) {
                // The size line is hexadecimal: 10000 is 65536, the number of x characters that
                // follow. The closing chunk of size zero is never sent, so the body goes on until
                // the client leaves or the server stops.
                const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
                while (!stop_ && write_all(stream, chunk)) {
                }
                return;
            }
            if (!write_all(stream, res.body)) return;
            if (!req.keep_alive()) return;
        }
    };

    if (impl_->tls) {
        ssl::stream<tcp::socket&> stream(socket, *impl_->tls);
        boost::system::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        if (!ec) run(stream);
    } else {
        run(socket);
    }
    {
        std::lock_guard lock(mutex_);
        // Removed before the close: the system may give a closed number to another socket, and the
        // destructor would then shut down the wrong one.
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    {
        std::lock_guard lock(mutex_);
        // Counted after the close, so whoever waits for it knows that the descriptor is already
        // released.
        ++ended_;
    }
    ended_changed_.notify_all();
}

// The count runs from the server's start, not from this call, and more than `count` is enough too.
// False means the limit passed first.
bool HttpTestServer::wait_for_ended(int count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_for(lock, limit, [&] { return ended_ >= count; });
}

// ---------------------------------------------------------------------------------------------
// The report server on the local engine

namespace {

// "a%2Fb" becomes "a/b". A percent sign with fewer than two characters after it is kept as it is,
// and so is a plus sign.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

CannedResponse json_answer(int status, std::string body) {
    CannedResponse res;
    res.status = status;
    res.headers = {{"Content-Type", "application/json"}};
    res.body = std::move(body);
    return res;
}

}  // namespace

// The handler holds a share of the engine, so the engine lives as long as the server keeps the
// handler.
HttpHandler report_server_handler(std::shared_ptr<const LocalDuckDB> engine) {
    return [engine](const RecordedRequest& req) -> CannedResponse {
        const DataSource& db = *engine;
        try {
            if (req.method == "GET" && req.target == "/api/v1/meta") {
                return json_answer(200, "{\"data_source\":" + to_json(db.metadata()) + "}");
            }
            // Comes before the body is parsed, so another GET path gives 405, while a POST with a
            // broken body gives 422 even on an unknown path.
            if (req.method != "POST") return json_answer(405, "{\"error\":\"method not allowed\"}");
            const nlohmann::json b = nlohmann::json::parse(req.body);
            // These readers use at(), which throws on a missing key; the handler below turns that
            // into a 422. Only opt() accepts an absent key, as "no value".
            auto i32 = [&](const char* k) { return b.at(k).get<int32_t>(); };
            auto text = [&](const char* k) { return b.at(k).get<std::string>(); };
            auto opt = [&](const char* k) {
                return b.contains(k) ? std::optional<std::string>(b.at(k).get<std::string>()) : std::nullopt;
            };
            auto list = [&](const char* k) { return b.at(k).get<std::vector<std::string>>(); };
            // JSON has no NaN, so null stands for it here.
            auto amount = [&](const char* k) {
                return b.at(k).is_null() ? std::numeric_limits<double>::quiet_NaN() : b.at(k).get<double>();
            };
            const std::string& p = req.target;
            std::string out;
            // Paths are compared whole, so a query string or a trailing slash leads to 404. Keys a
            // route doesn't read are ignored.
            if (p == "/api/v1/pages/dash/top_clients") out = to_json(db.top_clients(i32("year"), i32("limit")));
            else if (p == "/api/v1/pages/dash/debt") out = to_json(db.debt(text("date"), amount("min_amount")));
            else if (p == "/api/v1/pages/dash/yoy") out = to_json(db.yoy(i32("year"), i32("prev_year")));
            else if (p == "/api/v1/pages/sales/mega") out = to_json(db.sales_mega(i32("year"), opt("agency")));
            else if (p == "/api/v1/pages/sales/equipment") out = to_json(db.sales_equipment(i32("year")));
            else if (p == "/api/v1/pages/sales/sk123") out = to_json(db.sk123(i32("year"), i32("k")));
            else if (p == "/api/v1/pages/sales/payments") out = to_json(db.payments(i32("year")));
            else if (p == "/api/v1/pages/sales/by_month") out = to_json(db.sales_by_month(i32("year"), opt("agency")));
            else if (p == "/api/v1/pages/adv/total")
                out = to_json(db.sales_adv_total(i32("year"), text("price_type"), list("orgs"), list("directions"),
                                                 list("managers"), list("brands"), list("media_types")));
            else if (p == "/api/v1/pages/mega/total")
                out = to_json(db.sales_mega_total(i32("year"), text("price_type"), list("orgs"), list("directions"),
                                                  list("managers"), list("brands"), list("media_types")));
            else if (p == "/api/v1/pages/adv/payments")
                out = to_json(db.sales_adv_payments(i32("days"), opt("today"), list("orgs"), list("directions")));
            else if (p == "/api/v1/pages/adv/payment_plan")
                out = to_json(db.sales_adv_payment_plan(list("orgs"), list("directions")));
            else if (p == "/api/v1/pages/adv/debt")
                out = to_json(db.sales_adv_debt(text("date"), list("orgs"), list("directions")));
            else if (p == "/api/v1/pages/mega/payments")
                out = to_json(db.sales_mega_payments(i32("days"), opt("today"), i32("year"), list("orgs"),
                                                     list("directions"), list("managers"), list("brands"),
                                                     list("media_types")));
            else if (p == "/api/v1/pages/mega/payment_plan")
                out = to_json(db.sales_mega_payment_plan(i32("year"), list("orgs"), list("directions"),
                                                         list("managers"), list("brands"), list("media_types")));
            else if (p == "/api/v1/pages/mega/debt")
                out = to_json(db.sales_mega_debt(text("date"), i32("year"), list("orgs"), list("directions"),
                                                 list("managers"), list("brands"), list("media_types")));
            else if (p == "/api/v1/pages/eqt/total")
                out = to_json(db.sales_eqt_total(i32("year"), text("price_type"), list("orgs"), list("directions"),
                                                 list("managers")));
            else if (p == "/api/v1/pages/eqt/payment_plan")
                out = to_json(db.sales_eqt_payment_plan(list("orgs"), list("directions"), i32("leak_year"),
                                                        list("leak_orgs"), list("leak_directions"),
                                                        list("leak_managers")));
            else if (p == "/api/v1/pages/eqt/debt")
                out = to_json(db.sales_eqt_debt(text("date"), list("orgs"), list("directions")));
            else if (p == "/api/v1/pages/sk/sk12_quarters")
                out = to_json(db.sk12_quarters(i32("year"), list("orgs"), list("directions")));
            else if (p == "/api/v1/pages/sk/sk3_tab2")
                out = to_json(db.sk3_tab2(i32("year"), list("orgs"), list("directions"), list("project_sources")));
            else if (p == "/api/v1/pages/income/payments_plan_fact")
                out = to_json(db.payments_plan_fact(b.at("years").get<std::vector<int32_t>>(), list("orgs"),
                                                    list("directions")));
            else if (p == "/api/v1/pages/adv/meeting")
                out = to_json(db.sales_adv_meeting(text("date"), i32("year"), i32("quarter")));
            else if (p == "/api/v1/pages/adv/cumulative") out = to_json(db.sales_adv_cumulative(i32("year")));
            else if (p.starts_with("/api/v1/domains/")) {
                const std::string rest = p.substr(std::string_view("/api/v1/domains/").size());
                // Split before decoding, so an escaped slash stays inside its part: "a%2Fb/c"
                // gives "a/b" and "c".
                const auto slash = rest.find('/');
                if (slash == std::string::npos) return json_answer(404, "{\"error\":\"not found\"}");
                out = to_json(db.filter_domain(percent_decode(rest.substr(0, slash)),
                                               percent_decode(rest.substr(slash + 1)),
                                               domain_conds_from_value(b.at("conds"))));
            } else {
                return json_answer(404, "{\"error\":\"not found\"}");
            }
            return json_answer(200, std::move(out));
        } catch (const Error& e) {
            // An Error keeps its own text and gives 400; other exceptions, such as those of the
            // JSON library, give 422.
            return json_answer(400, "{\"error\":" + to_json(e.text()) + "}");
        } catch (const std::exception& e) {
            return json_answer(422, "{\"error\":" + to_json(std::string(e.what())) + "}");
        }
    };
}

}  // namespace ostrel::testing
