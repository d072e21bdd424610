#pragma once
// The guild handshake's proof: the GUILD1 transcript of what both sides agreed, its HMAC-SHA256
// under the peer key for one role, the constant-time comparison of proofs, the nonces and the
// capability texts. Pure apart from the random source; any thread may call it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secret.hpp"

namespace korvane::guild {

enum class GuildRole : std::uint8_t { Initiator, Acceptor };

// The one protocol version, and the capabilities every server announces (search before browse).
inline constexpr std::uint16_t kGuildProtocolVersion = 1;
inline constexpr std::string_view kGuildCapabilityText = "chat,im,search,browse,xfer,msgserv";

// The texts exactly as they travelled; only the two server names are folded into the transcript.
struct GuildTranscript {
  std::string initiator_server_name;
  std::string acceptor_server_name;
  std::string initiator_nonce;
  std::string acceptor_nonce;
  std::uint16_t version = kGuildProtocolVersion;
  std::string initiator_capabilities;
  std::string acceptor_capabilities;
  std::string initiator_abbreviation;  // "-" for none
  std::string acceptor_abbreviation;
};

// "GUILD1 <role> <initiator> <acceptor> <n1> <n2> <version> <caps1> <caps2> <abbr1> <abbr2>".
std::string guild_transcript_text(GuildRole role, const GuildTranscript& transcript);

// HMAC-SHA256 of the data under the key as 64 lower-case hex digits (a key over the 64-byte block
// is hashed first); empty when OpenSSL cannot compute it.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// 64 lower-case hex digits; empty when the MAC cannot be computed (which no proof equals).
std::string compute_guild_proof(const protocol::SecretBytes& key, GuildRole role, const GuildTranscript& transcript);

// Unequal when the lengths differ; otherwise every byte is compared, whatever the first difference.
bool guild_proofs_equal(std::string_view a, std::string_view b);

// 16 bytes of the secure random source as 32 hex digits; none when the source fails.
std::optional<std::string> generate_guild_nonce();

std::string format_guild_capabilities(std::span<const std::uint8_t> numbers);
// The numbers of the own words that the peer's text names too, ascending, without repeats.
std::vector<std::uint8_t> negotiate_guild_capabilities(std::string_view own, std::string_view peer);

}  // namespace korvane::guild
