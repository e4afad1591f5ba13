// Answers the page's commands from a local database exactly as the desktop core does, over
// HTTP on 127.0.0.1 (a port of the system's choosing, printed as "port N" on the first line).
//   POST /invoke/<command>   body: the command's JSON arguments
//   answer: the reply envelope {"ok":true,"value":…} or {"ok":false,"error":…}
// Used by the browser benchmarks; every connection is served on a thread of its own, as the
// shell runs commands on worker threads.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app_state.hpp"
#include "commands.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string envelope(const std::string& cmd, const std::string& body, const ostrel::CommandContext& ctx) {
    nlohmann::json args;
    try {
        args = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body);
    } catch (const std::exception& e) {
        return R"({"ok":false,"error":)" + ostrel::json_string(e.what()) + "}";
    }
    const auto answer = ostrel::dispatch_command(cmd, ostrel::CommandPayload(args), ctx);
    if (!answer) return R"({"ok":false,"error":)" + ostrel::json_string("Command " + cmd + " not found") + "}";
    return answer->ok ? R"({"ok":true,"value":)" + answer->json + "}" : R"({"ok":false,"error":)" + answer->json + "}";
}

void serve(tcp::socket socket, const ostrel::CommandContext& ctx) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        http::read(socket, buffer, parser, ec);
        if (ec) return;
        const auto& req = parser.get();
        const std::string target(req.target());
        const std::string prefix = "/invoke/";
        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        if (req.method() == http::verb::post && target.rfind(prefix, 0) == 0) {
            res.result(http::status::ok);
            res.set(http::field::content_type, "application/json");
            res.body() = envelope(target.substr(prefix.size()), req.body(), ctx);
        } else {
            res.result(http::status::not_found);
        }
        res.prepare_payload();
        http::write(socket, res, ec);
        if (ec || !res.keep_alive()) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ostrel_invoke_server DATABASE.duckdb\n";
        return 2;
    }
    try {
        auto state = std::make_shared<ostrel::AppState>(ostrel::make_source("local", argv[1], "", std::nullopt), false);
        const ostrel::CommandContext ctx{state, [](const std::string&, const std::string&) {}, {}};
        asio::io_context io;
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
        std::fflush(stdout);
        for (;;) {
            tcp::socket socket(io);
            acceptor.accept(socket);
            std::thread([s = std::move(socket), &ctx]() mutable { serve(std::move(s), ctx); }).detach();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
