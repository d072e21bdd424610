#pragma once
// The guild's side of the link hooks: traffic that users of linked servers address to a guild
// user by its alias (a private message, a transfer accept or failure, a notice) goes on to the peer that
// hosts the user; their joins, parts and lines in the shared channels go to the peers that chat. The hooks keep nothing but a weak handle to the service; once it is gone they
// answer that the name is no guild user.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "guild/presence/guild_presence_directory.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_message.hpp"
#include "links/services/guild_link_hooks.hpp"

namespace korvane::guild {

// The user whose alias has the name's key (copied); no lookup by display name or qualified form.
[[nodiscard]] PresenceResult<std::optional<GuildRemoteUser>> find_guild_user_by_alias(const GuildService& service,
                                                                                      std::string_view name);

// The user named in a linked transfer failure and the file, from "<nick> \"<file>\"" (no double
// quote or control byte inside the quotes, nothing after them); none when it does not read so.
struct GuildLinkTransferFile {
  std::string user;
  std::string filename;
  friend bool operator==(const GuildLinkTransferFile&, const GuildLinkTransferFile&) = default;
};
[[nodiscard]] std::optional<GuildLinkTransferFile> parse_link_transfer_failure(std::string_view payload);

// The guild message a linked transfer failure becomes: TransferError for 206, TransferFailure
// with reason 3 for 609, nothing for any other type.
[[nodiscard]] std::optional<GuildMessage> guild_message_of_link_transfer_failure(std::string_view local_server,
                                                                                 const GuildRemoteUser& user,
                                                                                 std::uint16_t type,
                                                                                 const GuildLinkTransferFile& file);

// The guild answer a linked uploader's accept for the guild user becomes, from "<uploader>
// <address> <port> \"<file>\" <checksum> <speed>"; none when it does not read so.
[[nodiscard]] std::optional<TransferAnswer> guild_answer_of_link_transfer_accept(std::string_view local_server,
                                                                               const GuildRemoteUser& user,
                                                                               std::string_view payload);

class GuildServiceLinkHooks final : public link_services::GuildLinkHooks {
 public:
  explicit GuildServiceLinkHooks(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}

  bool relay_link_private_message_to_guild(std::string_view sender, std::string_view target,
                                           std::string_view text) const override;
  bool relay_link_transfer_failure_to_guild(std::string_view target, std::uint16_t type,
                                            std::string_view payload) const override;
  bool relay_link_transfer_accept_to_guild(std::string_view target, std::string_view payload) const override;
  bool relay_link_notice_to_guild(std::string_view sender, std::string_view target, std::uint16_t type,
                                  const std::optional<std::string>& payload, bool utf8) const override;
  void relay_link_channel_membership_to_guild(bool joined, std::string_view nickname,
                                              std::string_view channel) const override;
  void relay_link_channel_text_to_guild(std::string_view sender, std::string_view line, bool emote) const override;

 private:
  std::weak_ptr<GuildService> service_;
};

}  // namespace korvane::guild
