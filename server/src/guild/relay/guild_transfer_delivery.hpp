#pragma once
// This server's transfer hook for the guild: a request (9060) or push (9064) from a peer's user
// reaches the local uploader it names as 607 or 501, with the same consent, ignore and firewall
// rules as between local users and the guild requester limit; an uploader's answer from a peer
// reaches the requester's session that asked (through the return routes) as 204, 609 or 206, a
// refusal with the notice that tells why. A user of a linked server is reached over the link
// that owns it, the guild user named as the links know it: a request as a 203 or 500, an
// answer as the 204, 609 or 206 the user's client takes.

#include <memory>
#include <string>

#include "commands/transfers/relay/transfer_relay.hpp"
#include "commands/transfers/transfer_request_limit.hpp"
#include "commands/transfers/renamed_upload_requests.hpp"
#include "guild/relay/guild_transfer_sink.hpp"

namespace korvane::guild {

struct GuildTransferDeliveryContext {
  // The registry, directory, routes, consent store, accepted-transfer log and counter, protocol
  // language, payload limit and diagnostics of the transfer relay.
  p2p_transfer::TransferRelayContext relay;
  std::shared_ptr<p2p_transfer::GuildRequesterLimiter> limiter;  // none: no request is limited
  // The not-online notice around a name, in the server's protocol language.
  std::string offline_prefix;
  std::string offline_suffix;
  // The requests sent under a requester's own nickname that is somebody else's here; none: no
  // request is recorded.
  std::shared_ptr<p2p_transfer::RenamedUploadRequests> upload_requests;
};

class GuildTransferDelivery final : public GuildTransferSink {
 public:
  explicit GuildTransferDelivery(GuildTransferDeliveryContext context) : context_(std::move(context)) {}

  rt::Awaitable<GuildRequestDelivery> deliver_guild_transfer_request(GuildTransferRequest request) const override;
  rt::Awaitable<void> deliver_guild_transfer_answer(GuildTransferAnswer answer) const override;

 private:
  GuildTransferDeliveryContext context_;
};

}  // namespace korvane::guild
