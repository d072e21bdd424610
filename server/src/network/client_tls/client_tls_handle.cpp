#include "network/client_tls/client_tls_handle.hpp"

#include <openssl/ssl.h>

#include "network/client_tls/client_tls_config.hpp"
#include "base/os_datetime/local_time.hpp"

namespace korvane::open_nap_tls {

namespace {

// Runs at every handshake: serves the key chosen for now, or fails the handshake without one.
int choose_client_certificate(SSL* ssl, void* arg) {
  const auto* state = static_cast<const ClientTlsCertificateState*>(arg);
  const auto key = resolve_client_certificate(*state);
  if (!key) return 0;
  return SSL_use_cert_and_key(ssl, key->certificate(), key->key(), key->chain(), 1) == 1 ? 1 : 0;
}

}  // namespace

ClientTlsKeyChoice client_tls_key_for_time(const ClientTlsCertificateState& state, std::int64_t t) {
  std::shared_lock lock{state.mutex_};
  if (!state.store_) return {};
  if (auto key = admin_https::store_certificate_for_time(*state.store_, t)) {
    return {ClientTlsKeySource::Store, std::move(key)};
  }
  if (state.material_ && t < state.material_->not_after) {
    return {ClientTlsKeySource::SelfSigned, state.material_->certified_key};
  }
  return {};
}

std::shared_ptr<const ClientTlsHandle> build_client_tls_handle(bool enabled, std::optional<ClientTlsMaterial> material) {
  auto certificates = std::make_shared<ClientTlsCertificateState>(std::move(material));
  std::shared_ptr<ClientTlsConfig> config;
  try {
    config = std::make_shared<ClientTlsConfig>();
  } catch (const std::exception&) {
    return nullptr;
  }
  SSL_CTX* context = config->context.native_handle();
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  config->certificates = certificates;
  SSL_CTX_set_cert_cb(context, choose_client_certificate, certificates.get());
  auto handle = std::make_shared<ClientTlsHandle>();
  handle->certificates = std::move(certificates);
  handle->config = std::move(config);
  handle->enabled = enabled;
  return handle;
}

void attach_certificate_store(const ClientTlsHandle& handle,
                              std::shared_ptr<const admin_https::HttpsCertificateStore> store) {
  handle.certificates->attach_store(std::move(store));
}

std::shared_ptr<const ClientTlsConfig> client_tls_config_at(const ClientTlsHandle* handle, std::int64_t t) {
  if (handle == nullptr || !handle->enabled) return nullptr;
  if (client_tls_key_for_time(*handle->certificates, t).source == ClientTlsKeySource::None) return nullptr;
  return handle->config;
}

std::shared_ptr<const ClientTlsConfig> current_client_tls_config(const ClientTlsHandle* handle) {
  return client_tls_config_at(handle, os_datetime::unix_time_now_seconds());
}

std::shared_ptr<const admin_https::CertifiedKey> resolve_client_certificate(const ClientTlsCertificateState& state) {
  return client_tls_key_for_time(state, os_datetime::unix_time_now_seconds()).key;
}

}  // namespace korvane::open_nap_tls
