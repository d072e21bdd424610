#include "guild/handshake/guild_initiator.hpp"

#include "ascii_case.hpp"
#include "guild/handshake/guild_proof.hpp"
#include "guild/wire/guild_fields.hpp"
#include "network/outbound_dial/outbound_dial.hpp"

namespace korvane::guild {
namespace {

// The handshake after the connect; the failure exit (the Refusal it calls for) is the caller's.
rt::Awaitable<std::expected<GuildPeerIdentity, GuildHandshakeFailure>> prove_as_initiator(GuildService& service,
                                                                                        const GuildDialPlan& plan,
                                                                                        GuildStream& stream) {
  using Failure = std::unexpected<GuildHandshakeFailure>;
  const GuildLocalIdentity identity = read_guild_local_identity(service);
  if (!is_valid_guild_server_name(identity.server_name)) co_return Failure(new_guild_refusal(12, "local-server-name-unusable"));
  auto nonce = generate_guild_nonce();
  if (!nonce) co_return Failure(new_guild_refusal(9, "random-unavailable"));
  const std::string own_abbreviation = identity.abbreviation.empty() ? std::string("-") : identity.abbreviation;
  const GuildMessage hello = Hello{kGuildProtocolVersion, kGuildProtocolVersion, identity.server_name, *nonce,
                                   std::string(kGuildCapabilityText), own_abbreviation};
  if (!co_await write_guild_handshake(stream, hello)) co_return Failure(new_guild_network_failure("handshake-write"));

  auto read = co_await read_guild_handshake(stream, kGuildHelloReplyType);
  if (auto* failure = std::get_if<GuildHandshakeFailure>(&read)) co_return Failure(std::move(*failure));
  if (auto* refusal = std::get_if<Refusal>(&read)) co_return Failure(guild_failure_of_refusal(*refusal));
  const auto* reply = std::get_if<HelloReply>(&std::get<GuildMessage>(read));
  if (reply == nullptr) co_return Failure(new_guild_refusal(2, "unexpected-handshake-message"));
  if (!encoding::equal_ignoring_ascii_case(reply->srv, plan.hostname)) {
    GuildHandshakeFailure renamed = new_guild_refusal(12, "acceptor-name-mismatch");
    renamed.reason.announced = reply->srv;
    co_return Failure(std::move(renamed));
  }
  if (reply->version != kGuildProtocolVersion) co_return Failure(new_guild_refusal(3, "chosen-version-out-of-range"));

  const GuildTranscript transcript{identity.server_name, reply->srv,
                                   *nonce,               reply->nonce,
                                   kGuildProtocolVersion, std::string(kGuildCapabilityText),
                                   reply->capabilities,  own_abbreviation,
                                   reply->abbr};
  const GuildMessage proof = InitiatorProof{compute_guild_proof(plan.key, GuildRole::Initiator, transcript)};
  if (!co_await write_guild_handshake(stream, proof)) co_return Failure(new_guild_network_failure("handshake-write"));

  auto answer = co_await read_guild_handshake(stream, kGuildAcceptorProofType);
  if (auto* failure = std::get_if<GuildHandshakeFailure>(&answer)) co_return Failure(std::move(*failure));
  if (auto* refusal = std::get_if<Refusal>(&answer)) co_return Failure(guild_failure_of_refusal(*refusal));
  const auto* theirs = std::get_if<AcceptorProof>(&std::get<GuildMessage>(answer));
  if (theirs == nullptr) co_return Failure(new_guild_refusal(2, "unexpected-handshake-message"));
  const std::string expected = compute_guild_proof(plan.key, GuildRole::Acceptor, transcript);
  if (expected.empty() || !guild_proofs_equal(theirs->proof, expected)) {
    co_return Failure(new_guild_refusal(5, "proof-mismatch"));
  }
  co_return GuildPeerIdentity{guild_peer_key(plan.hostname),
                              plan.hostname,
                              encoding::ascii_lowercase(identity.server_name),
                              reply->abbr,
                              negotiate_guild_capabilities(kGuildCapabilityText, reply->capabilities),
                              GuildDirection::Outbound};
}

}  // namespace

rt::Awaitable<GuildInitiatorOutcome> guild_handshake_as_initiator(GuildService& service, const GuildDialPlan& plan) {
  const std::string host = plan.dial_address.value_or(plan.hostname);
  auto dialled = co_await outbound_dial::dial_outbound(host, plan.port);
  if (!dialled) co_return std::unexpected(new_guild_network_failure("connect-failed"));
  GuildStream stream = std::move(*dialled);
  // Frames go out as they are written, as on accepted connections (the listener sets the same
  // option): a small frame behind an unacknowledged one would otherwise wait for the peer's
  // delayed acknowledgement.
  boost::system::error_code no_delay_error;
  stream.set_option(boost::asio::ip::tcp::no_delay(true), no_delay_error);
  auto proved = co_await prove_as_initiator(service, plan, stream);
  if (!proved) {
    if (const auto refusal = proved.error().refusal) co_await send_guild_refusal(stream, *refusal);
    boost::system::error_code ignored;
    stream.close(ignored);
    co_return std::unexpected(std::move(proved.error()));
  }
  co_return std::pair<GuildPeerIdentity, GuildStream>(std::move(*proved), std::move(stream));
}

}  // namespace korvane::guild
