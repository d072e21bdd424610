#include "guild/handshake/guild_proof.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

#include "ascii_case.hpp"
#include "guild/wire/guild_message.hpp"
#include "hex_text.hpp"

namespace korvane::guild {
namespace {

constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kMacBytes = 32;

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextDeleter {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Fetched once for the process; null when the provider has no HMAC.
EVP_MAC* hmac() {
  static const std::unique_ptr<EVP_MAC, MacDeleter> fetched(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return fetched.get();
}

std::string_view role_word(GuildRole role) { return role == GuildRole::Initiator ? "initiator" : "acceptor"; }

std::vector<std::string_view> capability_words(std::string_view text) {
  std::vector<std::string_view> words;
  if (text == "-") return words;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    words.push_back(text.substr(start, end - start));
    if (end == text.size()) return words;
    start = end + 1;
  }
}

}  // namespace

std::string guild_transcript_text(GuildRole role, const GuildTranscript& t) {
  std::string text = "GUILD1 ";
  text.append(role_word(role)).push_back(' ');
  for (const std::string& part :
       {encoding::ascii_lowercase(t.initiator_server_name), encoding::ascii_lowercase(t.acceptor_server_name),
        t.initiator_nonce, t.acceptor_nonce, std::to_string(t.version), t.initiator_capabilities,
        t.acceptor_capabilities, t.initiator_abbreviation}) {
    text.append(part).push_back(' ');
  }
  text.append(t.acceptor_abbreviation);
  return text;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  EVP_MAC* mac = hmac();
  if (mac == nullptr) return {};
  const std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context(EVP_MAC_CTX_new(mac));
  if (!context) return {};
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  // OpenSSL wipes its own copy of the key when the context is freed.
  if (EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
    return {};
  }
  if (EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) return {};
  std::array<std::uint8_t, kMacBytes> out{};
  std::size_t written = 0;
  if (EVP_MAC_final(context.get(), out.data(), &written, out.size()) != 1 || written != out.size()) return {};
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(out));
}

std::string compute_guild_proof(const protocol::SecretBytes& key, GuildRole role, const GuildTranscript& transcript) {
  // The key is read where the SecretBytes holds it; no other copy is made here.
  return hmac_sha256_hex(key.expose().view(), guild_transcript_text(role, transcript));
}

bool guild_proofs_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> generate_guild_nonce() {
  std::array<std::uint8_t, kNonceBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(bytes));
}

std::string format_guild_capabilities(std::span<const std::uint8_t> numbers) {
  std::string text;
  for (const std::uint8_t number : numbers) {
    if (number >= kGuildCapabilityWords.size()) continue;
    if (!text.empty()) text.push_back(',');
    text.append(kGuildCapabilityWords[number]);
  }
  return text.empty() ? std::string("-") : text;
}

std::vector<std::uint8_t> negotiate_guild_capabilities(std::string_view own, std::string_view peer) {
  const auto peer_words = capability_words(peer);
  std::vector<std::uint8_t> kept;
  for (const std::string_view word : capability_words(own)) {
    const auto* known = std::ranges::find(kGuildCapabilityWords, word);
    if (known == kGuildCapabilityWords.end() || std::ranges::find(peer_words, word) == peer_words.end()) continue;
    kept.push_back(static_cast<std::uint8_t>(known - kGuildCapabilityWords.begin()));
  }
  std::ranges::sort(kept);
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace korvane::guild
