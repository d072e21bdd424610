#include "network/client_tls/client_tls_material.hpp"

#include <array>
#include <limits>
#include <optional>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "admin/listener/https/openssl_owner.hpp"
#include "hex_text.hpp"

namespace korvane::open_nap_tls {

namespace {

using admin_https::PkeyOwner;
using admin_https::Pkcs8Owner;
using admin_https::X509Owner;
using BignumOwner = admin_https::OpenSslOwner<BIGNUM, BN_free>;
using AsnTimeOwner = admin_https::OpenSslOwner<ASN1_TIME, ASN1_TIME_free>;

// Unix seconds of an ASN.1 time; none when it cannot be read.
std::optional<std::int64_t> tls_unix_seconds(const ASN1_TIME* time) {
  AsnTimeOwner epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0;
  int seconds = 0;
  if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) return std::nullopt;
  return std::int64_t{days} * 86'400 + seconds;
}

std::string tls_certificate_fingerprint(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

std::string_view to_string(CertifiedKeyError error) {
  switch (error) {
    case CertifiedKeyError::Certificate:
      return "the certificate cannot be read";
    case CertifiedKeyError::PrivateKey:
      return "the private key cannot be read";
    case CertifiedKeyError::Mismatch:
      return "the private key does not match the certificate";
  }
  return "the certificate cannot be used";
}

std::expected<ClientTlsMaterial, CertifiedKeyError> build_client_certified_key(
    std::string_view certificate_der, const protocol::SecretBytes& private_key_pkcs8) {
  if (certificate_der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
    return std::unexpected(CertifiedKeyError::Certificate);
  }
  const auto* cert_bytes = reinterpret_cast<const unsigned char*>(certificate_der.data());
  X509Owner certificate(d2i_X509(nullptr, &cert_bytes, static_cast<long>(certificate_der.size())));
  if (!certificate || cert_bytes != reinterpret_cast<const unsigned char*>(certificate_der.data()) + certificate_der.size()) {
    return std::unexpected(CertifiedKeyError::Certificate);
  }
  const auto not_after = tls_unix_seconds(X509_get0_notAfter(certificate.get()));
  if (!not_after) return std::unexpected(CertifiedKeyError::Certificate);

  const std::string_view key_view = private_key_pkcs8.expose().view();
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key_view.data());
  Pkcs8Owner info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_bytes, static_cast<long>(key_view.size())));
  if (!info || key_bytes != reinterpret_cast<const unsigned char*>(key_view.data()) + key_view.size()) {
    return std::unexpected(CertifiedKeyError::PrivateKey);
  }
  PkeyOwner key(EVP_PKCS82PKEY(info.get()));
  if (!key) return std::unexpected(CertifiedKeyError::PrivateKey);
  if (X509_check_private_key(certificate.get(), key.get()) != 1) return std::unexpected(CertifiedKeyError::Mismatch);

  ClientTlsMaterial material;
  material.fingerprint = tls_certificate_fingerprint(certificate.get());
  material.not_after = *not_after;
  material.certified_key = admin_https::CertifiedKey::adopt(certificate.release(), key.release());
  return material;
}

std::expected<SelfSignedPair, std::string> generate_self_signed_certificate(std::int64_t now) {
  PkeyOwner key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(std::string("the P-256 key could not be generated"));
  X509Owner certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
    return std::unexpected(std::string("the certificate could not be created"));
  }
  // 16 random bytes with the top bit clear: a positive serial of at most 128 bits.
  std::array<unsigned char, 16> serial{};
  if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) {
    return std::unexpected(std::string("the random source failed"));
  }
  serial[0] &= 0x7F;
  serial[0] |= 0x01;  // never a short or zero serial
  BignumOwner serial_number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!serial_number || BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    return std::unexpected(std::string("the serial number could not be set"));
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kSelfSignedCommonName.data()),
                                 static_cast<int>(kSelfSignedCommonName.size()), -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1) {
    return std::unexpected(std::string("the certificate name could not be set"));
  }
  if (ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(now - kSelfSignedBackdateSeconds)) ==
          nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(now + kSelfSignedLifetimeSeconds)) ==
          nullptr) {
    return std::unexpected(std::string("the validity could not be set"));
  }
  if (X509_set_pubkey(certificate.get(), key.get()) != 1 || X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    return std::unexpected(std::string("the certificate could not be signed"));
  }

  SelfSignedPair pair;
  const int der_length = i2d_X509(certificate.get(), nullptr);
  if (der_length <= 0) return std::unexpected(std::string("the certificate could not be encoded"));
  pair.certificate_der.resize(static_cast<std::size_t>(der_length));
  auto* der_out = reinterpret_cast<unsigned char*>(pair.certificate_der.data());
  if (i2d_X509(certificate.get(), &der_out) != der_length) {
    return std::unexpected(std::string("the certificate could not be encoded"));
  }
  Pkcs8Owner info(EVP_PKEY2PKCS8(key.get()));
  const int key_length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
  if (key_length <= 0) return std::unexpected(std::string("the private key could not be encoded"));
  bool encoded = false;
  pair.private_key_pkcs8 = protocol::SecretBytes::build(static_cast<std::size_t>(key_length), [&](std::span<char> out) {
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    encoded = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p) == key_length;
  });
  if (!encoded) return std::unexpected(std::string("the private key could not be encoded"));
  return pair;
}

}  // namespace korvane::open_nap_tls
