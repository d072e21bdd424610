#include "network/client_tls/certificate_status.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "hex_text.hpp"

namespace korvane::open_nap_tls {
namespace {

std::optional<std::string> sha256_of_der(X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return std::nullopt;
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509(certificate, &cursor) != length) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(digest, size));
}

}  // namespace

std::string_view certificate_state_word(CertificateState state) {
  switch (state) {
    case CertificateState::Ready: return "ready";
    case CertificateState::Disabled: return "disabled";
    case CertificateState::NotReady: break;
  }
  return "not_ready";
}

std::string_view certificate_kind_word(CertificateKind kind) {
  return kind == CertificateKind::Dynvale ? "dynvale" : "self_signed";
}

std::optional<std::string> read_certificate_not_after(const admin_https::CertifiedKey& key) {
  const ASN1_TIME* end = key.certificate() ? X509_get0_notAfter(key.certificate()) : nullptr;
  std::tm parts{};
  if (end == nullptr || ASN1_TIME_to_tm(end, &parts) != 1) return std::nullopt;
  const long year = static_cast<long>(parts.tm_year) + 1900;
  if (year > 9999) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%04ld-%02d-%02dT%02d:%02d:%02dZ", year, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return std::string(text);
}

CertificateStatus open_nap_tls_certificate_status(const ClientTlsCertificateSource* source, std::int64_t now) {
  if (source == nullptr || source->certificates() == nullptr) return {};
  if (!source->enabled()) return CertificateStatus{CertificateState::Disabled, std::nullopt};
  const ClientTlsKeyChoice choice = client_tls_key_for_time(*source->certificates(), now);
  if (choice.source == ClientTlsKeySource::None || !choice.key || !choice.key->certificate()) return {};
  auto fingerprint = sha256_of_der(choice.key->certificate());
  auto not_after = read_certificate_not_after(*choice.key);
  if (!fingerprint || !not_after) return {};
  const CertificateKind kind =
      choice.source == ClientTlsKeySource::Store ? CertificateKind::Dynvale : CertificateKind::SelfSigned;
  return CertificateStatus{CertificateState::Ready,
                           CertificateSummary{kind, std::move(*fingerprint), std::move(*not_after)}};
}

}  // namespace korvane::open_nap_tls
