// The live-update listener against scripted WebSocket servers on 127.0.0.1, with its log,
// emit and sleep recorded instead of performed.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/shell/shell.hpp"
#include "runtime.hpp"
#include "test_pki.hpp"
#include "ws_listener.hpp"
#include "ws_test_server.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::WsTestConnection;
using testing::WsTestServer;

struct Recorded {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> emitted;
    std::vector<int> sleeps;
};

ws_listener::ConnectOptions fast_options() {
    ws_listener::ConnectOptions o;
    o.handshake_timeout = 2000ms;
    return o;
}

// Runs the listener until it has slept `max_sleeps` times.
Recorded run_listener(const std::string& api_url, std::size_t max_sleeps,
                      const ws_listener::ConnectOptions& options = fast_options(),
                      ws_listener::EmitFn emit = nullptr) {
    Recorded rec;
    ws_listener::Effects fx;
    fx.log = [&](const std::string& line) { rec.lines.push_back(line); };
    fx.emit = emit ? emit : [&](const std::string& event, const std::string& payload) {
        rec.emitted.emplace_back(event, payload);
    };
    fx.sleep = [&](std::chrono::seconds delay) {
        rec.sleeps.push_back(static_cast<int>(delay.count()));
        return rec.sleeps.size() < max_sleeps;
    };
    fx.connect = [&](const std::string& url) { return ws_listener::connect(url, options); };
    // A second passes between any two looks at the clock: every message is logged on its own.
    fx.now = [t = ws_listener::MessageLines::Clock::time_point{}]() mutable { return t += 1s; };
    ws_listener::run(api_url, fx);
    return rec;
}

std::string reader_error(const std::string& text) {
    try {
        read_server_event(text);
    } catch (const Error& e) {
        return e.text();
    }
    return "<no error>";
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

uint16_t closed_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class WsListenerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::clear_proxy_env(env_); }
    testing::ScopedEnv env_;
};

TEST(WsListenerTexts, DerivesTheWebSocketUrl) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://server:8030/", "ws://server:8030/ws/events"},
        {"https://server:8443", "wss://server:8443/ws/events"},
        {"http://server:8030///", "ws://server:8030/ws/events"},
        {"http://server:8030/base//", "ws://server:8030/base/ws/events"},
        {"https://server", "wss://server/ws/events"},
        {"HTTP://server:8030", std::nullopt},
        {"ftp://server", std::nullopt},
        {"server:8030", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [api, ws] : cases) EXPECT_EQ(ws_listener::derive_ws_url(api), ws) << api;
}

TEST(WsListenerTexts, TruncatesOnCharacterBoundaries) {
    const std::string ya = "\xD1\x8F";  // one Cyrillic letter, two bytes
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(ws_listener::truncate(repeat(ya, 150)), repeat(ya, 100) + ellipsis);
    EXPECT_EQ(ws_listener::truncate(std::string("a").append(repeat(ya, 150))),
              std::string("a").append(repeat(ya, 99)).append(ellipsis));
    EXPECT_EQ(ws_listener::truncate(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(ws_listener::truncate(std::string(201, 'x')), std::string(200, 'x') + ellipsis);
    EXPECT_EQ(ws_listener::truncate(""), "");
}

TEST(WsListenerTexts, RendersCloseFrames) {
    using ws_listener::CloseFrame;
    EXPECT_EQ(ws_listener::close_frame_debug(std::nullopt), "None");
    EXPECT_EQ(ws_listener::close_frame_debug(CloseFrame{1000, "bye"}), R"(Some(CloseFrame { code: Normal, reason: "bye" }))");
    EXPECT_EQ(ws_listener::close_frame_debug(CloseFrame{1002, "a\"b\n"}),
              R"(Some(CloseFrame { code: Protocol, reason: "a\"b\n" }))");
    EXPECT_EQ(ws_listener::close_frame_debug(CloseFrame{4001, ""}),
              R"(Some(CloseFrame { code: Library(4001), reason: "" }))");
}

TEST(WsListenerTexts, UnusableUrlDisablesTheListener) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP://server:8030", R"("HTTP://server:8030")"},
        {"ftp://server", R"("ftp://server")"},
        {"server:8030", R"("server:8030")"},
        {"http://", R"("http://")"},
        {"", R"("")"},
        {"say \"hi\"\\\n", R"("say \"hi\"\\\n")"},
        // A password in the URL never reaches the log.
        {"ftp://user:secret@server", R"("ftp://user:***@server")"},
    };
    for (const auto& [api, quoted] : cases) {
        const Recorded rec = run_listener(api, 1);
        EXPECT_EQ(rec.lines, std::vector<std::string>{"[ws_listener] cannot derive ws url from api_url=" + quoted +
                                                      "; listener disabled"});
        EXPECT_TRUE(rec.sleeps.empty());
    }
}

TEST(WsListenerTexts, StartLineEscapesControls) {
    const Recorded rec = run_listener("http://127.0.0.1:1/a\nb\x1B[2J\xC2\x9B", 1);
    ASSERT_FALSE(rec.lines.empty());
    EXPECT_EQ(rec.lines[0], R"([ws_listener] starting, target=ws://127.0.0.1:1/a\nb\u{1b}[2J\u{9b}/ws/events)");
}

TEST_F(WsListenerTest, HandlesEveryKindOfMessageAndClose) {
    std::mutex mutex;
    std::optional<std::string> pong, sent_after_close;
    const std::string cyrillic_text = repeat("\xD1\x8F", 150);
    std::optional<WsTestServer> server;
    server.emplace([&](WsTestConnection& c) {
        if (c.index() >= 6) return c.reject(503);
        c.accept();
        switch (c.index()) {
            case 0:
                c.text(R"({"type":"hello","run_id":"r-1"})");
                c.text(R"({"type":"data_updated","run_id":"r-2"})");
                c.text(R"({"run_id":"r-9","type":"data_updated","extra":[1,2]})");
                c.text(R"({"type":"data_deleted","run_id":"r-9"})");
                c.text("not json");
                c.binary(std::string("\x01\x02", 2));
                c.ping("p0");
                c.text(cyrillic_text);
                c.close(1000, "bye");
                break;
            case 1: c.close_without_code(); break;
            case 2: c.close(1001, "going"); break;
            case 3:
                c.text(R"({"type":"hello","run_id":"r-3"})");
                c.drop();
                break;
            case 4: {
                c.close_frame(1000, "stuck");
                auto sent = c.bytes_until_client_ends();
                std::lock_guard lock(mutex);
                sent_after_close = sent;
                break;
            }
            case 5: {
                c.ping("pp");
                auto got = c.await_pong();
                std::lock_guard lock(mutex);
                pong = got;
                break;
            }
        }
    });
    const std::string target = "ws://127.0.0.1:" + std::to_string(server->port()) + "/ws/events";
    const Recorded rec = run_listener(server->api_url() + "/", 8);
    server.reset();

    const std::string w = "[ws_listener] ";
    const std::vector<std::string> expected = {
        w + "starting, target=" + target,
        w + "connected",
        w + "hello, run_id=r-1",
        w + "data_updated, run_id=r-2",
        w + "data_updated, run_id=r-9",
        w + "parse error: unknown variant `data_deleted`, expected `hello` or `data_updated` at line 1 column 22 "
            "(raw: {\"type\":\"data_deleted\",\"run_id\":\"r-9\"})",
        w + "parse error: " + reader_error("not json") + " (raw: not json)",
        w + "unexpected binary frame",
        w + "ping (auto-pong)",
        w + "parse error: " + reader_error(cyrillic_text) + " (raw: " + repeat("\xD1\x8F", 100) + "\xE2\x80\xA6)",
        w + "server closed: Some(CloseFrame { code: Normal, reason: \"bye\" })",
        w + "reconnect in 1s",
        w + "connected",
        w + "server closed: None",
        w + "reconnect in 1s",
        w + "connected",
        w + "server closed: Some(CloseFrame { code: Away, reason: \"going\" })",
        w + "reconnect in 1s",
        w + "connected",
        w + "hello, run_id=r-3",
        w + "read error: End of file",
        w + "reconnect in 1s",
        // The server sent its close frame but never ended the TCP connection: the client drops
        // it, answering nothing.
        w + "connected",
        w + "server closed: Some(CloseFrame { code: Normal, reason: \"stuck\" })",
        w + "reconnect in 1s",
        w + "connected",
        w + "ping (auto-pong)",
        w + "read error: End of file",
        w + "reconnect in 1s",
        // Only an established connection resets the back-off.
        w + "connect failed: HTTP error: 503 Service Unavailable; retry in 2s",
        w + "connect failed: HTTP error: 503 Service Unavailable; retry in 5s",
    };
    EXPECT_EQ(rec.lines, expected);
    EXPECT_EQ(rec.sleeps, (std::vector<int>{1, 1, 1, 1, 1, 1, 2, 5}));
    EXPECT_EQ(rec.emitted, (std::vector<std::pair<std::string, std::string>>{
                               {"ostrel:data-updated", "\"r-2\""}, {"ostrel:data-updated", "\"r-9\""}}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(pong, "pp");
    EXPECT_EQ(sent_after_close, "");
}

// What the server sends reaches the log only with its control characters escaped, so that every
// event stays one line of the listener's own: run ids, the reader's error texts (which quote the
// server's tag) and the raw text alike. Text without controls is printed as it came.
TEST_F(WsListenerTest, PrintsServerTextWithItsControlsEscaped) {
    const struct {
        std::string message;
        std::string line;
    } cases[] = {
        // Screen clear and a window title (OSC ended by BEL), sent as JSON escapes.
        {R"({"type":"hello","run_id":"\u001b[2J\u001b]0;pwned\u0007"})", R"(hello, run_id=\u{1b}[2J\u{1b}]0;pwned\u{7})"},
        // A forged line of the program's own.
        {R"({"type":"data_updated","run_id":"r-1\n[ostrel_desktop] config loaded: db_path=\"x\", source_type=api"})",
         R"(data_updated, run_id=r-1\n[ostrel_desktop] config loaded: db_path="x", source_type=api)"},
        // Carriage return, and DEL and the C1 control introducer written raw (valid in JSON).
        {"{\"type\":\"hello\",\"run_id\":\"a\\rb\x7F" "c\xC2\x9B" "31md\"}", R"(hello, run_id=a\rb\u{7f}c\u{9b}31md)"},
        {R"({"type":"data_updated","run_id":"обновление №42 «итог»"})", "data_updated, run_id=обновление №42 «итог»"},
        // The reader's own error text quotes the tag, which holds the control; the raw text does not.
        {R"({"type":"\u001b[31mhello","run_id":"r"})",
         R"(parse error: unknown variant `\u{1b}[31mhello`, expected `hello` or `data_updated` at line 1 column 25 )"
         R"((raw: {"type":"\u001b[31mhello","run_id":"r"}))"},
        {"{\"type\":\"\xC2\x9B" "2J\",\"run_id\":\"r\"}",
         R"(parse error: unknown variant `\u{9b}2J`, expected `hello` or `data_updated` at line 1 column 14 )"
         R"((raw: {"type":"\u{9b}2J","run_id":"r"}))"},
        // Controls written raw in the message: the reader refuses them, the raw text shows them escaped.
        {"{\"type\":\"hello\",\"run_id\":\"a\nb\"}",
         R"(parse error: control character (\u0000-\u001F) found while parsing a string at line 2 column 0 )"
         R"((raw: {"type":"hello","run_id":"a\nb"}))"},
        {"\x1B]0;pwned\x07\r\n[ostrel_desktop] forged",
         R"(parse error: expected value at line 1 column 1 (raw: \u{1b}]0;pwned\u{7}\r\n[ostrel_desktop] forged))"},
        {R"({"type":"привет","run_id":"r"})",
         "parse error: unknown variant `привет`, expected `hello` or `data_updated` at line 1 column 22 "
         R"((raw: {"type":"привет","run_id":"r"}))"},
        // Line separators and direction controls, as JSON escapes and raw, in run ids, tags and raw text.
        {R"({"type":"data_updated","run_id":"r\u2028-1\u2029\u202E\u2066"})",
         R"(data_updated, run_id=r\u{2028}-1\u{2029}\u{202e}\u{2066})"},
        {"{\"type\":\"hello\",\"run_id\":\"a\xE2\x80\xA8" "b\xE2\x80\xAE" "c\xE2\x81\xA6" "d\xE2\x80\xA9\"}",
         R"(hello, run_id=a\u{2028}b\u{202e}c\u{2066}d\u{2029})"},
        {"{\"type\":\"\xE2\x80\xAEhello\",\"run_id\":\"r\"}",
         R"(parse error: unknown variant `\u{202e}hello`, expected `hello` or `data_updated` at line 1 column 18 )"
         R"((raw: {"type":"\u{202e}hello","run_id":"r"}))"},
        {"\xE2\x80\xA8[ostrel_desktop] forged\xE2\x81\xA6\xE2\x80\xA9",
         R"(parse error: expected value at line 1 column 1 (raw: \u{2028}[ostrel_desktop] forged\u{2066}\u{2029}))"},
    };
    WsTestServer server([&](WsTestConnection& c) {
        c.accept();
        for (const auto& k : cases) c.text(k.message);
        c.close(1000, "\x1B[2J\nbye");
    });
    const Recorded rec = run_listener(server.api_url(), 1);
    std::vector<std::string> expected = {
        "[ws_listener] starting, target=ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/events",
        "[ws_listener] connected",
    };
    for (const auto& k : cases) expected.push_back("[ws_listener] " + k.line);
    expected.push_back(R"([ws_listener] server closed: Some(CloseFrame { code: Normal, reason: "\u{1b}[2J\nbye" }))");
    expected.push_back("[ws_listener] reconnect in 1s");
    EXPECT_EQ(rec.lines, expected);
    // The page still gets the run id as the server sent it.
    EXPECT_EQ(rec.emitted,
              (std::vector<std::pair<std::string, std::string>>{
                  {"ostrel:data-updated", R"("r-1\n[ostrel_desktop] config loaded: db_path=\"x\", source_type=api")"},
                  {"ostrel:data-updated", R"("обновление №42 «итог»")"},
                  {"ostrel:data-updated", to_json(std::string("r\xE2\x80\xA8-1\xE2\x80\xA9\xE2\x80\xAE\xE2\x81\xA6"))}}));
    // Nothing of what the server sent reaches a line raw.
    for (const auto& line : rec.lines) {
        for (const char* raw : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAE", "\xE2\x81\xA6"}) {
            EXPECT_EQ(line.find(raw), std::string::npos) << line;
        }
    }
}

TEST_F(WsListenerTest, ReportsAFailedEmitAndKeepsReading) {
    WsTestServer server([](WsTestConnection& c) {
        c.accept();
        c.text(R"({"type":"data_updated","run_id":"r-5"})");
        c.text(R"(["hello","r-6"])");
        c.close(1000, "");
    });
    const Recorded rec = run_listener(server.api_url(), 1, fast_options(),
                                      [](const std::string&, const std::string&) { throw Error("no window"); });
    const std::vector<std::string> expected = {
        "[ws_listener] starting, target=ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/events",
        "[ws_listener] connected",
        "[ws_listener] data_updated, run_id=r-5",
        "[ws_listener] emit failed: no window",
        "[ws_listener] hello, run_id=r-6",
        "[ws_listener] server closed: Some(CloseFrame { code: Normal, reason: \"\" })",
        "[ws_listener] reconnect in 1s",
    };
    EXPECT_EQ(rec.lines, expected);
}

TEST_F(WsListenerTest, BacksOffWhileTheServerIsDown) {
    const std::string host = "127.0.0.1:" + std::to_string(closed_port());
    const Recorded rec = run_listener("http://reader:s3cret@" + host + "/", 7);
    EXPECT_EQ(rec.sleeps, (std::vector<int>{1, 2, 5, 10, 30, 30, 30}));
    ASSERT_EQ(rec.lines.size(), 8u);
    EXPECT_EQ(rec.lines[0], "[ws_listener] starting, target=ws://reader:***@" + host + "/ws/events");
    const std::vector<int> delays = {1, 2, 5, 10, 30, 30, 30};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        const std::string& line = rec.lines[i + 1];
        EXPECT_TRUE(line.starts_with("[ws_listener] connect failed: ")) << line;
        EXPECT_TRUE(line.ends_with("; retry in " + std::to_string(delays[i]) + "s")) << line;
    }
}

TEST_F(WsListenerTest, FollowsAtMostThreeRedirects) {
    for (const int hops : {3, 4}) {
        SCOPED_TRACE(hops);
        int port = 0;
        WsTestServer server([&](WsTestConnection& c) {
            const int at = c.target() == "/ws/events" ? 0 : std::stoi(c.target().substr(4));
            if (at < hops) {
                // Absolute and relative locations alike.
                const std::string next = "/hop" + std::to_string(at + 1);
                return c.redirect(at % 2 ? 301 : 307, at == 1 ? "ws://127.0.0.1:" + std::to_string(port) + next : next);
            }
            c.accept();
            c.text(R"({"type":"hello","run_id":"after-)" + std::to_string(hops) + "\"}");
            c.close(1000, "");
        });
        port = server.port();
        const Recorded rec = run_listener(server.api_url(), 1);
        ASSERT_GE(rec.lines.size(), 2u);
        if (hops == 3) {
            EXPECT_EQ(rec.lines[1], "[ws_listener] connected");
            EXPECT_EQ(rec.lines[2], "[ws_listener] hello, run_id=after-3");
        } else {
            EXPECT_EQ(rec.lines[1], "[ws_listener] connect failed: too many redirects; retry in 1s");
            EXPECT_EQ(server.connections(), 4);
        }
    }
}

TEST_F(WsListenerTest, GivesUpOnAnUpgradeThatNeverComes) {
    WsTestServer server([](WsTestConnection& c) { c.hang(); });
    auto options = fast_options();
    options.handshake_timeout = 300ms;
    const Recorded rec = run_listener(server.api_url(), 2, options);
    ASSERT_EQ(rec.lines.size(), 3u);
    EXPECT_EQ(rec.lines[1], "[ws_listener] connect failed: opening handshake timed out; retry in 1s");
    EXPECT_EQ(rec.lines[2], "[ws_listener] connect failed: opening handshake timed out; retry in 2s");
}

TEST_F(WsListenerTest, BadOrOversizedMessagesEndTheConnection) {
    WsTestServer server([](WsTestConnection& c) {
        c.accept();
        if (c.index() == 0) c.text("a\xFF");
        if (c.index() == 1) c.text(std::string((1 << 20) + 1, 'x'));
        c.await_close();
    });
    const Recorded rec = run_listener(server.api_url(), 2);
    ASSERT_EQ(rec.lines.size(), 7u);
    EXPECT_TRUE(rec.lines[2].starts_with("[ws_listener] read error: ")) << rec.lines[2];
    EXPECT_EQ(rec.lines[3], "[ws_listener] reconnect in 1s");
    EXPECT_TRUE(rec.lines[5].starts_with("[ws_listener] read error: ")) << rec.lines[5];
    EXPECT_NE(rec.lines[2], rec.lines[5]);
}

TEST_F(WsListenerTest, ReportsTheProtocolFaultWhateverHappensWhileClosing) {
    // Frames that break the protocol, each on a connection of its own, after which the server
    // waits for the client to end the connection, or resets it once the client has: the client
    // drops it without a close frame and reports the fault.
    std::string too_big = "\x81\x7F";
    for (int shift = 56; shift >= 0; shift -= 8) too_big += static_cast<char>((((1ull << 20) + 1) >> shift) & 0xFF);
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"\x81\x82\x01\x02\x03\x04\x60\x60", "The WebSocket frame was masked"},
        {std::string("\x83\x00", 2), "The WebSocket frame contained an illegal opcode"},
        {"\xC1\x01z", "The WebSocket frame contained illegal reserved bits"},
        {std::string("\x89\x7E\x00\x7E", 4) + std::string(126, 'p'), "The WebSocket control frame size was invalid"},
        {"\x80\x01z", "The WebSocket continuation frame was unexpected"},
        {"\x81\x02z\xFF", "The WebSocket frame payload was not valid utf8"},
        {too_big, "The WebSocket message exceeded the locally configured limit"},
    };
    const auto& pki = testing::test_pki();
    auto own = fast_options();
    own.trust_roots_pem = pki.ca_pem;
    for (const bool secure : {false, true}) {
        for (const bool reset : {false, true}) {
            if (secure && reset) continue;
            SCOPED_TRACE(std::string(secure ? "wss" : "ws") + (reset ? ", reset" : ", held open"));
            const auto tls = secure ? std::optional(testing::TlsIdentity{pki.server_cert_pem, pki.server_key_pem})
                                    : std::nullopt;
            std::mutex mutex;
            std::vector<std::string> sent;
            std::optional<WsTestServer> server;
            server.emplace(
                [&](WsTestConnection& c) {
                    c.accept();
                    c.raw(faults.at(static_cast<std::size_t>(c.index())).first);
                    if (reset) return c.reset_on_return();
                    auto bytes = c.bytes_until_client_ends();
                    std::lock_guard lock(mutex);
                    sent.push_back(bytes);
                },
                tls);
            const Recorded rec = run_listener(server->api_url(), faults.size(), own);
            std::vector<std::string> expected = {"[ws_listener] starting, target=" +
                                                 std::string(secure ? "wss" : "ws") + "://127.0.0.1:" +
                                                 std::to_string(server->port()) + "/ws/events"};
            server.reset();
            for (const auto& [frame, error] : faults) {
                expected.push_back("[ws_listener] connected");
                expected.push_back("[ws_listener] read error: " + error);
                expected.push_back("[ws_listener] reconnect in 1s");
            }
            EXPECT_EQ(rec.lines, expected);
            std::lock_guard lock(mutex);
            EXPECT_EQ(sent, std::vector<std::string>(reset ? 0 : faults.size()));
        }
    }
}

TEST_F(WsListenerTest, SecureConnectionsTrustOnlyTheGivenRoots) {
    const auto& pki = testing::test_pki();
    WsTestServer server(
        [](WsTestConnection& c) {
            c.accept();
            c.text(R"({"type":"data_updated","run_id":"tls-1"})");
            c.close(1000, "");
        },
        testing::TlsIdentity{pki.server_cert_pem, pki.server_key_pem});
    auto own = fast_options();
    own.trust_roots_pem = pki.ca_pem;
    const Recorded trusted = run_listener(server.api_url(), 1, own);
    ASSERT_GE(trusted.lines.size(), 3u);
    EXPECT_EQ(trusted.lines[0], "[ws_listener] starting, target=wss://127.0.0.1:" + std::to_string(server.port()) + "/ws/events");
    EXPECT_EQ(trusted.lines[2], "[ws_listener] data_updated, run_id=tls-1");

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
    const Recorded refused = run_listener(server.api_url(), 1);
    ASSERT_EQ(refused.lines.size(), 2u);
    EXPECT_TRUE(refused.lines[1].starts_with("[ws_listener] connect failed: TLS error: ")) << refused.lines[1];
}

// Messages get their own lines up to 20 at once and then one a second more; beyond that they are
// counted, and the count is written once a second or when the connection ends. While a count is
// pending every message joins it, so the lines keep the messages' order.
TEST(WsListenerLines, ABurstGetsItsLinesAndAFloodIsSummedUpOnceASecond) {
    using Clock = ws_listener::MessageLines::Clock;
    const auto at = [](int ms) { return Clock::time_point{} + std::chrono::milliseconds(ms); };
    std::vector<std::string> lines;
    ws_listener::MessageLines gate([&](const std::string& line) { lines.push_back(line); });
    // The listener's steps for a message: flush what is due, then a line of its own or a count.
    const auto message = [&](int ms, const std::string& kind, const std::string& run_id = "", bool emit_failed = false) {
        gate.flush(at(ms));
        if (gate.admit(at(ms))) {
            lines.push_back(kind + " " + run_id);
        } else {
            gate.count(kind, run_id.empty() ? nullptr : &run_id, emit_failed);
        }
    };
    std::vector<std::string> expected;
    for (int i = 1; i <= 22; ++i) message(i, "data_updated", "r-" + std::to_string(i), i == 22);
    for (int i = 1; i <= 20; ++i) expected.push_back("data_updated r-" + std::to_string(i));
    message(500, "hello", "r-23");
    message(1021, "ping");  // a second after the first count: the summary, then a refilled token
    expected.push_back("[ws_listener] 3 more messages: data_updated 2, hello 1; last run_id=r-23; emit failed 1 time");
    expected.push_back("ping ");
    message(1030, "data_updated", "r-24\n\xE2\x80\xAE");
    message(1500, "binary frame");
    EXPECT_EQ(gate.due(), at(2030));
    gate.flush(at(2029));  // a read that ended without a message, just before the count is due
    gate.flush(at(2030));
    expected.push_back(R"([ws_listener] 2 more messages: data_updated 1, binary frame 1; last run_id=r-24\n\u{202e})");
    message(2040, "parse error");
    expected.push_back("parse error ");
    // After a quiet half minute the bucket is full again, and no fuller than 20.
    for (int i = 0; i < 21; ++i) message(32000 + i, "hello", "q-" + std::to_string(i));
    for (int i = 0; i < 20; ++i) expected.push_back("hello q-" + std::to_string(i));
    gate.flush(std::nullopt);  // the connection ended
    expected.push_back("[ws_listener] 1 more message: hello 1; last run_id=q-20");
    EXPECT_EQ(gate.due(), std::nullopt);
    EXPECT_EQ(lines, expected);
}

// A burst of different messages, all at the same moment: each gets the line it gets alone.
TEST_F(WsListenerTest, ABurstOfDifferentMessagesGetsTheirOwnLines) {
    WsTestServer server([](WsTestConnection& c) {
        c.accept();
        c.text(R"({"type":"hello","run_id":"r-1"})");
        c.text(R"({"type":"data_updated","run_id":"r-2"})");
        c.text(R"({"type":"deleted","run_id":"r-3"})");
        c.text("not json");
        c.binary("\x01");
        c.ping("p");
        c.close(1000, "");
    });
    Recorded rec;
    ws_listener::Effects fx;
    fx.log = [&](const std::string& line) { rec.lines.push_back(line); };
    fx.emit = [&](const std::string& event, const std::string& payload) { rec.emitted.emplace_back(event, payload); };
    fx.sleep = [](std::chrono::seconds) { return false; };
    fx.connect = [](const std::string& url) { return ws_listener::connect(url, fast_options()); };
    fx.now = [] { return ws_listener::MessageLines::Clock::time_point{}; };
    ws_listener::run(server.api_url(), fx);
    const std::string w = "[ws_listener] ";
    EXPECT_EQ(rec.lines, (std::vector<std::string>{
                             w + "starting, target=ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/events",
                             w + "connected",
                             w + "hello, run_id=r-1",
                             w + "data_updated, run_id=r-2",
                             w + "parse error: unknown variant `deleted`, expected `hello` or `data_updated` at line 1 "
                                 "column 17 (raw: {\"type\":\"deleted\",\"run_id\":\"r-3\"})",
                             w + "parse error: " + reader_error("not json") + " (raw: not json)",
                             w + "unexpected binary frame",
                             w + "ping (auto-pong)",
                             w + "server closed: Some(CloseFrame { code: Normal, reason: \"\" })",
                             w + "reconnect in 1s",
                         }));
    EXPECT_EQ(rec.emitted.size(), 1u);
}

// A read that gives each message on a clock of its own: `step` passes with every message.
class SteppedConnection final : public ws_listener::Connection {
public:
    SteppedConnection(std::unique_ptr<ws_listener::Connection> inner, ws_listener::MessageLines::Clock::time_point& now,
                      std::chrono::milliseconds step)
        : inner_(std::move(inner)), now_(now), step_(step) {}
    ws_listener::Message read(std::optional<std::chrono::steady_clock::duration> limit) override {
        ws_listener::Message m = inner_->read(limit);
        if (m.kind != ws_listener::Message::Kind::Idle) now_ += step_;
        return m;
    }

private:
    std::unique_ptr<ws_listener::Connection> inner_;
    ws_listener::MessageLines::Clock::time_point& now_;
    std::chrono::milliseconds step_;
};

// 24 seconds of messages whose run ids have a megabyte each cost the log under 100 KB: each line
// carries about a kilobyte of a run id, and past the first burst there are about two a second.
TEST_F(WsListenerTest, MegabyteRunIdsCostAFewKilobytesASecond) {
    constexpr int kMessages = 120;
    constexpr auto kStep = 200ms;  // 24 s in all
    const auto run_id = [](int i) { return std::string(1000000, 'a' + i % 26); };
    WsTestServer server([&](WsTestConnection& c) {
        c.accept();
        for (int i = 0; i < kMessages; ++i) c.text(R"({"type":"data_updated","run_id":")" + run_id(i) + "\"}");
        c.close(1000, "");
    });
    ws_listener::MessageLines::Clock::time_point now{};
    std::vector<std::pair<std::chrono::milliseconds, std::string>> lines;
    std::size_t emitted = 0;
    ws_listener::Effects fx;
    fx.log = [&](const std::string& line) {
        lines.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()), line);
    };
    fx.emit = [&](const std::string&, const std::string&) { ++emitted; };
    fx.sleep = [](std::chrono::seconds) { return false; };
    fx.connect = [&](const std::string& url) -> std::unique_ptr<ws_listener::Connection> {
        return std::make_unique<SteppedConnection>(ws_listener::connect(url, fast_options()), now, kStep);
    };
    fx.now = [&] { return now; };
    ws_listener::run(server.api_url(), fx);

    EXPECT_EQ(emitted, static_cast<std::size_t>(kMessages));
    std::size_t bytes = 0, logged = 0;
    std::optional<std::chrono::milliseconds> last_summary;
    for (const auto& [ms, line] : lines) {
        bytes += line.size() + 1;
        EXPECT_LE(line.size(), 1200u) << line.substr(0, 80);
        if (line.starts_with("[ws_listener] data_updated, run_id=")) {
            EXPECT_TRUE(line.ends_with("\xE2\x80\xA6 (1000000 bytes)")) << line.substr(0, 80);
            ++logged;
        } else if (std::size_t n = 0; std::sscanf(line.c_str(), "[ws_listener] %zu more message", &n) == 1) {
            logged += n;
            EXPECT_TRUE(!last_summary || ms - *last_summary >= 1s || line == lines[lines.size() - 3].second) << line.substr(0, 80);
            last_summary = ms;
        }
    }
    EXPECT_EQ(logged, static_cast<std::size_t>(kMessages));
    EXPECT_LT(bytes, 100u * 1024) << lines.size() << " lines";
}

// A server that floods data-updated messages: the shell's delivery to the page never queues more
// than one task on the main loop, however slowly the page runs its scripts, and the page ends
// with the last run id; the log sums the flood up instead of writing a line per message.
TEST_F(WsListenerTest, AFloodReachesThePageCoalescedAndTheLogSummed) {
    constexpr int kMessages = 20000;
    WsTestServer server([](WsTestConnection& c) {
        c.accept();
        for (int i = 0; i < kMessages; ++i) c.text(R"({"type":"data_updated","run_id":"r-)" + std::to_string(i) + "\"}");
        c.close(1000, "");
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto rt = std::make_shared<shell::detail::Runtime>();
    rt->loop_running = true;
    std::vector<std::string> payloads;
    std::vector<shell::detail::Runtime::ScriptDone> running;
    rt->run_script = [&](const std::string&, std::uint64_t, std::string script, shell::detail::Runtime::ScriptDone done) {
        const auto at = script.find("\"payload\":");
        payloads.push_back(script.substr(at + 10, script.find('}', at) - at - 10));
        running.push_back(std::move(done));
    };
    rt->events.reset("main", 1);
    ASSERT_TRUE(rt->events.listen("main", 1, "ostrel:data-updated", 4));
    const shell::AppHandle app(rt);

    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> ended{false};
    std::thread listener([&] {
        ws_listener::Effects fx;
        fx.log = [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        fx.emit = [&app](const std::string& event, const std::string& payload) { app.emit(event, payload); };
        fx.sleep = [](std::chrono::seconds) { return false; };
        fx.connect = [](const std::string& url) { return ws_listener::connect(url, fast_options()); };
        ws_listener::run(server.api_url(), fx);
        ended = true;
    });
    // The main loop, with a page that runs each script only a few turns after it came.
    std::size_t most_queued = 0, most_waiting = 0, turns = 0;
    const auto last = "\"r-" + std::to_string(kMessages - 1) + "\"";
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!ended || payloads.empty() || payloads.back() != last || !running.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "waited for the page to get the last run id " << last;
        most_queued = std::max(most_queued, shell::detail::Runtime::queued_main_tasks());
        most_waiting = std::max(most_waiting, rt->waiting_events());
        g_main_context_iteration(nullptr, FALSE);
        if (++turns % 4 == 0 && !running.empty()) {
            auto done = std::move(running.front());
            running.erase(running.begin());
            done();
        }
        if (!ended && !g_main_context_pending(nullptr)) std::this_thread::yield();
    }
    listener.join();
    EXPECT_LE(most_queued, 1u);
    EXPECT_LE(most_waiting, 1u);
    EXPECT_GT(payloads.size(), 0u);
    EXPECT_LE(payloads.size(), static_cast<std::size_t>(kMessages));

    // Every message is in the log, on its own line or in a summary, and the last run id with it.
    std::lock_guard lock(mutex);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(kMessages / 10)) << "a line per message";
    std::size_t logged = 0;
    for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("[ws_listener] data_updated, run_id=r-")) {
            ++logged;
            continue;
        }
        std::size_t n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[ws_listener] %zu more message", &n), 1) << line;
        logged += n;
    }
    EXPECT_EQ(logged, static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(lines[lines.size() - 3].ends_with("run_id=r-" + std::to_string(kMessages - 1))) << lines[lines.size() - 3];
    EXPECT_EQ(lines[lines.size() - 2], "[ws_listener] server closed: Some(CloseFrame { code: Normal, reason: \"\" })");
}

TEST(WsListenerStart, RunsDetachedAndWritesToStandardError) {
    // Standard error goes into a pipe until the detached thread's line has come.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipefd[1], STDERR_FILENO);
    ::close(pipefd[1]);
    ws_listener::start([](const std::string&, const std::string&) {}, "ftp://user:pw@server");
    std::string line;
    char c = 0;
    while (::read(pipefd[0], &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipefd[0]);
    EXPECT_EQ(line, "[ws_listener] cannot derive ws url from api_url=\"ftp://user:***@server\"; listener disabled\n");
}

}  // namespace
}  // namespace ostrel
