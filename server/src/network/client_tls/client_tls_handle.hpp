#pragma once
// The client-port TLS handle built once at start-up: the certificate state (the self-signed
// material and the attached HTTPS certificate store, under a read-write lock), the TLS server
// configuration that chooses its certificate from that state at every handshake, and the switch
// as it was at start-up. Shared by every connection task; the lock is held for one lookup only.
// The configuration itself is defined in client_tls_config.hpp, for socket-facing code.

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>

#include "admin/listener/https/https_certificate_store.hpp"
#include "network/client_tls/client_tls_material.hpp"

namespace korvane::open_nap_tls {

struct ClientTlsConfig;

enum class ClientTlsKeySource { Store, SelfSigned, None };

struct ClientTlsKeyChoice {
  ClientTlsKeySource source = ClientTlsKeySource::None;
  std::shared_ptr<const admin_https::CertifiedKey> key;  // null for None
};

class ClientTlsCertificateState {
 public:
  explicit ClientTlsCertificateState(std::optional<ClientTlsMaterial> material) : material_(std::move(material)) {}

  void attach_store(std::shared_ptr<const admin_https::HttpsCertificateStore> store) {
    std::unique_lock lock{mutex_};
    store_ = std::move(store);
  }

 private:
  friend ClientTlsKeyChoice client_tls_key_for_time(const ClientTlsCertificateState& state, std::int64_t t);
  mutable std::shared_mutex mutex_;
  std::optional<ClientTlsMaterial> material_;
  std::shared_ptr<const admin_https::HttpsCertificateStore> store_;
};

// Without an attached store: None (the self-signed material is not looked at). Otherwise the
// store's certificate for t, else the self-signed one while t is before its end, else None.
ClientTlsKeyChoice client_tls_key_for_time(const ClientTlsCertificateState& state, std::int64_t t);

struct ClientTlsHandle {
  std::shared_ptr<ClientTlsCertificateState> certificates;
  std::shared_ptr<const ClientTlsConfig> config;
  bool enabled = false;
};

// None when no TLS server configuration can be built. TLS 1.3 and 1.2, no client certificate,
// the certificate chosen per handshake by resolve_client_certificate.
std::shared_ptr<const ClientTlsHandle> build_client_tls_handle(bool enabled, std::optional<ClientTlsMaterial> material);

void attach_certificate_store(const ClientTlsHandle& handle,
                              std::shared_ptr<const admin_https::HttpsCertificateStore> store);

// The configuration when the switch was on at start-up and a key is usable at t (the current Unix
// time in the first form); none otherwise, and without a handle.
std::shared_ptr<const ClientTlsConfig> current_client_tls_config(const ClientTlsHandle* handle);
std::shared_ptr<const ClientTlsConfig> client_tls_config_at(const ClientTlsHandle* handle, std::int64_t t);

// The certificate a handshake serves: the key choice for the current Unix time (0 before 1970).
// The name the client asks for is not consulted; null makes the handshake fail.
std::shared_ptr<const admin_https::CertifiedKey> resolve_client_certificate(const ClientTlsCertificateState& state);

}  // namespace korvane::open_nap_tls
