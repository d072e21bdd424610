#include "admin/listener/https/admin_tls_config.hpp"

#include <boost/asio/buffer.hpp>

namespace korvane::admin_https {

namespace asio = boost::asio;

std::expected<std::shared_ptr<const AdminTlsConfig>, std::error_code> make_admin_tls_config(
    std::string_view certificate_chain_pem, std::string_view private_key_pem) {
  auto config = std::make_shared<AdminTlsConfig>();
  auto& context = config->context;
  boost::system::error_code error;
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                      error);
  if (!error) {
    context.use_certificate_chain(asio::buffer(certificate_chain_pem.data(), certificate_chain_pem.size()), error);
  }
  if (!error) {
    context.use_private_key(asio::buffer(private_key_pem.data(), private_key_pem.size()), asio::ssl::context::pem,
                            error);
  }
  if (!error && SSL_CTX_check_private_key(context.native_handle()) != 1) {
    error = boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  }
  if (error) return std::unexpected(std::error_code(error.value(), error.category()));
  return config;
}

}  // namespace korvane::admin_https
