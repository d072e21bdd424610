// Which key the client port serves at a given time, and when an upgrade may be offered.
#include "network/client_tls/client_tls_handle.hpp"

#include <gtest/gtest.h>

#include "network/client_tls/client_tls_config.hpp"

namespace korvane::open_nap_tls::key_choice_test {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

ClientTlsMaterial self_signed_material() {
  auto pair = generate_self_signed_certificate(kNow);
  auto material = build_client_certified_key(pair->certificate_der, pair->private_key_pkcs8);
  return std::move(*material);
}

std::shared_ptr<const admin_https::CertifiedKey> another_key() { return self_signed_material().certified_key; }

TEST(ClientTlsKeyChoiceTest, StoreFirstThenSelfSignedWhileValid) {
  const ClientTlsMaterial material = self_signed_material();
  const auto own = another_key();
  const auto first_valid = another_key();
  const auto expired = another_key();
  const std::int64_t self_end = material.not_after;

  using Certificates = std::optional<std::vector<admin_https::HttpsStoreCertificate>>;
  struct Case {
    std::string name;
    bool attach;
    Certificates certificates;
    bool with_material;
    std::int64_t t;
    ClientTlsKeySource source;
    std::shared_ptr<const admin_https::CertifiedKey> key;
  };
  const Certificates mixed = std::vector<admin_https::HttpsStoreCertificate>{
      {"old.example", kNow, expired},              // ends at t: no longer valid
      {"other.example", kNow + 100, first_valid},  // the first valid one
      {"own.example", kNow + 100, own},            // the store's own host name
  };
  const Certificates others = std::vector<admin_https::HttpsStoreCertificate>{
      {"old.example", kNow, expired},
      {"other.example", kNow + 100, first_valid},
  };
  const std::vector<Case> cases{
      {"no store attached", false, std::nullopt, true, kNow, ClientTlsKeySource::None, nullptr},
      {"empty store", true, std::nullopt, true, kNow, ClientTlsKeySource::SelfSigned, material.certified_key},
      {"own host name preferred", true, mixed, true, kNow, ClientTlsKeySource::Store, own},
      {"else the first valid", true, others, true, kNow, ClientTlsKeySource::Store, first_valid},
      {"store all expired", true, others, true, kNow + 100, ClientTlsKeySource::SelfSigned, material.certified_key},
      {"self-signed at its end", true, std::nullopt, true, self_end, ClientTlsKeySource::None, nullptr},
      {"self-signed a second before", true, std::nullopt, true, self_end - 1, ClientTlsKeySource::SelfSigned,
       material.certified_key},
      {"no material", true, std::nullopt, false, kNow, ClientTlsKeySource::None, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle = build_client_tls_handle(true, c.with_material ? std::optional(material) : std::nullopt);
    ASSERT_NE(handle, nullptr);
    if (c.attach) {
      auto store = std::make_shared<admin_https::HttpsCertificateStore>();
      store->replace("own.example", c.certificates);
      attach_certificate_store(*handle, store);
    }
    const auto choice = client_tls_key_for_time(*handle->certificates, c.t);
    EXPECT_EQ(choice.source, c.source);
    EXPECT_EQ(choice.key, c.key);
    // An upgrade is offered exactly when a key is usable.
    EXPECT_EQ(client_tls_config_at(handle.get(), c.t) != nullptr, c.source != ClientTlsKeySource::None);
  }
}

TEST(ClientTlsKeyChoiceTest, TheSwitchAtStartUpAndTheMissingHandleOfferNothing) {
  auto off = build_client_tls_handle(false, self_signed_material());
  ASSERT_NE(off, nullptr);
  attach_certificate_store(*off, std::make_shared<admin_https::HttpsCertificateStore>());
  EXPECT_EQ(client_tls_key_for_time(*off->certificates, kNow).source, ClientTlsKeySource::SelfSigned);
  EXPECT_EQ(client_tls_config_at(off.get(), kNow), nullptr);
  EXPECT_EQ(current_client_tls_config(nullptr), nullptr);
}

}  // namespace
}  // namespace korvane::open_nap_tls::key_choice_test
