// A report server on 127.0.0.1 that floods the live-update listener, for bench/flood_window.sh.
// Prints "port N" on its first line. The metadata request is answered with a small source, every
// other HTTP request but the event endpoint with 503 at once; on the event endpoint it says hello and then, after --quiet seconds, sends
// data_updated messages as fast as the connection takes them (run ids r-0, r-1, ...), until the
// connection ends.
//
//   flood_server [--quiet SECONDS] [--odd] [--run-id-bytes N]
//
// --odd: before the flood, sends one message a second whose run id, raw text or type name holds
// U+2028, U+2029, U+202E and U+2066, and the flood's run ids hold them too.
// --run-id-bytes N: the flood's run ids are padded to N bytes (a server gone wrong).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

int quiet_seconds = 10;
bool odd = false;
std::size_t run_id_bytes = 0;

// U+2028, U+2029, U+202E, U+2066 in UTF-8.
const std::string kOdd = "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAE\xE2\x81\xA6";

void serve(tcp::socket socket) {
    try {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        if (!websocket::is_upgrade(request) || request.target() != "/ws/events") {
            // The metadata lets the page open (and listen); every report fails.
            const bool meta = request.target() == "/api/v1/meta";
            http::response<http::string_body> answer{meta ? http::status::ok : http::status::service_unavailable,
                                                     request.version()};
            answer.set(http::field::content_type, "application/json");
            answer.body() = meta ? R"({"data_source":{"name":"bench","source_type":"api","db_path":null,)"
                                   R"("last_updated":null,"row_counts":[]}})"
                                 : R"({"error":"flood bench server"})";
            answer.prepare_payload();
            answer.keep_alive(false);
            http::write(socket, answer);
            return;
        }
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept(request);
        ws.text(true);
        ws.write(net::buffer(std::string(R"({"type":"hello","run_id":"bench"})")));
        const auto flood_at = std::chrono::steady_clock::now() + std::chrono::seconds(quiet_seconds);
        if (odd) {
            const std::string messages[] = {
                R"({"type":"data_updated","run_id":"odd-1)" + kOdd + "\"}",
                R"({"type":"hello","run_id":"odd-2)" + kOdd + "\"}",
                R"({"type":")" + kOdd + R"(data_updated","run_id":"odd-3"})",
                "not json " + kOdd,
            };
            for (const auto& m : messages) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                ws.write(net::buffer(m));
            }
        }
        std::this_thread::sleep_until(flood_at);
        const std::string tail = odd ? kOdd : std::string();
        for (unsigned long i = 0;; ++i) {
            std::string id = "r-" + std::to_string(i) + tail;
            if (id.size() < run_id_bytes) id.append(run_id_bytes - id.size(), 'x');
            ws.write(net::buffer(R"({"type":"data_updated","run_id":")" + id + "\"}"));
        }
    } catch (const std::exception&) {
        // The program went away: this connection is over.
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0 && i + 1 < argc) {
            quiet_seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--odd") == 0) {
            odd = true;
        } else if (std::strcmp(argv[i], "--run-id-bytes") == 0 && i + 1 < argc) {
            run_id_bytes = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: flood_server [--quiet SECONDS] [--odd] [--run-id-bytes N]\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
    std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    for (;;) {
        tcp::socket socket(ioc);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket)).detach();
    }
}
