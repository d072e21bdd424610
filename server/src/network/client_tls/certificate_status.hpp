#pragma once
// What the TLS-enabled client listeners would present right now, for the console: the
// certificate source the running service keeps for them (the switch, which every settings save
// stores again, and the certificate state) and the status read from it at a given time. The
// status takes the state's lock for the choice only; hashing and date reading follow after.
// Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "network/client_tls/client_tls_handle.hpp"
#include "settings/control/startup_slots.hpp"

namespace korvane::open_nap_tls {

// Installed in the settings control's client TLS slot once the listeners' TLS is set up.
class ClientTlsCertificateSource final : public open_nap_settings::OpenNapTlsRuntime {
 public:
  ClientTlsCertificateSource(bool enabled, std::shared_ptr<const ClientTlsCertificateState> certificates)
      : enabled_(enabled), certificates_(std::move(certificates)) {}

  void set_enabled(bool enabled) override { enabled_.store(enabled, std::memory_order_release); }
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }
  const ClientTlsCertificateState* certificates() const { return certificates_.get(); }

 private:
  std::atomic<bool> enabled_;
  std::shared_ptr<const ClientTlsCertificateState> certificates_;
};

enum class CertificateState : std::uint8_t { Ready, NotReady, Disabled };
enum class CertificateKind : std::uint8_t { SelfSigned, Dynvale };

struct CertificateSummary {
  CertificateKind kind = CertificateKind::SelfSigned;
  std::string fingerprint;  // SHA-256 of the DER bytes, 64 lower-case hex digits
  std::string not_after;    // "YYYY-MM-DDTHH:MM:SSZ"; empty past the year 9999
};

struct CertificateStatus {
  CertificateState state = CertificateState::NotReady;
  std::optional<CertificateSummary> certificate;  // with Ready only
};

// "ready", "not_ready", "disabled"; "self_signed", "dynvale".
std::string_view certificate_state_word(CertificateState state);
std::string_view certificate_kind_word(CertificateKind kind);

// Without a source: not ready. Switched off: disabled. Otherwise the certificate the listeners
// would choose at `now` (a store certificate is "dynvale", the own one "self_signed"); none, or
// one whose DER or end date cannot be read, is not ready.
CertificateStatus open_nap_tls_certificate_status(const ClientTlsCertificateSource* source, std::int64_t now);

// The certificate's notAfter as UTC text; none when it cannot be read, "" past the year 9999.
std::optional<std::string> read_certificate_not_after(const admin_https::CertifiedKey& key);

}  // namespace korvane::open_nap_tls
