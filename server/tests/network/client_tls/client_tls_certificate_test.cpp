// The client port's self-signed certificate: what a new one holds, and when the stored one is
// kept or replaced.
#include "network/client_tls/client_tls_certificate.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include "../../storage/db/temp_database.hpp"
#include "settings/sections/flag_sections.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/json/record_reader.hpp"
#include "base/security/sealed_text.hpp"
#include "base64.hpp"

namespace korvane::open_nap_tls::certificate_test {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

class ClientTlsCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
  }

  std::expected<ClientTlsMaterial, SelfSignedCertificateError> load(std::int64_t now, std::string* lines = nullptr) {
    std::ostringstream diagnostics;
    auto material = load_or_create_client_tls_certificate(*database_, now, diagnostics);
    if (lines) *lines = diagnostics.str();
    return material;
  }

  std::optional<std::string> stored_text() {
    auto c = db_.connect();
    auto text = db::query_single_row(c, "SELECT json_value FROM app_settings WHERE section = ?1",
                                     {kSelfSignedSection}, db::read_text_column);
    if (!text) return std::nullopt;
    return *text;
  }
  std::int64_t revision() {
    auto c = db_.connect();
    return db::query_single_row(c, "SELECT revision FROM app_settings WHERE section = ?1", {kSelfSignedSection},
                                db::read_integer_column)
        .value_or(0);
  }
  void store(std::string_view text) {
    auto c = db_.connect();
    ASSERT_TRUE(app_settings_sections::upsert_app_settings_section(c, kSelfSignedSection, text, "test").has_value());
  }
  security::ApplicationKey key() { return std::move(*security::load_or_create_application_secret(*database_)); }

  db::testing::TempDatabase db_;
  std::optional<db::MainDatabase> database_;
};

TEST_F(ClientTlsCertificateTest, ANewCertificateIsStoredSealedAndLoadedAgainUnchanged) {
  std::string lines;
  auto made = load(kNow, &lines);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(lines, "KORVANE_OPEN_NAP_TLS_SELF_SIGNED_CREATED reason=missing fingerprint=" + made->fingerprint + "\n");
  EXPECT_EQ(made->fingerprint.size(), 64u);
  EXPECT_EQ(made->not_after, kNow + 315'360'000);
  EXPECT_EQ(revision(), 1);

  // Stored as {"certificate","privateKey"}, both sealed; the plaintext key is not in the text.
  auto text = stored_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("{\"certificate\":\"", 0), 0u);
  auto document = json::read_stored<StoredSelfSigned>(*text);
  ASSERT_TRUE(document.has_value());
  auto k = key();
  auto certificate_der = security::unseal_base64(k, document->certificate);
  auto private_key = security::unseal_base64(k, document->private_key);
  ASSERT_TRUE(certificate_der && private_key);

  // What the certificate holds.
  const std::string der(certificate_der->expose().view());
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  ASSERT_TRUE(x509);
  EXPECT_EQ(X509_get_version(x509.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(x509.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_get_ext_count(x509.get()), 0);
  char common_name[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x509.get()), NID_commonName, common_name, sizeof common_name);
  EXPECT_STREQ(common_name, "Korvane Server");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x509.get()), X509_get_issuer_name(x509.get())), 0);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> day_before(ASN1_TIME_set(nullptr, kNow - 86'400),
                                                                   ASN1_TIME_free);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(x509.get()), day_before.get()), 0);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509.get()), nullptr),
                                                     BN_free);
  EXPECT_FALSE(BN_is_negative(serial.get()));
  EXPECT_GE(BN_num_bits(serial.get()), 64);
  EVP_PKEY* public_key = X509_get0_pubkey(x509.get());
  ASSERT_NE(public_key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(public_key), EVP_PKEY_EC);
  char group[32] = {};
  size_t group_length = 0;
  EVP_PKEY_get_group_name(public_key, group, sizeof group, &group_length);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(x509.get(), public_key), 1);

  // The next start loads the same certificate and writes nothing.
  auto again = load(kNow + 10, &lines);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->fingerprint, made->fingerprint);
  EXPECT_EQ(lines, "");
  EXPECT_EQ(revision(), 1);
}

TEST_F(ClientTlsCertificateTest, AStoredCertificateThatCannotServeIsReplaced) {
  ASSERT_TRUE(load(kNow).has_value());
  const std::string good = *stored_text();
  auto k = key();
  const auto document = *json::read_stored<StoredSelfSigned>(good);
  // A second pair, to mix a certificate with a key that is not its own.
  auto other = generate_self_signed_certificate(kNow);
  ASSERT_TRUE(other.has_value());
  const std::string other_key = *security::seal_base64(k, other->private_key_pkcs8.expose().view());
  const std::string eleven_bytes = encoding::encode_base64(std::string(11, 'k'));
  auto with = [](std::string certificate, std::string private_key) {
    return *json::write_json(StoredSelfSigned{std::move(certificate), std::move(private_key)});
  };

  struct Case {
    std::string name;
    std::string stored;
    std::int64_t now;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"not JSON", "certificate", kNow, "unreadable"},
      {"a key missing", "{\"certificate\":\"" + document.certificate + "\"}", kNow, "unreadable"},
      {"a key of 11 bytes", with(document.certificate, eleven_bytes), kNow, "unreadable"},
      {"not Base64", with(document.certificate, "!!!!"), kNow, "unreadable"},
      {"sealed under another key", with(document.certificate, encoding::encode_base64(std::string(60, 'x'))), kNow,
       "unreadable"},
      {"key of another certificate", with(document.certificate, other_key), kNow, "unreadable"},
      {"end of validity is now", good, kNow + 315'360'000, "expired"},
      {"JSON null", "null", kNow, "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.stored);
    const std::int64_t before = revision();
    std::string lines;
    auto material = load(c.now, &lines);
    ASSERT_TRUE(material.has_value());
    EXPECT_EQ(lines, "KORVANE_OPEN_NAP_TLS_SELF_SIGNED_CREATED reason=" + c.reason + " fingerprint=" +
                         material->fingerprint + "\n");
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(material->not_after, c.now + 315'360'000);
    EXPECT_NE(*stored_text(), c.stored);
  }
  // One second before the end it is still served.
  store(good);
  std::string lines;
  auto kept = load(kNow + 315'360'000 - 1, &lines);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(lines, "");
}

TEST(ClientTlsMaterialTest, BuildingRefusesWhatDoesNotFormOneCertifiedKey) {
  auto pair = generate_self_signed_certificate(kNow);
  auto other = generate_self_signed_certificate(kNow);
  ASSERT_TRUE(pair && other);
  const std::string der = pair->certificate_der;
  const std::string key(pair->private_key_pkcs8.expose().view());
  struct Case {
    std::string name;
    std::string certificate;
    std::string key;
    std::optional<CertifiedKeyError> error;
  };
  const std::vector<Case> cases{
      {"the pair", der, key, std::nullopt},
      {"certificate cut short", der.substr(0, der.size() - 1), key, CertifiedKeyError::Certificate},
      {"certificate with a byte behind it", der + "x", key, CertifiedKeyError::Certificate},
      {"key cut short", der, key.substr(0, key.size() - 1), CertifiedKeyError::PrivateKey},
      {"another key", der, std::string(other->private_key_pkcs8.expose().view()), CertifiedKeyError::Mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_client_certified_key(c.certificate, protocol::SecretBytes(c.key));
    if (!c.error) {
      ASSERT_TRUE(built.has_value());
      EXPECT_EQ(built->not_after, kNow + 315'360'000);
      EXPECT_NE(built->certified_key, nullptr);
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace korvane::open_nap_tls::certificate_test
