// A WebSocket server on 127.0.0.1 that plays a script on each connection it accepts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_test_server.hpp"

namespace ostrel::testing {

class WsTestServer;

// One accepted connection whose upgrade request has been read, not yet answered.
class WsTestConnection {
public:
    virtual ~WsTestConnection() = default;
    int index() const { return index_; }
    const std::string& target() const { return target_; }

    // Answers the upgrade request.
    virtual void accept() = 0;
    virtual void redirect(int status, const std::string& location) = 0;
    virtual void reject(int status) = 0;
    // Never answers the upgrade; holds the connection until the server stops.
    virtual void hang() = 0;

    virtual void text(const std::string& payload) = 0;
    virtual void binary(const std::string& payload) = 0;
    virtual void ping(const std::string& payload) = 0;
    // Reads until a pong arrives (or a few seconds pass) and gives its data; the connection is
    // unusable afterwards and should be dropped.
    virtual std::optional<std::string> await_pong() = 0;
    // The closing handshake with a status code, or with an empty close frame.
    virtual void close(uint16_t code, const std::string& reason) = 0;
    virtual void close_without_code() = 0;
    // Sends a close frame only: no closing handshake, and the TCP connection stays up.
    virtual void close_frame(uint16_t code, const std::string& reason) = 0;
    // Reads, below the WebSocket layer, what the client sends until it ends the connection, and
    // gives those bytes.
    virtual std::string bytes_until_client_ends() = 0;
    // Writes bytes as they are, below the WebSocket layer (for frames that break the protocol).
    virtual void raw(const std::string& bytes) = 0;
    // Makes the end of the script reset the TCP connection instead of closing it, once the client
    // has sent something or ended the connection. A reset that came earlier could drop bytes the
    // client had not read yet.
    virtual void reset_on_return() = 0;
    // Reads until the client closes or the connection breaks.
    virtual void await_close() = 0;
    // Ends the TCP connection without a close frame.
    virtual void drop() = 0;

protected:
    int index_ = 0;
    std::string target_;
};

using WsScript = std::function<void(WsTestConnection&)>;

class WsTestServer {
public:
    explicit WsTestServer(WsScript script, std::optional<TlsIdentity> tls = std::nullopt);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}" (or https): the API URL whose listener target is this server.
    std::string api_url() const;
    int connections() const { return connections_.load(); }

    // Waits until the server stops (used by connections that hold on).
    void wait_for_stop();

private:
    void accept_loop();
    void serve(int fd, int index);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    WsScript script_;
    bool tls_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace ostrel::testing
