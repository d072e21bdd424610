#include "admin/listener/https/prepared_certificate.hpp"

#include <arpa/inet.h>

#include <array>
#include <limits>
#include <optional>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "admin/listener/https/certificate_validity.hpp"
#include "admin/listener/https/openssl_owner.hpp"
#include "hex_text.hpp"

namespace korvane::admin_https {

namespace {

void free_openssl_text(char* text) { OPENSSL_free(text); }
void free_openssl_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using TextOwner = OpenSslOwner<char, free_openssl_text>;
using BytesOwner = OpenSslOwner<unsigned char, free_openssl_bytes>;

struct PemBlock {
  std::string name;
  std::string header;
  std::string data;
};

// Every PEM block of `text`, in order; nothing when a block is malformed. Running out of blocks
// is told apart from a malformed one by the reason OpenSSL gives for the last read.
std::optional<std::vector<PemBlock>> read_pem_blocks(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  BioOwner bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  std::vector<PemBlock> blocks;
  ERR_clear_error();
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    TextOwner owned_name(name);
    TextOwner owned_header(header);
    BytesOwner owned_data(data);
    blocks.push_back(
        {name, header, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))});
  }
  const unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE) return std::nullopt;
  return blocks;
}

X509Owner parse_certificate(std::string_view der) {
  if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return nullptr;
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const auto* cursor = begin;
  X509Owner certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (certificate && cursor != begin + der.size()) certificate.reset();
  return certificate;
}

PkeyOwner load_private_key(const PemBlock& block) {
  if (!block.header.empty()) return nullptr;  // an encrypted key cannot be loaded without a pass phrase
  const auto* cursor = reinterpret_cast<const unsigned char*>(block.data.data());
  const auto length = static_cast<long>(block.data.size());
  if (block.name == PEM_STRING_PKCS8INF) {
    Pkcs8Owner info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length));
    return info ? PkeyOwner(EVP_PKCS82PKEY(info.get())) : nullptr;
  }
  const int type = block.name == PEM_STRING_RSA ? EVP_PKEY_RSA : EVP_PKEY_EC;
  return PkeyOwner(d2i_PrivateKey(type, nullptr, &cursor, length));
}

bool is_private_key_block(const PemBlock& block) {
  return block.name == PEM_STRING_PKCS8INF || block.name == PEM_STRING_RSA || block.name == PEM_STRING_ECPRIVATEKEY;
}

std::string sha256_hex(std::string_view der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(digest.data(), length));
}

bool is_ip_address(std::string_view host) {
  const std::string text(host);
  std::array<unsigned char, 16> address{};
  return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

bool is_dns_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string_view to_string(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::Unreadable:
      return "Unreadable";
    case CertificateProblem::Rejected:
      return "Rejected";
    case CertificateProblem::Expired:
      return "Expired";
    case CertificateProblem::NotYetValid:
      return "NotYetValid";
    case CertificateProblem::WrongHost:
      return "WrongHost";
  }
  return "Unreadable";
}

std::expected<std::vector<std::string>, CertificateProblem> collect_pem_certificates(std::string_view pem) {
  auto blocks = read_pem_blocks(pem);
  if (!blocks) return std::unexpected(CertificateProblem::Unreadable);
  std::vector<std::string> certificates;
  for (auto& block : *blocks) {
    if (block.name == PEM_STRING_X509) certificates.push_back(std::move(block.data));
  }
  return certificates;
}

bool is_server_name(std::string_view host) {
  if (host.empty()) return false;
  if (is_ip_address(host)) return true;
  if (host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_dns_label_byte(c)) return false;
    }
    start = dot + 1;
  }
  return true;
}

std::expected<PreparedCertificate, CertificateProblem> build_certified_key(std::string_view chain_pem,
                                                                           std::string_view key_pem,
                                                                           std::string_view host, std::int64_t now) {
  auto chain = collect_pem_certificates(chain_pem);
  if (!chain) return std::unexpected(chain.error());
  if (chain->empty()) return std::unexpected(CertificateProblem::Unreadable);
  const std::string& leaf_der = chain->front();
  const auto validity = read_certificate_validity(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(leaf_der.data()), leaf_der.size()));
  if (!validity) return std::unexpected(CertificateProblem::Unreadable);
  PreparedCertificate prepared;
  prepared.fingerprint = sha256_hex(leaf_der);
  prepared.not_before = validity->not_before;
  prepared.not_after = validity->not_after;
  if (now >= validity->not_after) return std::unexpected(CertificateProblem::Expired);
  if (now < validity->not_before) return std::unexpected(CertificateProblem::NotYetValid);
  if (!is_server_name(host)) return std::unexpected(CertificateProblem::WrongHost);

  X509Owner leaf = parse_certificate(leaf_der);
  if (!leaf) return std::unexpected(CertificateProblem::Unreadable);
  const bool host_matches =
      is_ip_address(host)
          ? X509_check_ip_asc(leaf.get(), std::string(host).c_str(), 0) == 1
          : X509_check_host(leaf.get(), host.data(), host.size(),
                            X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  if (!host_matches) return std::unexpected(CertificateProblem::WrongHost);

  const auto key_blocks = read_pem_blocks(key_pem);
  if (!key_blocks) return std::unexpected(CertificateProblem::Unreadable);
  const PemBlock* key_block = nullptr;
  for (const auto& block : *key_blocks) {
    if (is_private_key_block(block)) {
      key_block = &block;
      break;
    }
  }
  if (key_block == nullptr) return std::unexpected(CertificateProblem::Unreadable);
  PkeyOwner key = load_private_key(*key_block);
  ERR_clear_error();
  if (!key || X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(CertificateProblem::Rejected);
  }

  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> rest(
      sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
  if (!rest) return std::unexpected(CertificateProblem::Unreadable);
  for (std::size_t i = 1; i < chain->size(); ++i) {
    X509Owner certificate = parse_certificate((*chain)[i]);
    if (!certificate) return std::unexpected(CertificateProblem::Unreadable);
    if (sk_X509_push(rest.get(), certificate.get()) <= 0) return std::unexpected(CertificateProblem::Unreadable);
    certificate.release();
  }
  prepared.key = CertifiedKey::adopt(leaf.release(), key.release(), rest.release());
  if (!prepared.key) return std::unexpected(CertificateProblem::Rejected);
  return prepared;
}

}  // namespace korvane::admin_https
