#pragma once
// Certificates made by a test: a CA of its own and leaves it signs for chosen subject
// alternative names and validity, each with a fresh P-256 or RSA key, written as PEM. For tests
// of the admin HTTPS certificates and of fakes that hand out certificate chains.

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace korvane::test_helpers {

// Adds one X.509 v3 extension in OpenSSL's configuration form ("critical,CA:TRUE").
inline void add_certificate_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// The lower-case hexadecimal SHA-256 of a certificate's DER bytes.
inline std::string certificate_fingerprint(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 0x0F];
  }
  return hex;
}

struct TestKeyPair {
  std::string chain_pem;  // the leaf, then the CA
  std::string key_pem;    // PKCS #8
  std::string leaf_pem;
};

class TestCertificateAuthority {
 public:
  TestCertificateAuthority() : key_(EVP_EC_gen("P-256")), certificate_(X509_new()) {
    X509* ca = certificate_.get();
    start(ca, key_.get(), 1, std::time(nullptr) - 86400, std::time(nullptr) + 10 * 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("korvane test CA"), -1, -1, 0);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_certificate_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_certificate_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, key_.get(), EVP_sha256());
  }

  // A leaf for `alt_names` (as "DNS:a.example,IP:10.0.0.1"; empty for none) valid from
  // `not_before` to `not_after` (Unix seconds). `rsa` picks a 2048-bit RSA key over P-256.
  TestKeyPair issue(const std::string& alt_names, std::int64_t not_before, std::int64_t not_after, bool rsa = false) {
    Key key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    Certificate leaf(X509_new());
    start(leaf.get(), key.get(), ++serial_, not_before, not_after);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(leaf.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("korvane test leaf"), -1, -1, 0);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(certificate_.get()));
    add_certificate_extension(leaf.get(), certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
    if (!alt_names.empty())
      add_certificate_extension(leaf.get(), certificate_.get(), NID_subject_alt_name, alt_names.c_str());
    X509_sign(leaf.get(), key_.get(), EVP_sha256());
    TestKeyPair pair;
    pair.leaf_pem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, leaf.get()); });
    pair.chain_pem = pair.leaf_pem + ca_pem();
    pair.key_pem =
        pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return pair;
  }

  std::string ca_pem() const {
    return pem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate_.get()); });
  }

 private:
  struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
  using Certificate = std::unique_ptr<X509, FreeCertificate>;

  static void start(X509* certificate, EVP_PKEY* key, long serial, std::int64_t not_before, std::int64_t not_after) {
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(not_before));
    ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(not_after));
    X509_set_pubkey(certificate, key);
  }

  template <class Write>
  static std::string pem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
  }

  Key key_;
  Certificate certificate_;
  long serial_ = 1;
};

}  // namespace korvane::test_helpers
