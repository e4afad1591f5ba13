/*
 * Sets up the server side of a loopback connection: the optional TLS context, the listening
 * socket, and a throwaway connection that ends a blocking accept.
 */
#include "loopback_server.hpp"

#include <boost/asio/io_context.hpp>

namespace ostrel::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

void make_server_tls(std::optional<net::ssl::context>& tls, const std::optional<TlsIdentity>& identity) {
    if (!identity) return;
    tls.emplace(net::ssl::context::tls_server);
    tls->use_certificate_chain(net::buffer(identity->cert_pem));
    tls->use_private_key(net::buffer(identity->key_pem), net::ssl::context::pem);
}

uint16_t listen_on_loopback(tcp::acceptor& acceptor) {
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Port 0 lets the system choose a free port, so the real number is known only after the bind.
    return acceptor.local_endpoint().port();
}

// Failure to connect is swallowed, so this can be called from a destructor.
void wake_acceptor(uint16_t port) {
    try {
        net::io_context ioc;
        tcp::socket wake(ioc);
        wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    } catch (...) {
    }
}

}  // namespace ostrel::testing
