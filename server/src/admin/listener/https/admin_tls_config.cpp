#include "admin/listener/https/admin_tls_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace korvane::admin_https {

namespace asio = boost::asio;

namespace {

// TLS 1.2 offers only key exchanges with forward secrecy and authenticated encryption, in this
// order whatever the client prefers; TLS 1.3's own suites are all of that kind and stay as they are.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Runs at every handshake: the resolver's key for the client's server name, or a failed handshake.
int choose_admin_certificate(SSL* ssl, void* arg) {
  const auto* resolver = static_cast<const SniResolver*>(arg);
  if (resolver == nullptr) return 0;
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  const CertifiedKey* key =
      resolver->resolve_certificate(name != nullptr ? std::optional<std::string_view>(name) : std::nullopt);
  if (key == nullptr) return 0;
  return SSL_use_cert_and_key(ssl, key->certificate(), key->key(), key->chain(), 1) == 1 ? 1 : 0;
}

// Accepts "http/1.1" when the client offers it and ends the handshake when it offers only others.
int select_admin_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                      unsigned int offered_length, void*) {
  unsigned int at = 0;
  while (at < offered_length) {
    const unsigned int length = offered[at];
    if (length > offered_length - at - 1) break;
    const std::string_view protocol(reinterpret_cast<const char*>(offered + at + 1), length);
    if (protocol == kAdminAlpnProtocol) {
      *out = offered + at + 1;
      *out_length = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
    at += length + 1;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

std::expected<std::shared_ptr<const AdminTlsConfig>, std::error_code> make_admin_tls_config(
    std::shared_ptr<const SniResolver> resolver) {
  std::shared_ptr<AdminTlsConfig> config;
  try {
    config = std::make_shared<AdminTlsConfig>();
  } catch (const boost::system::system_error& error) {
    return std::unexpected(std::error_code(error.code().value(), error.code().category()));
  }
  SSL_CTX* context = config->context.native_handle();
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context, kTls12Suites) != 1) {
    const auto error = boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    ERR_clear_error();
    return std::unexpected(std::error_code(error.value(), error.category()));
  }
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(context, select_admin_alpn, nullptr);
  config->resolver = std::move(resolver);
  SSL_CTX_set_cert_cb(context, choose_admin_certificate, const_cast<SniResolver*>(config->resolver.get()));
  return config;
}

}  // namespace korvane::admin_https
