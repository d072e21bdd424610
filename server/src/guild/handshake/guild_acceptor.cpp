#include "guild/handshake/guild_acceptor.hpp"

#include <exception>
#include <optional>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "guild/handshake/guild_proof.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_fields.hpp"
#include "links/persistence/linked_server_lookup.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::guild {
namespace {

using Outcome = std::expected<GuildPeerIdentity, GuildHandshakeFailure>;

// What the acceptor copies of the matched entry (the key copy wiped with it).
struct MatchedPeer {
  protocol::SecretBytes key;
  bool enabled = false;
  std::string hostname;
};

std::unexpected<GuildHandshakeFailure> refuse(std::uint8_t code, std::string_view detail) {
  return std::unexpected(new_guild_refusal(code, detail));
}

// A definite yes only: a failed lookup or a failed job counts as no.
rt::Awaitable<bool> registered_as_link(const db::MainDatabase& database, std::string host) {
  auto job = [database, host = std::move(host)]() -> bool {
    try {
      auto connection = database.borrow(db::Access::Read);
      if (!connection) return false;
      return server_link_persistence::linked_server_hostname_exists(*connection, host).has_value();
    } catch (...) {
      return false;
    }
  };
  co_return co_await rt::run_blocking(std::move(job));
}

// Version 1 when the offered range holds it.
bool offers_our_version(const Hello& hello) {
  return hello.min_version <= kGuildProtocolVersion && kGuildProtocolVersion <= hello.max_version;
}

std::string own_abbreviation(const GuildLocalIdentity& identity) {
  return identity.abbreviation.empty() ? std::string("-") : identity.abbreviation;
}

}  // namespace

rt::Awaitable<Outcome> guild_handshake_as_acceptor(GuildService& service, GuildStream& stream,
                                                  std::string_view first_payload, std::string& announced) {
  auto first = decode_guild_frame(kGuildHelloType, first_payload);
  if (!first || !std::holds_alternative<Hello>(*first)) co_return refuse(2, "malformed-hello");
  const Hello hello = std::get<Hello>(std::move(*first));
  announced = hello.srv;

  const GuildLocalIdentity identity = read_guild_local_identity(service);
  if (!is_valid_guild_server_name(identity.server_name)) co_return refuse(12, "local-server-name-unusable");

  const std::string key = guild_peer_key(hello.srv);
  std::optional<MatchedPeer> matched;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
    auto looked_up = service.peers().with([&](const GuildPeerTable& table) {
      auto found = table.entries.find(key);
      if (found == table.entries.end()) return;
      matched = MatchedPeer{found->second.config.key, found->second.config.enabled, found->second.config.hostname};
    });
    if (!looked_up) co_return refuse(9, "state-unavailable");
  }
  if (!matched) {
    auto lookup = registered_as_link(service.database(), hello.srv);
    if (co_await std::move(lookup)) co_return refuse(10, "registered-as-link");
    // A server of this one's link network, or of a connected peer's, is already on a side of the
    // guild: asking for a row for it would ask for one the admin API refuses to add.
    if (find_same_cluster_peer(service, hello.srv)) co_return refuse(13, "same-cluster");
    co_return refuse(4, "not-registered");
  }
  if (!matched->enabled) co_return refuse(7, "disabled");
  if (guild_cluster_ineligible(service)) co_return refuse(14, "cluster-ineligible");
  if (!offers_our_version(hello)) co_return refuse(3, "no-common-version");
  auto nonce = generate_guild_nonce();
  if (!nonce) co_return refuse(9, "random-unavailable");

  const HelloReply reply{kGuildProtocolVersion, identity.server_name, *nonce, std::string(kGuildCapabilityText),
                         own_abbreviation(identity)};
  if (!co_await write_guild_handshake(stream, reply)) co_return std::unexpected(new_guild_network_failure("handshake-write"));

  const GuildTranscript transcript{hello.srv,
                                   identity.server_name,
                                   hello.nonce,
                                   *nonce,
                                   kGuildProtocolVersion,
                                   hello.capabilities,
                                   std::string(kGuildCapabilityText),
                                   hello.abbr,
                                   own_abbreviation(identity)};
  auto read = co_await read_guild_handshake(stream, kGuildInitiatorProofType);
  if (auto* failure = std::get_if<GuildHandshakeFailure>(&read)) co_return std::unexpected(std::move(*failure));
  if (auto* refusal = std::get_if<Refusal>(&read)) co_return std::unexpected(guild_failure_of_refusal(*refusal));
  const auto* proof = std::get_if<InitiatorProof>(&std::get<GuildMessage>(read));
  if (proof == nullptr) co_return refuse(2, "unexpected-handshake-message");
  const std::string expected = compute_guild_proof(matched->key, GuildRole::Initiator, transcript);
  if (expected.empty() || !guild_proofs_equal(proof->proof, expected)) co_return refuse(5, "proof-mismatch");

  const AcceptorProof ours{compute_guild_proof(matched->key, GuildRole::Acceptor, transcript)};
  if (!co_await write_guild_handshake(stream, ours)) co_return std::unexpected(new_guild_network_failure("handshake-write"));
  co_return GuildPeerIdentity{key,
                              std::move(matched->hostname),
                              encoding::ascii_lowercase(hello.srv),
                              hello.abbr,
                              negotiate_guild_capabilities(kGuildCapabilityText, hello.capabilities),
                              GuildDirection::Inbound};
}

}  // namespace korvane::guild
