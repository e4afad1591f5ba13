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
#include <utility>
#include <vector>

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
    // Idle: nothing came within the time the read was given.
    enum class Kind { Text, Binary, Ping, Pong, Close, Error, Idle };
    Kind kind = Kind::Error;
    // The payload of a text, binary or ping message; the error text of an error.
    std::string data;
    // For a close message: the frame, or nothing when it carried no status code.
    std::optional<CloseFrame> close;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Blocks until the next message (or the error that ends the connection); with a limit, for at
    // most that long, after which it gives an Idle message and the next read goes on waiting for
    // the same message.
    virtual Message read(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) = 0;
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

// The lines of the messages read from the server. Messages that come at a human pace get their
// own lines: up to kBurst at once, and one more for each second that passes (a token bucket).
// Beyond that they are only counted, and one line a second sums them up ("[ws_listener] 61234
// more messages: data_updated 61234; last run_id=r-9"). So a burst of a few messages is logged
// message by message, and a server that floods costs the log about two lines a second.
class MessageLines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBurst = 20;
    static constexpr Clock::duration kRefill = std::chrono::seconds(1);

    explicit MessageLines(std::function<void(const std::string& line)> log) : log_(std::move(log)) {}

    // Writes the summary when one is due at `now`, or with `now` empty when there is anything
    // counted (the connection has ended).
    void flush(std::optional<Clock::time_point> now);
    // Whether the message that came at `now` gets its own lines (the caller writes them); if not,
    // the caller counts it.
    bool admit(Clock::time_point now);
    // `kind` as the summary names it ("data_updated", "parse error", ...), the message's run id if
    // it has one, and whether emitting it to the page failed.
    void count(std::string_view kind, const std::string* run_id = nullptr, bool emit_failed = false);
    // When the summary of what is counted is due; nothing when nothing is counted.
    std::optional<Clock::time_point> due() const;

private:
    std::function<void(const std::string&)> log_;
    std::size_t tokens_ = kBurst;
    // Since when the bucket, not full, has been filling.
    std::optional<Clock::time_point> filling_since_;
    Clock::time_point due_{};
    std::size_t counted_ = 0;
    std::size_t emit_failures_ = 0;
    std::vector<std::pair<std::string, std::size_t>> kinds_;  // in order of first appearance
    std::optional<std::string> last_run_id_;
};

// What the listener does to the world, injected so that it can run without waiting.
struct Effects {
    // One line, without its line feed.
    std::function<void(const std::string& line)> log;
    EmitFn emit;
    // Sleeps; returning false ends the listener (only tests do this).
    std::function<bool(std::chrono::seconds)> sleep;
    // Throws ostrel::Error with the reason the connection failed.
    std::function<std::unique_ptr<Connection>(const std::string& url)> connect;
    // The time that spaces the lines of a flood of messages; the steady clock when empty.
    std::function<MessageLines::Clock::time_point()> now;
};

// The listener's thread body: runs until the process ends (or `sleep` returns false).
void run(const std::string& api_url, const Effects& effects);

// Starts the listener on a detached thread; a refused thread is fatal.
void start(EmitFn emit, std::string api_url);

}  // namespace ostrel::ws_listener
