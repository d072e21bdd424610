#pragma once
// The TLS server configuration of one installed certificate set on the administration listener:
// TLS 1.2 (ECDHE with AEAD suites only, in the server's order) and 1.3, no client certificate,
// ALPN "http/1.1" only, and the certificate chosen per handshake by the set's resolver from the
// client's server name. Socket-facing code only (this header brings in Asio's TLS layer).

#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include <boost/asio/ssl/context.hpp>

#include "admin/listener/https/admin_https_state.hpp"
#include "admin/listener/https/sni_resolver.hpp"

namespace korvane::admin_https {

inline constexpr std::string_view kAdminAlpnProtocol = "http/1.1";

struct AdminTlsConfig {
  AdminTlsConfig() : context(boost::asio::ssl::context::tls_server) {}
  mutable boost::asio::ssl::context context;  // streams take it by non-const reference
  std::shared_ptr<const SniResolver> resolver;  // read by the context's certificate choice
};

// The configuration serving `resolver`'s certificates; an error when OpenSSL refuses the
// protocol versions.
[[nodiscard]] std::expected<std::shared_ptr<const AdminTlsConfig>, std::error_code> make_admin_tls_config(
    std::shared_ptr<const SniResolver> resolver);

}  // namespace korvane::admin_https
