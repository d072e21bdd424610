#pragma once
// Transfer messages of this server's users to users of guild peers: the presence of a guild user
// whose peer is connected and takes transfers, and the hand-over that builds the guild message
// of the kind (9060 request, 9064 push, 9061 accept, 9062 accept failure) and queues it to that
// peer under its byte budget. Never waits.

#include <memory>
#include <optional>
#include <string_view>

#include "commands/transfers/relay/transfer_relay.hpp"
#include "commands/transfers/renamed_upload_requests.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

std::optional<p2p_transfer::GuildTransferPresence> find_guild_transfer_presence(GuildService& service,
                                                                               std::string_view name);

// False when the peer is gone, no longer takes transfers, the message cannot be encoded, or its
// queue cannot take it (the peer is then asked to close with "send-queue-overflow").
bool hand_transfer_to_guild_peer(GuildService& service, const p2p_transfer::GuildTransferPresence& presence,
                                 const p2p_transfer::GuildTransferHandOver& hand_over);

// The transfer relays' way into the guild while the service lives.
class GuildTransferHandOff final : public p2p_transfer::GuildTransferRoute {
 public:
  explicit GuildTransferHandOff(std::weak_ptr<GuildService> service,
                                std::shared_ptr<p2p_transfer::RenamedUploadRequests> upload_requests = nullptr)
      : service_(std::move(service)), upload_requests_(std::move(upload_requests)) {}
  std::optional<p2p_transfer::GuildTransferPresence> find_guild_transfer_presence(std::string_view name) override;
  bool hand_transfer_to_guild_peer(const p2p_transfer::GuildTransferPresence& presence,
                                   const p2p_transfer::GuildTransferHandOver& hand_over) override;
  bool relay_queue_limit_to_guild(std::string_view sender, std::string_view downloader, std::string_view filename,
                                  std::optional<std::uint64_t> limit) override;
  bool relay_direct_browse_to_guild(std::string_view sender, std::string_view target, bool accept,
                                    std::uint32_t address, std::uint16_t port) override;
  std::optional<std::string> guild_downloader(std::string_view uploader, std::string_view nickname,
                                              std::string_view file_name, bool keep) override;

 private:
  std::weak_ptr<GuildService> service_;
  std::shared_ptr<p2p_transfer::RenamedUploadRequests> upload_requests_;  // none: no request is renamed
};

}  // namespace korvane::guild
