#pragma once
// The TLS server configuration of the administration listener. Socket-facing code only (this
// header brings in Asio's TLS layer).

#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include <boost/asio/ssl/context.hpp>

#include "admin/listener/https/admin_https_state.hpp"

namespace korvane::admin_https {

struct AdminTlsConfig {
  AdminTlsConfig() : context(boost::asio::ssl::context::tls_server) {}
  mutable boost::asio::ssl::context context;  // streams take it by non-const reference
};

// A TLS 1.2+ server configuration from a PEM certificate chain and its PEM private key; the
// key must match the certificate.
[[nodiscard]] std::expected<std::shared_ptr<const AdminTlsConfig>, std::error_code> make_admin_tls_config(
    std::string_view certificate_chain_pem, std::string_view private_key_pem);

}  // namespace korvane::admin_https
