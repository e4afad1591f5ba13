// The live-update listener: keeps a WebSocket connection to the report server and forwards its
// data-updated announcements to the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::ws_listener {

// Sends an event with a JSON payload text to every window; throws on failure (its text is logged).
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;

// "http://h/x//" -> "ws://h/x/ws/events"; nothing for any scheme but exact "http://"/"https://".
std::optional<std::string> derive_ws_url(std::string_view api_url);

// The text whole when it has at most 200 bytes, else its first 200 bytes cut back to a character
// boundary, followed by "…".
std::string truncate(std::string_view text);

struct CloseFrame {
    uint16_t code = 0;
    std::string reason;
};

// "None" without a status code, else e.g. Some(CloseFrame { code: Normal, reason: "bye" }).
std::string close_frame_debug(const std::optional<CloseFrame>& frame);

// One thing read from an open connection.
struct Message {
    enum class Kind { Text, Binary, Ping, Pong, Close, Error };
    Kind kind = Kind::Error;
    // The payload of a text, binary or ping message; the error text of an error.
    std::string data;
    // For a close message: the frame, or nothing when it carried no status code.
    std::optional<CloseFrame> close;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Blocks until the next message (or the error that ends the connection).
    virtual Message read() = 0;
};

struct ConnectOptions {
    // PEM bundle of trusted roots for "wss://"; empty means the built-in set.
    std::string trust_roots_pem;
    // Limit for everything up to an open connection (resolving, TCP, TLS, upgrade) per attempt.
    std::chrono::milliseconds handshake_timeout{30000};
    std::size_t max_message_bytes = std::size_t{1} << 20;
    int max_redirects = 3;
};

// Opens a WebSocket connection ("ws://" over TCP, "wss://" over TLS), following redirects of the
// opening handshake. Throws ostrel::Error with the reason.
std::unique_ptr<Connection> connect(const std::string& url, const ConnectOptions& options = {});

// What the listener does to the world, injected so that it can run without waiting.
struct Effects {
    // One line, without its line feed.
    std::function<void(const std::string& line)> log;
    EmitFn emit;
    // Sleeps; returning false ends the listener (only tests do this).
    std::function<bool(std::chrono::seconds)> sleep;
    // Throws ostrel::Error with the reason the connection failed.
    std::function<std::unique_ptr<Connection>(const std::string& url)> connect;
};

// The listener's thread body: runs until the process ends (or `sleep` returns false).
void run(const std::string& api_url, const Effects& effects);

// Starts the listener on a detached thread; a refused thread is fatal.
void start(EmitFn emit, std::string api_url);

}  // namespace ostrel::ws_listener
