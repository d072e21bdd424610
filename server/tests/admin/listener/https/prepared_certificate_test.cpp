// A certificate chain and key checked for one host at one time: the order of the checks, the
// host rules (subject alternative names only, letter case, wildcards, addresses), the key forms
// and a key of another certificate, and the chain served whole with the leaf's fingerprint.

#include "admin/listener/https/prepared_certificate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "data_roots/test_certificates.hpp"

namespace korvane::admin_https {
namespace {

using test_helpers::TestCertificateAuthority;
using test_helpers::TestKeyPair;

// A PEM text with its base64 body cut, so that the block does not decode.
std::string broken_pem(const std::string& pem) {
  const auto begin = pem.find('\n');
  return pem.substr(0, begin + 1) + "!!!!\n" + pem.substr(pem.find("-----END"));
}

class PreparedCertificateTest : public ::testing::Test {
 protected:
  const std::int64_t now_ = std::time(nullptr);
  TestCertificateAuthority ca_;
  const TestKeyPair admin_ = ca_.issue("DNS:admin.test.example,IP:10.200.0.1", now_ - 60, now_ + 3600);
};

TEST_F(PreparedCertificateTest, ChecksInTheirOrderAndNamesTheFirstProblem) {
  const TestKeyPair other = ca_.issue("DNS:other.test.example", now_ - 60, now_ + 3600);
  const TestKeyPair rsa = ca_.issue("DNS:admin.test.example", now_ - 60, now_ + 3600, true);
  const TestKeyPair rsa_other = ca_.issue("DNS:admin.test.example", now_ - 60, now_ + 3600, true);
  const TestKeyPair ends_now = ca_.issue("DNS:admin.test.example", now_ - 60, now_);
  const TestKeyPair starts_later = ca_.issue("DNS:admin.test.example", now_ + 1, now_ + 3600);
  const TestKeyPair common_name_only = ca_.issue("", now_ - 60, now_ + 3600);
  const TestKeyPair wildcard = ca_.issue("DNS:*.test.example", now_ - 60, now_ + 3600);
  struct Case {
    std::string what;
    std::string chain;
    std::string key;
    std::string host;
    std::optional<CertificateProblem> problem;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"valid", admin_.chain_pem, admin_.key_pem, "admin.test.example", std::nullopt},
      {"the host in another letter case", admin_.chain_pem, admin_.key_pem, "Admin.TEST.example", std::nullopt},
      {"an IP address in the alternative names", admin_.chain_pem, admin_.key_pem, "10.200.0.1", std::nullopt},
      {"an RSA key", rsa.chain_pem, rsa.key_pem, "admin.test.example", std::nullopt},
      {"a wildcard name", wildcard.chain_pem, wildcard.key_pem, "admin.test.example", std::nullopt},
      {"a wildcard covers one label only", wildcard.chain_pem, wildcard.key_pem, "a.admin.test.example",
       CertificateProblem::WrongHost},
      {"ends exactly now", ends_now.chain_pem, ends_now.key_pem, "admin.test.example", CertificateProblem::Expired},
      {"starts a second from now", starts_later.chain_pem, starts_later.key_pem, "admin.test.example",
       CertificateProblem::NotYetValid},
      {"expiry before the host", ends_now.chain_pem, ends_now.key_pem, "other.test.example",
       CertificateProblem::Expired},
      {"expiry before the key", ends_now.chain_pem, other.key_pem, "admin.test.example", CertificateProblem::Expired},
      {"issued for another host", other.chain_pem, other.key_pem, "admin.test.example", CertificateProblem::WrongHost},
      {"another address", admin_.chain_pem, admin_.key_pem, "10.200.0.2", CertificateProblem::WrongHost},
      {"a host with a space", admin_.chain_pem, admin_.key_pem, "admin test.example", CertificateProblem::WrongHost},
      {"an empty host", admin_.chain_pem, admin_.key_pem, "", CertificateProblem::WrongHost},
      {"the common name is not consulted", common_name_only.chain_pem, common_name_only.key_pem, "korvane test leaf",
       CertificateProblem::WrongHost},
      {"the host before the key", other.chain_pem, admin_.key_pem, "admin.test.example",
       CertificateProblem::WrongHost},
      {"the key of another certificate", admin_.chain_pem, other.key_pem, "admin.test.example",
       CertificateProblem::Rejected},
      {"the RSA key of another certificate", rsa.chain_pem, rsa_other.key_pem, "admin.test.example",
       CertificateProblem::Rejected},
      {"a key text holding only a certificate", admin_.chain_pem, admin_.leaf_pem, "admin.test.example",
       CertificateProblem::Unreadable},
      {"a malformed key block", admin_.chain_pem, broken_pem(admin_.key_pem), "admin.test.example",
       CertificateProblem::Unreadable},
      {"no certificate block", admin_.key_pem, admin_.key_pem, "admin.test.example", CertificateProblem::Unreadable},
      {"an empty chain text", "", admin_.key_pem, "admin.test.example", CertificateProblem::Unreadable},
      {"a malformed certificate block", broken_pem(admin_.leaf_pem), admin_.key_pem, "admin.test.example",
       CertificateProblem::Unreadable},
      {"a certificate block cut before its end", admin_.leaf_pem.substr(0, admin_.leaf_pem.size() / 2),
       admin_.key_pem, "admin.test.example", CertificateProblem::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepared = build_certified_key(c.chain, c.key, c.host, now_);
    if (c.problem) {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(to_string(prepared.error()), to_string(*c.problem));
    } else {
      ASSERT_TRUE(prepared.has_value()) << to_string(prepared.error());
      EXPECT_NE(prepared->key, nullptr);
    }
  }
}

TEST_F(PreparedCertificateTest, ServesTheWholeChainWithTheLeafsFingerprintAndValidity) {
  const std::string with_other_blocks = "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n" + admin_.chain_pem;
  for (const std::string& chain : {admin_.chain_pem, with_other_blocks}) {
    const auto prepared = build_certified_key(chain, admin_.key_pem, "admin.test.example", now_);
    ASSERT_TRUE(prepared.has_value()) << to_string(prepared.error());
    ASSERT_NE(prepared->key->chain(), nullptr);
    EXPECT_EQ(sk_X509_num(prepared->key->chain()), 1);  // the CA after the leaf
    EXPECT_EQ(prepared->not_before, now_ - 60);
    EXPECT_EQ(prepared->not_after, now_ + 3600);
    const auto blocks = collect_pem_certificates(admin_.chain_pem);
    ASSERT_TRUE(blocks.has_value());
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ(prepared->fingerprint, test_helpers::certificate_fingerprint(prepared->key->certificate()));
  }
  const auto alone = build_certified_key(admin_.leaf_pem, admin_.key_pem, "admin.test.example", now_);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->key->chain() == nullptr ? 0 : sk_X509_num(alone->key->chain()), 0);
}

TEST(ServerName, TakesAddressesAndDnsNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"admin.test.example", true}, {"admin.test.example.", true}, {"_acme.example", true},
      {"localhost", true},          {"10.200.0.1", true},           {"::1", true},
      {"fe80::1", true},            {"", false},                    {".", false},
      {"a..example", false},        {"-a.example", false},          {"a-.example", false},
      {"a b.example", false},       {"*.example", false},           {std::string(64, 'a') + ".example", false},
      {std::string(63, 'a') + ".example", true},
  };
  for (const auto& [host, valid] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_server_name(host), valid);
  }
}

}  // namespace
}  // namespace korvane::admin_https
