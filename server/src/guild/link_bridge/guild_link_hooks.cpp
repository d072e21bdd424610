#include "guild/link_bridge/guild_link_hooks.hpp"

#include <fmt/format.h>

#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_message_relays.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_cursor.hpp"
#include "guild/wire/guild_message.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint16_t kLinkDownloadErrorType = 206;
constexpr std::uint16_t kLinkTransferRefusedType = 609;
constexpr std::uint8_t kLinkTransferRefusedReason = 3;

}  // namespace

PresenceResult<std::optional<GuildRemoteUser>> find_guild_user_by_alias(const GuildService& service,
                                                                        std::string_view name) {
  return service.presence().find_guild_user_by_alias(name);
}

std::optional<GuildLinkTransferFile> parse_link_transfer_failure(std::string_view payload) {
  wire_detail::Cursor cursor(payload);
  auto user = cursor.token();
  if (!user) return std::nullopt;
  const std::string_view rest = cursor.take_rest();
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return std::nullopt;
  const std::string_view filename = rest.substr(1, rest.size() - 2);
  if (!wire_detail::is_clean_quoted_text(filename)) return std::nullopt;
  return GuildLinkTransferFile{std::move(*user), std::string(filename)};
}

std::optional<TransferAnswer> guild_answer_of_link_transfer_accept(std::string_view local_server,
                                                                 const GuildRemoteUser& user,
                                                                 std::string_view payload) {
  wire_detail::Cursor cursor(payload);
  auto uploader = cursor.token();
  auto address = cursor.number<std::uint32_t>(0xffffffffU);
  auto port = cursor.number<std::uint16_t>(0xffffU);
  if (!uploader || !address || !port) return std::nullopt;
  auto filename = cursor.quoted();
  if (!filename || !wire_detail::is_clean_quoted_text(*filename)) return std::nullopt;
  auto checksum = cursor.token();
  auto speed = cursor.last_number<std::uint8_t>(0xffU);
  if (!checksum || !speed) return std::nullopt;
  // The accept names the uploader first and carries its endpoint, as this server's own users'
  // accepts do.
  return TransferAnswer{{std::string(local_server), std::move(*uploader),
                         TransferAnswerRecord{user.nick, *address, *port, std::string(*filename), std::move(*checksum),
                                              *speed}}};
}

std::optional<GuildMessage> guild_message_of_link_transfer_failure(std::string_view local_server,
                                                                   const GuildRemoteUser& user, std::uint16_t type,
                                                                   const GuildLinkTransferFile& file) {
  if (type == kLinkDownloadErrorType) {
    TransferError error;
    error.srv = std::string(local_server);
    error.nick = user.nick;
    error.target = file.user;
    error.filename = file.filename;
    return GuildMessage(std::move(error));
  }
  if (type == kLinkTransferRefusedType) {
    return GuildMessage(TransferFailure{std::string(local_server), user.nick, kLinkTransferRefusedReason, file.user,
                                        file.filename});
  }
  return std::nullopt;
}

bool GuildServiceLinkHooks::relay_link_private_message_to_guild(std::string_view sender, std::string_view target,
                                                                std::string_view text) const {
  const auto service = service_.lock();
  if (!service) return false;
  const auto resolved = service->presence().resolve_guild_target(target);
  if (!resolved || !*resolved) return false;
  if (!relay_private_message_to_guild(*service, sender, target, text, false)) {
    service->write_line("KORVANE_GUILD_DEGRADED error_id=link-im-undeliverable");
  }
  return true;
}

bool GuildServiceLinkHooks::relay_link_transfer_failure_to_guild(std::string_view target, std::uint16_t type,
                                                                 std::string_view payload) const {
  const auto service = service_.lock();
  if (!service) return false;
  const auto user = find_guild_user_by_alias(*service, target);
  if (!user || !*user) return false;
  const auto file = parse_link_transfer_failure(payload);
  if (!file) {
    service->write_line(fmt::format("KORVANE_GUILD_DEGRADED error_id=link-transfer-failure-unreadable type={}", type));
    return true;
  }
  const auto message =
      guild_message_of_link_transfer_failure(read_guild_local_identity(*service).server_name, **user, type, *file);
  if (!message) return true;
  if (const auto peer = find_capable_guild_peer(*service, (*user)->peer, kXferCapability)) {
    (void)queue_guild_message_to_peer(*service, (*user)->peer, *peer, *message);
  }
  return true;
}

bool GuildServiceLinkHooks::relay_link_transfer_accept_to_guild(std::string_view target,
                                                                std::string_view payload) const {
  const auto service = service_.lock();
  if (!service) return false;
  const auto user = find_guild_user_by_alias(*service, target);
  if (!user || !*user) return false;
  auto answer = guild_answer_of_link_transfer_accept(read_guild_local_identity(*service).server_name, **user, payload);
  if (!answer) {
    service->write_line("KORVANE_GUILD_DEGRADED error_id=link-transfer-accept-unreadable");
    return true;
  }
  const GuildMessage message(std::move(*answer));
  if (const auto peer = find_capable_guild_peer(*service, (*user)->peer, kXferCapability)) {
    (void)queue_guild_message_to_peer(*service, (*user)->peer, *peer, message);
  }
  return true;
}

bool GuildServiceLinkHooks::relay_link_notice_to_guild(std::string_view sender, std::string_view target,
                                                       std::uint16_t type, const std::optional<std::string>& payload,
                                                       bool utf8) const {
  const auto service = service_.lock();
  return service && relay_user_notice_to_guild(service.get(), sender, target, type, payload, utf8);
}

void GuildServiceLinkHooks::relay_link_channel_membership_to_guild(bool joined, std::string_view nickname,
                                                                   std::string_view channel) const {
  if (const auto service = service_.lock()) relay_link_channel_event_to_guild(*service, joined, nickname, channel);
}

void GuildServiceLinkHooks::relay_link_channel_text_to_guild(std::string_view sender, std::string_view line,
                                                             bool emote) const {
  if (const auto service = service_.lock()) guild::relay_link_channel_text_to_guild(*service, emote, sender, line);
}

}  // namespace korvane::guild
