#include "guild/relay/guild_transfer_handover.hpp"

#include "guild/relay/guild_message_relays.hpp"
#include "guild/service/guild_peer_sends.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint8_t kTransferCapability = 4;

using p2p_transfer::TransferRequestKind;

// The request and accept-failure name the downloader first; the push and the accept name the
// uploader first and carry the sender's endpoint in the answer.
GuildMessage transfer_message(const std::string& local, const std::string& guild_user,
                              const p2p_transfer::GuildTransferHandOver& hand_over) {
  const std::string placeholder(p2p_transfer::kChecksumPlaceholder);
  switch (hand_over.kind) {
    case TransferRequestKind::Download:
      return TransferRequest{{local, hand_over.requester, guild_user, hand_over.filename}};
    case TransferRequestKind::DownloadFirewall:
      return TransferAnswerAlternate{{local, guild_user,
                                      TransferAnswerRecord{hand_over.requester, hand_over.address, hand_over.port,
                                                           hand_over.filename, placeholder, hand_over.speed}}};
    case TransferRequestKind::UploadAccepted:
      return TransferAnswer{{local, hand_over.requester,
                             TransferAnswerRecord{guild_user, hand_over.address, hand_over.port, hand_over.filename,
                                                  placeholder, hand_over.speed}}};
    case TransferRequestKind::UploadFailed: break;
  }
  return TransferRequestAlternate{{local, guild_user, hand_over.requester, hand_over.filename}};
}

}  // namespace

std::optional<p2p_transfer::GuildTransferPresence> find_guild_transfer_presence(GuildService& service,
                                                                               std::string_view name) {
  auto found = service.presence().find_guild_user(name);
  if (!found || !*found) return std::nullopt;
  if (!find_capable_guild_peer(service, (*found)->peer, kTransferCapability)) return std::nullopt;
  return p2p_transfer::GuildTransferPresence{(*found)->peer, (*found)->nick};
}

bool hand_transfer_to_guild_peer(GuildService& service, const p2p_transfer::GuildTransferPresence& presence,
                                 const p2p_transfer::GuildTransferHandOver& hand_over) {
  auto peer = find_capable_guild_peer(service, presence.peer, kTransferCapability);
  if (!peer) return false;
  const GuildMessage message =
      transfer_message(read_guild_local_identity(service).server_name, presence.nick, hand_over);
  return queue_guild_message_to_peer(service, presence.peer, *peer, message);
}

std::optional<p2p_transfer::GuildTransferPresence> GuildTransferHandOff::find_guild_transfer_presence(
    std::string_view name) {
  const auto service = service_.lock();
  if (!service) return std::nullopt;
  return guild::find_guild_transfer_presence(*service, name);
}

std::optional<std::string> GuildTransferHandOff::guild_downloader(std::string_view uploader, std::string_view nickname,
                                                                 std::string_view file_name, bool keep) {
  if (!upload_requests_) return std::nullopt;
  return keep ? upload_requests_->find(uploader, nickname, file_name)
              : upload_requests_->take(uploader, nickname, file_name);
}

bool GuildTransferHandOff::hand_transfer_to_guild_peer(const p2p_transfer::GuildTransferPresence& presence,
                                                       const p2p_transfer::GuildTransferHandOver& hand_over) {
  const auto service = service_.lock();
  return service && guild::hand_transfer_to_guild_peer(*service, presence, hand_over);
}

bool GuildTransferHandOff::relay_queue_limit_to_guild(std::string_view sender, std::string_view downloader,
                                                      std::string_view filename, std::optional<std::uint64_t> limit) {
  const auto service = service_.lock();
  return service && guild::relay_queue_limit_to_guild(*service, sender, downloader, filename, limit);
}

bool GuildTransferHandOff::relay_direct_browse_to_guild(std::string_view sender, std::string_view target, bool accept,
                                                        std::uint32_t address, std::uint16_t port) {
  const auto service = service_.lock();
  return service && guild::relay_direct_browse_to_guild(*service, sender, target, accept, address, port);
}

}  // namespace korvane::guild
