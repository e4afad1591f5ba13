/*
 * Keeps a WebSocket connection to an events endpoint alive on a background thread, hands data
 * updates to an emit callback and logs what arrives. start spawns the thread and run loops there:
 * connect, read until the connection ends, wait, reconnect. connect follows redirects and builds a
 * fresh BeastConnection for each target, whose open must succeed before read is used. read turns
 * frames, timeouts and failures into Message values, so after a connection is made run sees no
 * exceptions for ordinary closes or faults. MessageLines sits between run and the log, letting a
 * burst through as single lines and folding the rest into timed summaries.
 */
#include "ws_listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "http_helpers.hpp"
#include "log.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/utf8.hpp"
#include "root_certs.hpp"

namespace ostrel::ws_listener {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

// ---------------------------------------------------------------------------------------------
// Texts

std::optional<std::string> derive_ws_url(std::string_view api_url) {
    while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
    std::string out;
    if (api_url.starts_with("https://")) {
        out = "wss://" + std::string(api_url.substr(8));
    } else if (api_url.starts_with("http://")) {
        out = "ws://" + std::string(api_url.substr(7));
    } else {
        return std::nullopt;
    }
    return out + "/ws/events";
}

// The limit counts bytes, not characters, and the three-byte ellipsis comes on top, so the result
// can reach 203 bytes.
std::string truncate(std::string_view text) {
    constexpr std::size_t limit = 200;
    if (text.size() <= limit) return std::string(text);
    // text[cut] is in range because the text is longer than the limit. If a three-byte character
    // fills bytes 198 to 200, cut steps from 200 to 198, its lead byte, and 198 bytes are kept.
    std::size_t cut = limit;
    // Move back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

// An empty optional means the server closed without giving a status code. The reason is text from
// the server, so it goes through quoting before it reaches the log.
std::string close_frame_debug(const std::optional<CloseFrame>& frame) {
    if (!frame) return "None";
    const unsigned code = frame->code;
    std::string name;
    switch (code) {
        case 1000: name = "Normal"; break;
        case 1001: name = "Away"; break;
        case 1002: name = "Protocol"; break;
        case 1003: name = "Unsupported"; break;
        case 1005: name = "Status"; break;
        case 1006: name = "Abnormal"; break;
        case 1007: name = "Invalid"; break;
        case 1008: name = "Policy"; break;
        case 1009: name = "Size"; break;
        case 1010: name = "Extension"; break;
        case 1011: name = "Error"; break;
        case 1012: name = "Restart"; break;
        case 1013: name = "Again"; break;
        case 1015: name = "Tls"; break;
        // The number is kept for codes without a name: 1004 gives "Reserved(1004)", 3000
        // "Iana(3000)", 4999 "Library(4999)", and anything outside the ranges, such as 999 or
        // 5000, "Bad(...)".
        default: {
            const char* kind = code == 1004 || code == 1014 || (code >= 1016 && code <= 2999) ? "Reserved"
                               : code >= 3000 && code <= 3999                               ? "Iana"
                               : code >= 4000 && code <= 4999                               ? "Library"
                                                                                            : "Bad";
            name = std::string(kind) + "(" + std::to_string(code) + ")";
        }
    }
    return "Some(CloseFrame { code: " + name + ", reason: " + detail::quote_for_message(frame->reason) + " })";
}

// ---------------------------------------------------------------------------------------------
// The WebSocket client on Beast

namespace {

// The parts of one URL, split by the step that needs them: host and port for resolving, host again
// for the TLS name check, host_port and path for the upgrade request.
struct Target {
    bool secure = false;
    std::string host;       // for resolving, without brackets
    std::string port;
    std::string host_port;  // Host header
    std::string path;       // request target
};

Target parse_target(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw Error("URL error: " + parsed.error().message());
    std::string scheme(parsed->scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    Target t;
    // The http schemes are accepted beside the WebSocket ones because a redirect location may be
    // written with either.
    if (scheme == "wss" || scheme == "https") {
        t.secure = true;
    } else if (scheme != "ws" && scheme != "http") {
        throw Error("URL error: URL scheme not supported");
    }
    if (!parsed->has_authority() || parsed->encoded_host().empty()) throw Error("URL error: no host name in the URL");
    t.host = std::string(parsed->encoded_host_address());
    t.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (t.secure ? "443" : "80");
    t.host_port = std::string(parsed->encoded_host_and_port());
    t.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) t.path += "?" + std::string(parsed->encoded_query());
    return t;
}

// Only parses the text and never looks anything up, so a host name simply yields false.
bool is_ip_address(const std::string& host) {
    error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

// run may read with no time limit, so without these probes a peer that disappeared silently could
// block it forever. The minute is 30 seconds idle plus three probes 10 seconds apart. Failures are
// ignored because the connection works without the options.
void set_keepalive(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(net::socket_base::keep_alive(true), ignored);
    // A peer that vanished is noticed after about a minute of silence.
    const int idle = 30, interval = 10, count = 3;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// The transport under the WebSocket layer. On the server's close frame, and on a fault in what
// the server sent, Beast would answer with a close frame and wait for the server to end the
// connection. Nothing but the opening handshake and pongs leaves the listener, which drops the
// connection at once instead: once the WebSocket layer is closing, its writes are swallowed and
// its teardown closes the socket, so the read ends with the close or the fault itself.
template <class Next>
class Transport {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    // Forwards whatever the next layer needs: an I/O context for a plain socket, and the TLS
    // context as well for a TLS stream.
    template <class... Args>
    explicit Transport(Args&&... args) : next_(std::forward<Args>(args)...) {}

    Next& next_layer() { return next_; }
    const Next& next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    // Tells whether the WebSocket layer above has begun to close.
    void watch_closing(std::function<bool()> closing) { closing_ = std::move(closing); }
    // False until watch_closing has been called, so early writes pass straight through.
    bool closing() const { return closing_ && closing_(); }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        next_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (closing()) {
            // The full size is reported as written, so the WebSocket layer believes its close
            // frame went out and moves on to teardown. The handler is posted because Asio does not
            // allow a completion to run inside the call that starts the operation.
            net::post(get_executor(), [size = net::buffer_size(buffers), handler = std::forward<Handler>(handler)]() mutable {
                handler(error_code{}, size);
            });
            return;
        }
        next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    Next next_;
    std::function<bool()> closing_;
};

// Found by Beast through argument-dependent lookup: the socket is closed at once, with no TLS
// close alert and no wait for the server.
template <class Next, class Handler>
void async_teardown(beast::role_type, Transport<Next>& transport, Handler&& handler) {
    error_code ignored;
    // The lowest layer is the TCP socket with or without TLS, so this one overload serves both
    // kinds of connection.
    beast::get_lowest_layer(transport.next_layer()).close(ignored);
    // Success is reported so that the read in progress finishes with its own reason instead of a
    // teardown error.
    net::post(transport.get_executor(), [handler = std::forward<Handler>(handler)]() mutable { handler(error_code{}); });
}

template <bool Secure>
using WsStream = websocket::stream<Transport<std::conditional_t<Secure, ssl::stream<tcp::socket>, tcp::socket>>>;

// One connection with its own I/O context, driven from the calling thread only.
template <bool Secure>
class BeastConnection final : public Connection {
public:
    explicit BeastConnection(const ConnectOptions& options)
        : options_(options), tls_(ssl::context::tls_client), ws_(make_stream()), timer_(ioc_) {}

    ~BeastConnection() override {
        // Dropping sends nothing: the socket is closed and pending work is drained.
        error_code ignored;
        // Closing the socket makes a pending read complete with an error. The resolver and timer
        // are cancelled too, since any work left would keep run() below from returning.
        resolver_.cancel();
        beast::get_lowest_layer(ws_).close(ignored);
        timer_.cancel();
        // A context that ran out of work is stopped, and run() would return at once. Draining here
        // lets aborted handlers finish while the members they write to still exist.
        ioc_.restart();
        ioc_.run();
    }

    // Runs the opening handshake. Returns the redirect location when the server answered with
    // one; throws ostrel::Error on failure.
    std::optional<std::string> open(const Target& t) {
        // One deadline covers resolving, connecting, TLS and the upgrade together; it is not
        // renewed between the steps.
        timer_.expires_after(options_.handshake_timeout);
        timer_.async_wait([this](error_code ec) {
            // ec is set when the timer was cancelled. opened_ covers an expiry that was already
            // queued when cancel came too late to stop it.
            if (ec || opened_) return;
            timed_out_ = true;
            // The timer does not know which step is running, so it stops them all: cancel ends the
            // resolve, and closing the socket aborts a connect, TLS handshake or upgrade. The
            // aborted step then sets done and wait returns.
            resolver_.cancel();
            error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
        });
        auto fail = [&](std::string_view what, const error_code& ec) -> Error {
            // Checked first because after a timeout ec holds only the abort that the timer caused.
            if (timed_out_) return Error("opening handshake timed out");
            return Error(std::string(what) + ec.message());
        };

        error_code ec;
        bool done = false;
        tcp::resolver::results_type endpoints;
        resolver_.async_resolve(t.host, t.port, [&](error_code e, tcp::resolver::results_type r) {
            ec = e;
            endpoints = std::move(r);
            done = true;
        });
        wait(done);
        // timed_out_ is tested even when ec is clear: the timer can fire just as a step succeeds,
        // and the socket is closed by then.
        if (ec || timed_out_) throw fail("IO error: ", ec);

        auto& socket = beast::get_lowest_layer(ws_);
        done = false;
        net::async_connect(socket, endpoints, [&](error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        wait(done);
        if (ec || timed_out_) throw fail("IO error: ", ec);
        set_keepalive(socket);

        if constexpr (Secure) {
            auto& tls_stream = ws_.next_layer().next_layer();
            // The server name extension carries host names only, not literal addresses. Servers
            // that share an address between sites use it to choose the certificate.
            if (!is_ip_address(t.host)) SSL_set_tlsext_host_name(tls_stream.native_handle(), t.host.c_str());
            tls_stream.set_verify_mode(ssl::verify_peer);
            // Peer verification alone proves that the chain leads to a trusted root. This callback
            // also ties the certificate to the host, and both must be set before the handshake
            // starts.
            tls_stream.set_verify_callback(ssl::host_name_verification(t.host));
            done = false;
            tls_stream.async_handshake(ssl::stream_base::client, [&](error_code e) {
                ec = e;
                done = true;
            });
            wait(done);
            if (ec || timed_out_) throw fail("TLS error: ", ec);
        }

        // is_open() is false until the upgrade has finished, so without opened_ the upgrade
        // request itself would be swallowed.
        ws_.next_layer().watch_closing([this] { return opened_ && !ws_.is_open(); });
        ws_.read_message_max(options_.max_message_bytes);
        ws_.auto_fragment(false);
        // Runs from inside a pending async_read, which completes for data or an end but not for a
        // ping. Pings are therefore queued for read to hand out, and a close is remembered so that
        // read can tell it from a fault.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) {
                pending_.push_back(Message{Message::Kind::Ping, std::string(payload), {}});
            } else if (kind == websocket::frame_type::close) {
                close_received_ = true;
            }
        });
        websocket::response_type response;
        done = false;
        ws_.async_handshake(response, t.host_port, t.path, [&](error_code e) {
            ec = e;
            done = true;
        });
        wait(done);
        if (timed_out_) throw Error("opening handshake timed out");
        // The server gave a proper HTTP answer other than the switch to WebSocket, and response
        // holds it.
        if (ec == websocket::error::upgrade_declined) {
            const unsigned status = response.result_int();
            const auto location = response.find(http::field::location);
            const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            // The location is returned as written and may be relative; connect resolves it. A
            // redirect status without a location falls through to the HTTP error. The timer is
            // still running here, and the destructor cancels it.
            if (redirect && location != response.end()) return std::string(location->value());
            throw Error("HTTP error: " + http_status_text(static_cast<long>(status)));
        }
        if (ec) throw fail("WebSocket protocol error: ", ec);
        // From here the timer handler does nothing, and Transport starts swallowing writes once
        // the stream is no longer open.
        opened_ = true;
        timer_.cancel();
        return std::nullopt;
    }

    // Returns one message per call, queued pings first. Without a limit it blocks until something
    // arrives; with one it returns Idle at the deadline. Close and Error are final, and the caller
    // then drops the connection.
    Message read(std::optional<std::chrono::steady_clock::duration> limit) override {
        if (!pending_.empty()) return take_pending();
        // reading_ is still true if the last call returned a ping or Idle. Beast allows one read
        // at a time, and the pending one is filling buffer_, so neither a new read nor a clear may
        // happen until its result is taken.
        if (!reading_) {
            reading_ = true;
            read_done_ = false;
            buffer_.clear();
            ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
                read_ec_ = ec;
                read_done_ = true;
            });
        }
        // The context stops whenever it runs out of work, and the run calls below would then
        // return 0 without running anything.
        ioc_.restart();
        const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point{};
        while (!read_done_ && pending_.empty()) {
            if (!limit) {
                if (ioc_.run_one() == 0) break;
                continue;
            }
            // The read stays pending for the next call; only an io_context out of work is the end.
            if (ioc_.run_one_until(deadline) == 0) {
                if (ioc_.stopped()) break;
                if (std::chrono::steady_clock::now() >= deadline) return Message{Message::Kind::Idle, {}, {}};
            }
        }
        // One handler run can queue a ping and also finish the read. The ping goes first, and as
        // reading_ stays set, the next call skips the loop and picks up the finished read.
        if (!pending_.empty()) return take_pending();
        reading_ = false;
        if (!read_done_) return Message{Message::Kind::Error, "connection lost", {}};
        const websocket::close_reason& reason = ws_.reason();
        // Tested before read_ec_, because a close by the server also ends the read with an error
        // code.
        if (close_received_) {
            Message m{Message::Kind::Close, {}, {}};
            // A close frame may carry no status. m.close then stays empty and is logged as "None".
            if (reason.code != websocket::close_code::none) {
                m.close = CloseFrame{static_cast<uint16_t>(reason.code),
                                     std::string(reason.reason.data(), reason.reason.size())};
            }
            return m;
        }
        if (read_ec_) return Message{Message::Kind::Error, read_ec_.message(), {}};
        Message m{ws_.got_binary() ? Message::Kind::Binary : Message::Kind::Text, beast::buffers_to_string(buffer_.data()), {}};
        return m;
    }

private:
    // Called from the constructor's initialiser list, so it may use only members declared above
    // ws_.
    WsStream<Secure> make_stream() {
        if constexpr (Secure) {
            // With these ruled out, TLS 1.2 is the oldest version accepted.
            tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            // Roots given in the options replace the built-in ones rather than adding to them, and
            // the default verify paths are not loaded.
            const std::string_view roots =
                options_.trust_roots_pem.empty() ? builtin_root_certs() : std::string_view(options_.trust_roots_pem);
            error_code ec;
            tls_.add_certificate_authority(net::buffer(roots.data(), roots.size()), ec);
            return WsStream<Secure>(ioc_, tls_);
        } else {
            return WsStream<Secure>(ioc_);
        }
    }

    // The queue must not be empty; both callers check first.
    Message take_pending() {
        Message m = std::move(pending_.front());
        pending_.pop_front();
        return m;
    }

    // Runs handlers until `done` is set by the operation being waited for.
    void wait(const bool& done) {
        // The handshake timer's handler runs in this loop too, which is how a timeout reaches the
        // step being waited for.
        ioc_.restart();
        while (!done && ioc_.run_one() != 0) {
        }
    }

    // Declaration order matters: make_stream reads options_, ioc_ and tls_ to build ws_.
    // Destruction runs in reverse, so the stream, timer and resolver go before the context they
    // use.
    ConnectOptions options_;
    net::io_context ioc_;
    ssl::context tls_;
    WsStream<Secure> ws_;
    net::steady_timer timer_;
    tcp::resolver resolver_{ioc_};
    bool timed_out_ = false;
    bool opened_ = false;
    bool close_received_ = false;
    beast::flat_buffer buffer_;
    std::deque<Message> pending_;
    // True from the start of a read until its result is handed out, which may span several calls
    // of read.
    bool reading_ = false;
    bool read_done_ = false;
    error_code read_ec_;
};

// Either a connection is returned or redirect is set, never both; failures throw. On a redirect
// the unused connection is destroyed here, which closes its socket.
template <bool Secure>
std::unique_ptr<Connection> open_one(const Target& t, const ConnectOptions& options, std::optional<std::string>& redirect) {
    auto connection = std::make_unique<BeastConnection<Secure>>(options);
    redirect = connection->open(t);
    if (redirect) return nullptr;
    return connection;
}

}  // namespace

// Each hop gets a new connection and a full handshake timeout of its own. With max_redirects at 2,
// up to three requests are made, and a third redirect throws.
std::unique_ptr<Connection> connect(const std::string& url, const ConnectOptions& options) {
    boost::urls::url current;
    {
        const auto parsed = boost::urls::parse_uri(url);
        if (!parsed) throw Error("URL error: " + parsed.error().message());
        // The parse result is only a view into url, while current must own its text because later
        // hops replace it.
        current = *parsed;
    }
    for (int redirects = 0;; ++redirects) {
        const Target t = parse_target(std::string(current.buffer()));
        std::optional<std::string> location;
        auto connection = t.secure ? open_one<true>(t, options, location) : open_one<false>(t, options, location);
        if (connection) return connection;
        if (redirects == options.max_redirects) throw Error("too many redirects");
        const auto reference = boost::urls::parse_uri_reference(*location);
        if (!reference) throw Error("URL error: bad redirect location: " + reference.error().message());
        boost::urls::url next;
        const auto resolved = boost::urls::resolve(current, *reference, next);
        if (!resolved) throw Error("URL error: bad redirect location: " + resolved.error().message());
        current = std::move(next);
    }
}

// ---------------------------------------------------------------------------------------------
// The lines of a flood

void MessageLines::flush(std::optional<Clock::time_point> now) {
    // Without a time the summary is written regardless of due_, which run uses when a connection
    // ends. Two pings and a hello come out as "3 more messages: ping 2, hello 1".
    if (counted_ == 0 || (now && *now < due_)) return;
    std::string line = "[ws_listener] " + std::to_string(counted_) + (counted_ == 1 ? " more message: " : " more messages: ");
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
        if (i > 0) line += ", ";
        line += kinds_[i].first + " " + std::to_string(kinds_[i].second);
    }
    if (last_run_id_) line += "; last run_id=" + escape_controls(*last_run_id_);
    if (emit_failures_ > 0) line += "; emit failed " + std::to_string(emit_failures_) + (emit_failures_ == 1 ? " time" : " times");
    log_(line);
    // Tokens are left alone, so a summary costs none. due_ may stay stale, as it is read only
    // while counted_ is above zero.
    counted_ = 0;
    emit_failures_ = 0;
    kinds_.clear();
    last_run_id_.reset();
}

// A token bucket: each single line costs one token, and one returns per kRefill up to kBurst. Call
// it once per message, and on false follow with count, which is what makes the summary pending.
bool MessageLines::admit(Clock::time_point now) {
    if (filling_since_ && now > *filling_since_) {
        // The division keeps whole tokens only, and filling_since_ moves on by just those. After
        // 2.5 refill periods two tokens are gained and the half period counts towards the next.
        const auto gained = static_cast<std::size_t>((now - *filling_since_) / kRefill);
        tokens_ = std::min(kBurst, tokens_ + gained);
        if (tokens_ == kBurst) {
            // A full bucket has nothing to gain, so its clock stops until a token is spent.
            filling_since_.reset();
        } else {
            *filling_since_ += static_cast<Clock::rep>(gained) * kRefill;
        }
    }
    // While a summary is pending every message goes into it, so that the lines keep their order.
    if (counted_ > 0 || tokens_ == 0) {
        // Set only for the first message held back, so a steady flood cannot keep pushing the
        // summary away.
        if (counted_ == 0) due_ = now + std::chrono::seconds(1);
        return false;
    }
    // The comparison sees the count before the decrement: taking a token from a full bucket starts
    // the refill clock, and otherwise it is already running.
    if (tokens_-- == kBurst) filling_since_ = now;
    return true;
}

// Kinds are listed in the order first seen. A null run_id leaves the last one in place, so a ping
// does not erase it.
void MessageLines::count(std::string_view kind, const std::string* run_id, bool emit_failed) {
    ++counted_;
    auto it = std::find_if(kinds_.begin(), kinds_.end(), [&](const auto& k) { return k.first == kind; });
    if (it == kinds_.end()) {
        kinds_.emplace_back(std::string(kind), 1);
    } else {
        ++it->second;
    }
    if (run_id) last_run_id_ = *run_id;
    if (emit_failed) ++emit_failures_;
}

std::optional<MessageLines::Clock::time_point> MessageLines::due() const {
    if (counted_ == 0) return std::nullopt;
    return due_;
}

// ---------------------------------------------------------------------------------------------
// The listener

void run(const std::string& api_url, const Effects& fx) {
    // Repeated connect failures wait 1, 2, 5, 10 and then 30 seconds each time, as index stops at
    // the last entry.
    static constexpr std::array<int, 5> backoff = {1, 2, 5, 10, 30};
    const auto ws_url = derive_ws_url(api_url);
    if (!ws_url) {
        fx.log("[ws_listener] cannot derive ws url from api_url=" + detail::quote_for_message(mask_url_password(api_url)) +
               "; listener disabled");
        return;
    }
    fx.log("[ws_listener] starting, target=" + escape_controls(mask_url_password(*ws_url)));
    const auto now = [&fx] { return fx.now ? fx.now() : MessageLines::Clock::now(); };
    MessageLines lines(fx.log);
    std::size_t index = 0;
    for (;;) {
        std::unique_ptr<Connection> connection;
        try {
            connection = fx.connect(*ws_url);
        } catch (const std::exception& e) {
            const int delay = backoff[index];
            fx.log("[ws_listener] connect failed: " + escape_controls(e.what()) + "; retry in " + std::to_string(delay) + "s");
            // A false result from sleep is the way to end the loop; the same holds for the wait
            // before a reconnect.
            if (!fx.sleep(std::chrono::seconds(delay))) return;
            index = std::min<std::size_t>(index + 1, backoff.size() - 1);
            continue;
        }
        fx.log("[ws_listener] connected");
        for (bool open = true; open;) {
            std::optional<MessageLines::Clock::duration> limit;
            // The due time may already have passed, so a negative wait is raised to zero. With no
            // summary pending the limit stays empty and the read blocks.
            if (const auto due = lines.due()) limit = std::max(*due - now(), MessageLines::Clock::duration::zero());
            Message m = connection->read(limit);
            const auto at = now();
            // Comes before the message is handled, so a summary that is due appears ahead of this
            // message's line. It is also all that an Idle result needs.
            lines.flush(at);
            switch (m.kind) {
                case Message::Kind::Text: {
                    ServerEvent event;
                    try {
                        event = read_server_event(m.data);
                    } catch (const std::exception& e) {
                        if (!lines.admit(at)) {
                            lines.count("parse error");
                            break;
                        }
                        // The reader's text may quote the server's, so both are escaped.
                        fx.log("[ws_listener] parse error: " + escape_controls(e.what()) +
                               " (raw: " + escape_controls(truncate(m.data)) + ")");
                        break;
                    }
                    const bool hello = event.kind == ServerEvent::Kind::Hello;
                    // Decided once and remembered, because admit spends a token and an emit
                    // failure must end up in the same place as its message: its own line or the
                    // summary.
                    const bool own_line = lines.admit(at);
                    if (own_line) {
                        fx.log(std::string("[ws_listener] ") + (hello ? "hello" : "data_updated") +
                               ", run_id=" + escape_controls(event.run_id));
                    }
                    std::optional<std::string> emit_error;
                    // The update is emitted even when its log line is held back. A throwing emit
                    // is recorded and the connection stays up.
                    if (!hello) {
                        try {
                            fx.emit("ostrel:data-updated", to_json(event.run_id));
                        } catch (const std::exception& e) {
                            emit_error = e.what();
                        }
                    }
                    if (!own_line) {
                        lines.count(hello ? "hello" : "data_updated", &event.run_id, emit_error.has_value());
                    } else if (emit_error) {
                        fx.log("[ws_listener] emit failed: " + escape_controls(*emit_error));
                    }
                    break;
                }
                case Message::Kind::Binary:
                    if (lines.admit(at)) {
                        fx.log("[ws_listener] unexpected binary frame");
                    } else {
                        lines.count("binary frame");
                    }
                    break;
                case Message::Kind::Ping:
                    if (lines.admit(at)) {
                        fx.log("[ws_listener] ping (auto-pong)");
                    } else {
                        lines.count("ping");
                    }
                    break;
                case Message::Kind::Pong:
                case Message::Kind::Idle: break;
                case Message::Kind::Close:
                    // Forced so that messages still being counted are logged before the line that
                    // ends the connection.
                    lines.flush(std::nullopt);
                    fx.log("[ws_listener] server closed: " + close_frame_debug(m.close));
                    open = false;
                    break;
                case Message::Kind::Error:
                    lines.flush(std::nullopt);
                    fx.log("[ws_listener] read error: " + escape_controls(m.data));
                    open = false;
                    break;
            }
        }
        // Releases the socket before the wait rather than holding it through the sleep.
        connection.reset();
        index = 0;
        fx.log("[ws_listener] reconnect in " + std::to_string(backoff[index]) + "s");
        if (!fx.sleep(std::chrono::seconds(backoff[index]))) return;
        // The first entry has just been used, so if the next connect fails the wait is 2 seconds,
        // then 5.
        index = 1;
    }
}

void start(EmitFn emit, std::string api_url) {
    try {
        // The thread owns its copies of the callback and the URL, since start returns at once.
        // emit is therefore called on this thread, not on the caller's.
        std::thread([emit = std::move(emit), url = std::move(api_url)] {
            const ConnectOptions options;
            const Effects effects{
                .log = [](const std::string& line) { log_line(line); },
                .emit = emit,
                .sleep =
                    [](std::chrono::seconds delay) {
                        std::this_thread::sleep_for(delay);
                        // Always true, so here run returns only when no WebSocket URL can be
                        // derived.
                        return true;
                    },
                .connect = [&options](const std::string& target) { return connect(target, options); },
                .now = [] { return MessageLines::Clock::now(); },
            };
            // Blocks for as long as the listener lives, which keeps options valid for the connect
            // lambda that refers to it.
            run(url, effects);
        }).detach();
    } catch (const std::system_error& e) {
        fatal(std::string("failed to spawn thread: ") + e.what());
    }
}

}  // namespace ostrel::ws_listener
