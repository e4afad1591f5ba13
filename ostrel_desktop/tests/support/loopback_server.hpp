// Pieces both test servers share: a TLS context from a test identity, a listening socket on
// 127.0.0.1 port 0, and waking a blocked accept when a server stops.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "http_test_server.hpp"

namespace ostrel::testing {

// Fills `tls` with a server context for `identity` (left empty without one).
void make_server_tls(std::optional<boost::asio::ssl::context>& tls, const std::optional<TlsIdentity>& identity);
// Opens, binds and listens on 127.0.0.1, port 0; returns the port.
uint16_t listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);
// Connects once to the port so that a thread blocked in accept returns.
void wake_acceptor(uint16_t port);

}  // namespace ostrel::testing
