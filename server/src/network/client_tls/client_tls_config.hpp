#pragma once
// The client port's TLS server configuration as Asio's TLS streams take it. Socket-facing code
// only (this header brings in Asio's TLS layer).

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "network/client_tls/client_tls_handle.hpp"

namespace korvane::open_nap_tls {

struct ClientTlsConfig {
  ClientTlsConfig() : context(boost::asio::ssl::context::tls_server) {}
  mutable boost::asio::ssl::context context;  // streams take it by non-const reference
  // What the certificate callback reads; kept alive with the configuration.
  std::shared_ptr<ClientTlsCertificateState> certificates;
};

}  // namespace korvane::open_nap_tls
