#pragma once
// The frames of an initial synchronisation, each whole and ready to write in the link's header
// byte order: the server pair 8011 and 8029, this server's own 8029, the ban list 8023 and its
// rows 8024, the filename block rules 8031 and 8032, the user rows 8012 of local and of
// forwarded users with their credential and balance, a channel's 8008, its members' 400 and
// their 8010 or 8009, and the statistics 214. Texts are encoded in CP932; the network-wide types
// travel inside a broadcast envelope from this server's link id. None (or an error) when a
// message cannot be built or encoded. Pure; user rows carry credentials and are secrets.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "bytes.hpp"
#include "links/sessions/initial_sync/initial_sync_content.hpp"
#include "links/sessions/initial_sync/initial_sync_selection.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_text_codec.hpp"
#include "secret.hpp"

namespace korvane::server_link {

inline constexpr std::uint16_t kLinkChannelDefinitionType = server_link_transport::kChannelDefinitionType;
inline constexpr std::uint16_t kLinkBanListType = 8023;
inline constexpr std::uint16_t kLinkBlockListType = 8031;
inline constexpr std::uint16_t kLinkBlockRuleType = 8032;

// How every frame of one run is encoded.
struct SyncFrameShape {
  std::int32_t own_link_id = 0;
  std::size_t max_payload = 0;
  bool big_endian = true;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::SlavaNap24;
};

// The credential a registered user or an account is sent with; none when the account's sealed
// password cannot be opened.
[[nodiscard]] std::optional<server_link_transport::LinkCredential> account_link_credential(
    const accounts::LinkSyncAccount& account, const server_link_transport::LinkCredentialUser& user,
    const security::ApplicationKey* key);

// Any message that travels as it is built (enveloped when its type is network-wide).
[[nodiscard]] std::optional<protocol::Bytes> sync_message_frame(const std::optional<protocol::WireMessage>& message,
                                                                const SyncFrameShape& shape);
// A list opener without arguments: 8023 or 8031.
[[nodiscard]] std::optional<protocol::Bytes> sync_list_start_frame(std::uint16_t type, const SyncFrameShape& shape);

// The 8011 of a known server and its 8029; none unless both can be built.
[[nodiscard]] std::optional<std::pair<protocol::Bytes, protocol::Bytes>> server_pair_frames(
    const ServerAnnouncement& announcement, const SyncFrameShape& shape);
[[nodiscard]] std::optional<protocol::Bytes> server_alias_frame(std::string_view server_name, std::string_view alias,
                                                                bool alias_flag, const SyncFrameShape& shape);

// Whether the ban's address part (after trimming, and after a "!" when it holds one) is an IP
// address or network. Peers of other dialects are not sent such bans.
bool has_valid_ban_address(std::string_view address);
// "user!address" with "*" for a missing part and for the all-wildcard address patterns.
std::string link_ban_target(const bans::BanSyncRow& ban);
// 8024 in its full form for SlavaNap24 and Korvane peers, compact for the others.
[[nodiscard]] std::optional<protocol::Bytes> ban_row_frame(const bans::BanSyncRow& ban, const SyncFrameShape& shape);
// 8032 whose whole payload is the rule text, unquoted.
[[nodiscard]] std::optional<protocol::Bytes> block_rule_frame(std::string_view rule, const SyncFrameShape& shape);

// Account id to the first account of that id, in snapshot order.
using AccountsById = std::map<accounts::AccountId, const accounts::LinkSyncAccount*>;
AccountsById index_accounts_by_id(std::span<const accounts::LinkSyncAccount> accounts);

// What a user's row needs besides the user.
struct LocalRowContext {
  const AccountsById* accounts = nullptr;
  const security::ApplicationKey* credential_key = nullptr;
  const std::map<accounts::AccountId, std::int64_t>* point_balances = nullptr;
  const std::map<std::string, server_link_transport::Ipv6Bytes, std::less<>>* addresses = nullptr;
};
enum class UserRowError : std::uint8_t {
  Unsynchronizable,  // a registered user whose account or credential cannot be had
  Unbuildable,       // a text or size the row cannot carry
};
[[nodiscard]] std::expected<protocol::SecretBytes, UserRowError> local_user_row(const SyncLocalUser& user,
                                                                               const LocalRowContext& context,
                                                                               const SyncFrameShape& shape);

// A forwarded user's balance: its own, else that of the account of its folded name when the
// account's credential equals the one the user arrived with; 0 otherwise.
std::int64_t forwarded_user_balance(const SyncRemoteUser& user, const FoldedAccountIndex& accounts,
                                    const LocalRowContext& context);
[[nodiscard]] std::optional<protocol::SecretBytes> remote_user_row(const SyncRemoteUser& user, std::int64_t balance,
                                                                   const SyncFrameShape& shape);

[[nodiscard]] std::optional<protocol::Bytes> channel_definition_frame(const OutgoingSyncChannel& channel, bool accepted,
                                                                      const SyncFrameShape& shape);
// The member's 400, then its 8010 (operator) or 8009 (voice) when it has one; none when any
// cannot be built.
[[nodiscard]] std::optional<std::vector<protocol::Bytes>> channel_member_frames(std::string_view channel,
                                                                                const SyncMemberEntry& member,
                                                                                const SyncFrameShape& shape);
[[nodiscard]] std::optional<protocol::Bytes> statistics_frame(const InitialSyncStatistics& statistics,
                                                              const SyncFrameShape& shape);
// The 214 a linked server last reported (users, files, bytes, user limit and, when known, the
// hub flag), in an envelope from that server's link id, as its own reports travel.
[[nodiscard]] std::optional<protocol::Bytes> linked_server_statistics_frame(const LinkedServerStatsView& statistics,
                                                                            const SyncFrameShape& shape);

}  // namespace korvane::server_link
