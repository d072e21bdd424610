// The certificate status the console shows for the client port: which certificate counts at a
// given time and its kind, its fingerprint over the DER bytes and its end date read from it.
#include "network/client_tls/certificate_status.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace korvane::open_nap_tls::certificate_status_test {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

ClientTlsMaterial self_signed_material(std::int64_t now = kNow) {
  auto pair = generate_self_signed_certificate(now);
  auto material = build_client_certified_key(pair->certificate_der, pair->private_key_pkcs8);
  return std::move(*material);
}

std::string der_sha256(const admin_https::CertifiedKey& key) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(key.certificate(), &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string text;
  char byte[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    text += byte;
  }
  return text;
}

TEST(CertificateStatusTest, KindsByExpiry) {
  const ClientTlsMaterial own = self_signed_material();
  const auto preferred = self_signed_material().certified_key;
  const auto other = self_signed_material().certified_key;
  const std::int64_t own_end = own.not_after;
  const std::vector<admin_https::HttpsStoreCertificate> store_certificates{
      {"nap.example", kNow + 100, preferred},
      {"other.example", kNow + 200, other},
  };
  const struct {
    const char* name;
    std::int64_t now;
    CertificateState state;
    CertificateKind kind;
    std::shared_ptr<const admin_https::CertifiedKey> key;
  } cases[] = {
      {"the preferred host's certificate", kNow, CertificateState::Ready, CertificateKind::Dynvale, preferred},
      {"the preferred one expired: another Dynvale one", kNow + 100, CertificateState::Ready,
       CertificateKind::Dynvale, other},
      {"every Dynvale one expired: the own one", kNow + 200, CertificateState::Ready, CertificateKind::SelfSigned,
       own.certified_key},
      {"the own one expired too", own_end, CertificateState::NotReady, CertificateKind::SelfSigned, nullptr},
  };
  auto certificates = std::make_shared<ClientTlsCertificateState>(own);
  auto store = std::make_shared<admin_https::HttpsCertificateStore>();
  store->replace("nap.example", store_certificates);
  certificates->attach_store(store);
  const ClientTlsCertificateSource source(true, certificates);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = open_nap_tls_certificate_status(&source, c.now);
    EXPECT_EQ(status.state, c.state);
    if (!c.key) {
      EXPECT_FALSE(status.certificate);
      continue;
    }
    ASSERT_TRUE(status.certificate);
    EXPECT_EQ(status.certificate->kind, c.kind);
    EXPECT_EQ(status.certificate->fingerprint, der_sha256(*c.key));
    EXPECT_EQ(status.certificate->fingerprint.size(), 64u);
    // Made at kNow, the certificates run for 3650 days from then.
    EXPECT_EQ(status.certificate->not_after, "2037-01-12T08:00:00Z");
  }
}

TEST(CertificateStatusTest, SwitchedOffNotSetUpAndNoStoreAttached) {
  auto certificates = std::make_shared<ClientTlsCertificateState>(self_signed_material());
  ClientTlsCertificateSource source(false, certificates);
  EXPECT_EQ(open_nap_tls_certificate_status(&source, kNow).state, CertificateState::Disabled);
  // A settings save switches it on; without an attached store nothing is chosen yet.
  source.set_enabled(true);
  EXPECT_EQ(open_nap_tls_certificate_status(&source, kNow).state, CertificateState::NotReady);
  certificates->attach_store(std::make_shared<admin_https::HttpsCertificateStore>());
  EXPECT_EQ(open_nap_tls_certificate_status(&source, kNow).state, CertificateState::Ready);
  EXPECT_EQ(open_nap_tls_certificate_status(nullptr, kNow).state, CertificateState::NotReady);
  EXPECT_EQ(certificate_state_word(CertificateState::NotReady), "not_ready");
  EXPECT_EQ(certificate_kind_word(CertificateKind::SelfSigned), "self_signed");
}

}  // namespace
}  // namespace korvane::open_nap_tls::certificate_status_test
