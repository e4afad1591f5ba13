// A small HTTP/1.1 server on 127.0.0.1 for the client tests: answers each request with what a
// handler returns (status, headers, body, delays) and records what it received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/local_duckdb.hpp"

namespace ostrel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;
    HeaderList headers;  // in the order received
    std::string body;
    // The value of the first header of that name (any case), if present.
    std::optional<std::string> header(std::string_view name) const;
};

struct CannedResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    // Waits before the head is written, and between head and body.
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds body_delay{0};
    // A chunked body that never ends (written until the client goes away).
    bool endless_body = false;
    // Accept the request, then close the connection without a byte of answer.
    bool close_without_answer = false;
    // Content-Length to announce instead of the body's size.
    std::optional<std::string> content_length;
    // Bytes written as the whole answer in place of head and body; the connection then ends.
    std::optional<std::string> raw;
};

using HttpHandler = std::function<CannedResponse(const RecordedRequest&)>;

struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

class HttpTestServer {
public:
    explicit HttpTestServer(HttpHandler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}" (or https).
    std::string base_url() const;
    std::vector<RecordedRequest> requests() const;
    int connections() const { return connections_.load(); }
    // Waits until `count` connections have ended (the client closed them, or the server did);
    // false if that has not happened within `limit`, which only guards against a hung test.
    bool wait_for_ended(int count, std::chrono::seconds limit = std::chrono::seconds(60)) const;

private:
    void accept_loop();
    void serve(int fd);
    bool wait_or_stop(std::chrono::milliseconds delay);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    HttpHandler handler_;
    bool tls_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    int ended_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    mutable std::condition_variable ended_changed_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A report server backed by the local engine: every endpoint of the report service, with
// refusals as status 400 and {"error": text}.
HttpHandler report_server_handler(std::shared_ptr<const LocalDuckDB> engine);

}  // namespace ostrel::testing
