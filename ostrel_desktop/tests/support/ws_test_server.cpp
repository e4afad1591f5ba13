/*
 * Accepts loopback connections on one thread and gives each its own thread, which does the
 * optional TLS handshake, reads the upgrade request and runs the script on it. Scripts of
 * overlapping connections therefore run at the same time, and anything they share needs its own
 * locking. The list of open descriptors is guarded by the server's mutex; the destructor uses it
 * to break blocked reads and writes, then wakes the acceptor and joins all threads.
 */
#include "ws_test_server.hpp"
#include "loopback_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace ostrel::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct WsTestServer::Impl {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::optional<ssl::context> tls;
};

namespace {

// The layer under the WebSocket is the TLS stream or the bare socket; the lowest layer is the TCP
// socket in both cases.
template <bool Secure>
using ServerWs = websocket::stream<std::conditional_t<Secure, ssl::stream<tcp::socket>, tcp::socket>>;

template <bool Secure>
class Conn final : public WsTestConnection {
public:
    // The request is owned, but server, context and stream are references, so the object must not
    // outlive the play call that creates it.
    Conn(WsTestServer& server, net::io_context& ioc, ServerWs<Secure>& ws, http::request<http::string_body> req,
         int index)
        : server_(server), ioc_(ioc), ws_(ws), req_(std::move(req)) {
        index_ = index;
        target_ = std::string(req_.target());
    }

    void accept() override { ws_.accept(req_); }

    void redirect(int status, const std::string& location) override {
        http::response<http::string_body> res{static_cast<http::status>(status), 11};
        res.set(http::field::location, location);
        res.prepare_payload();
        error_code ec;
        // The answer goes out as ordinary HTTP below the WebSocket layer, which has not been
        // opened at this point.
        http::write(ws_.next_layer(), res, ec);
        drop();
    }

    void reject(int status) override {
        http::response<http::string_body> res{static_cast<http::status>(status), 11};
        res.body() = "no";
        res.prepare_payload();
        error_code ec;
        http::write(ws_.next_layer(), res, ec);
        drop();
    }

    void hang() override { server_.wait_for_stop(); }

    void text(const std::string& payload) override {
        ws_.text(true);
        error_code ec;
        ws_.write(net::buffer(payload), ec);
    }

    void binary(const std::string& payload) override {
        ws_.binary(true);
        error_code ec;
        ws_.write(net::buffer(payload), ec);
    }

    void ping(const std::string& payload) override {
        error_code ec;
        ws_.ping(websocket::ping_data(payload.c_str()), ec);
    }

    std::optional<std::string> await_pong() override {
        std::optional<std::string> pong;
        // Pongs are reported through this callback, and only while a read is running, hence the
        // read below. It is asynchronous so that the wait can end after 5 seconds; a data message
        // or an error that arrives first also ends it, with no pong.
        ws_.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) pong = std::string(payload);
        });
        beast::flat_buffer buffer;
        bool done = false;
        ws_.async_read(buffer, [&](error_code, std::size_t) { done = true; });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!pong && !done && std::chrono::steady_clock::now() < until) {
            ioc_.run_one_for(std::chrono::milliseconds(50));
        }
        // The pending read refers to local variables, so it has to finish before they go. Shutting
        // the socket down makes it fail, and running the context to the end delivers its handler;
        // restart is needed in case the context had already stopped.
        drop();
        ioc_.restart();
        ioc_.run();
        ws_.control_callback();
        return pong;
    }

    void close(uint16_t code, const std::string& reason) override {
        error_code ec;
        ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
    }

    void close_without_code() override {
        error_code ec;
        ws_.close(websocket::close_reason(), ec);
    }

    // Builds the frame by hand: 0x88 is a final close frame, then the length, then the code with
    // its high byte first, so 1000 (0x03E8) becomes 03 E8. One length byte reaches 125, which
    // leaves at most 123 bytes for the reason.
    void close_frame(uint16_t code, const std::string& reason) override {
        std::string frame;
        frame += static_cast<char>(0x88);
        frame += static_cast<char>(2 + reason.size());
        frame += static_cast<char>(code >> 8);
        frame += static_cast<char>(code & 0xFF);
        frame += reason;
        raw(frame);
    }

    // Reads at the TCP socket, so over TLS the result is the encrypted bytes.
    std::string bytes_until_client_ends() override {
        std::string bytes;
        char buf[512];
        error_code ec;
        while (!ec) {
            const std::size_t n = beast::get_lowest_layer(ws_).read_some(net::buffer(buf), ec);
            bytes.append(buf, n);
        }
        return bytes;
    }

    void raw(const std::string& bytes) override {
        error_code ec;
        net::write(ws_.next_layer(), net::buffer(bytes), ec);
    }

    // The read blocks until a byte or the end arrives, and that byte is lost to later reads. A
    // linger time of zero then turns the close in serve into a reset.
    void reset_on_return() override {
        error_code ignored;
        char byte = 0;
        beast::get_lowest_layer(ws_).read_some(net::buffer(&byte, 1), ignored);
        beast::get_lowest_layer(ws_).set_option(net::socket_base::linger(true, 0), ignored);
    }

    void await_close() override {
        beast::flat_buffer buffer;
        error_code ec;
        // Messages are discarded until a read fails, which is also how Beast reports the client's
        // close frame.
        while (!ec) {
            buffer.clear();
            ws_.read(buffer, ec);
        }
    }

    // Shut down only: the descriptor is closed by the server once it is off its list.
    void drop() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    }

private:
    WsTestServer& server_;
    net::io_context& ioc_;
    ServerWs<Secure>& ws_;
    http::request<http::string_body> req_;
};

template <bool Secure>
void play(WsTestServer& server, const WsScript& script, net::io_context& ioc, ServerWs<Secure>& ws, int index) {
    error_code ec;
    if constexpr (Secure) {
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        // A failed handshake or request ends the connection before the script sees it, though
        // connections() has already counted it.
        if (ec) return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(ws.next_layer(), buffer, req, ec);
    if (ec) return;
    Conn<Secure> conn(server, ioc, ws, std::move(req), index);
    script(conn);
}

}  // namespace

WsTestServer::WsTestServer(WsScript script, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()), script_(std::move(script)), tls_(tls.has_value()) {
    make_server_tls(impl_->tls, tls);
    port_ = listen_on_loopback(impl_->acceptor);
    // Started last, when the port and the TLS context the thread uses are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
}

WsTestServer::~WsTestServer() {
    {
        // Setting the flag under the mutex keeps wait_for_stop from missing the notification
        // between its check and its sleep. Listed descriptors are still open, because serve takes
        // them off the list before closing.
        std::lock_guard lock(mutex_);
        stop_ = true;
        for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    wake_acceptor(port_);
    // The acceptor is the one that adds to threads_, so once it has ended the list can be walked
    // without the lock.
    acceptor_.join();
    for (auto& t : threads_) t.join();
}

std::string WsTestServer::api_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void WsTestServer::wait_for_stop() {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_.load(); });
}

void WsTestServer::accept_loop() {
    for (int index = 0;; ++index) {
        error_code ec;
        tcp::socket socket(impl_->ioc);
        impl_->acceptor.accept(socket, ec);
        // The destructor's wake-up connection ends here, uncounted.
        if (stop_) return;
        if (ec) continue;
        ++connections_;
        // Releasing the descriptor detaches it from the shared context, so serve can wrap it in
        // one of its own. It is listed before its thread starts, so the removal in serve finds it.
        const int fd = socket.release();
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

void WsTestServer::serve(int fd, int index) {
    net::io_context ioc;
    tcp::socket socket(ioc, tcp::v4(), fd);
    // Off the list first, then closed: the system may reuse a closed number at once, and the
    // destructor would shut down a stranger's descriptor.
    auto finish = [&](tcp::socket& s) {
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        }
        error_code ignored;
        s.close(ignored);
    };
    if (impl_->tls) {
        ServerWs<true> ws(std::move(socket), *impl_->tls);
        play<true>(*this, script_, ioc, ws, index);
        finish(beast::get_lowest_layer(ws));
    } else {
        ServerWs<false> ws(std::move(socket));
        play<false>(*this, script_, ioc, ws, index);
        finish(beast::get_lowest_layer(ws));
    }
}

}  // namespace ostrel::testing
