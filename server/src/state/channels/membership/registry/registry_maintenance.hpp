#pragma once
// Registry maintenance for command execution, the share activation and the link events:
// registering a session in the per-session channel index, publishing a session's share count to
// its memberships, checking a channel emote without delivering it, dropping a channel nobody
// uses after a remote clear, and forgetting a linked server in every channel. One lock hold each;
// nothing is delivered under it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

// The refusals of a channel text check: 1 the caller flagged the sender as not allowed to
// speak, 2 the text or payload does not decode, 3 bad name, short text, unknown channel, not a
// member, or RTF where it is not allowed.
enum class ChannelTextError : std::uint8_t { Refused = 1, Undecodable = 2, Invalid = 3 };

struct CheckedChannelText {
  std::string key;
  std::string name;  // the channel's display name
  std::string text;  // decoded, cut to the byte limit
};

using ChannelEmoteError = std::variant<ChannelTextError, ChannelMembershipError>;

// Adds the session with an empty channel set unless it is there already. Revision unchanged.
[[nodiscard]] std::expected<void, ChannelMembershipError> register_session_channel_index(
    const ChannelRegistry& registry, const SessionHandle& session);

// Whether the refusal of a join the server makes for the session (a forced entry, confinement)
// is news: no refusal, or another one, was told for that channel since the last join that made
// it a member. It is remembered as told while the session is in the registry's session table.
// A registry that cannot be read counts it as news.
bool note_server_join_refusal(const ChannelRegistry& registry, const SessionHandle& session, std::string_view channel,
                              ChannelMembershipError reason);
// A server join that made the session a member (or found it one): the next refusal is news.
void forget_server_join_refusal(const ChannelRegistry& registry, const SessionHandle& session,
                                std::string_view channel);

// Sets the share count of the session's member entry in each of its channels.
[[nodiscard]] std::expected<void, ChannelMembershipError> set_member_share_count(
    const ChannelRegistry& registry, const SessionHandle& session, std::uint64_t share_count);

// The checks of a channel emote (client message 824) without delivery. The names and texts are
// decoded in the sender's encoding before the lock is taken.
struct ChannelEmoteRequest {
  std::string_view channel;  // as received
  std::string_view text;     // as received
  std::string_view payload;  // as received; only checked
  bool utf8 = false;
  std::uint16_t byte_limit = 0;  // the runtime policy's channel message byte limit
  bool refused = false;
  bool rtf_allowed = false;
};
[[nodiscard]] std::expected<CheckedChannelText, ChannelEmoteError> check_channel_emote(
    const ChannelRegistry& registry, const SessionHandle& session, const ChannelEmoteRequest& request);

// Removes an unregistered channel without local members (linked counts are not consulted);
// whether it was removed. A bad name removes nothing.
[[nodiscard]] std::expected<bool, ChannelMembershipError> drop_unused_channel(const ChannelRegistry& registry,
                                                                             std::string_view channel);

// Drops the link's member counts from every channel, removes unregistered channels left with
// no member at all, and raises the revision once when any channel held a count of the link.
[[nodiscard]] std::expected<void, ChannelMembershipError> forget_linked_server_channels(
    const ChannelRegistry& registry, std::uint64_t link_id);

}  // namespace korvane::channel_membership
