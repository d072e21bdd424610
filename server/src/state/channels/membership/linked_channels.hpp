#pragma once
// What linked servers report about channels, applied to the channel registry: a remote member
// joining or leaving (the registry keeps only how many members each link holds in a channel),
// the members of one link moving to another, a channel a link defines, and the whole channel
// picture of one link after its synchronisation. Nothing here sends; the caller delivers any
// notice that follows.
//
// Each operation checks every channel name (1 to 32 bytes, no NUL, CR or LF) before it changes
// anything, and changes the registry under one hold of its lock or not at all. The projection
// of a link's picture is prepared without the lock (names checked, keys and folds computed) and
// applied by one hold that works on copies of the records it touches, so a failure leaves the
// registry exactly as it was; a caller that stores the link's picture stores it first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

using LinkedServerLink = std::uint64_t;

struct LinkedChannelDefinition {
  std::uint64_t min_level = 1;
  std::string name;  // as announced: the display name
  std::string topic;
  // Not given; given as none (not anonymous); given as a label.
  std::optional<std::optional<std::string>> anonymous_label;
  std::uint64_t mode = 0;
  std::optional<std::uint16_t> member_limit;
  bool apply_settings = false;
  // From a peer that sends each setting with its order right after: a setting held here with an
  // order of its own stays, to be settled by that order.
  bool keep_ordered = false;
};

// A channel's settings with the order of the change that set each (none: no ordered change did).
struct HeldChannelSettings {
  std::string name;
  std::string topic;
  std::optional<protocol::ChangeOrder> topic_order;
  std::uint64_t mode = 0;
  ChannelModeOrders mode_orders;
  std::uint16_t member_limit = 0;
  std::optional<protocol::ChangeOrder> limit_order;
  std::uint64_t min_level = 1;
  std::optional<protocol::ChangeOrder> level_order;
};

// Every channel that holds at least one ordered setting, under one hold of the lock.
[[nodiscard]] std::expected<std::vector<HeldChannelSettings>, ChannelMembershipError> held_channel_settings(
    const ChannelRegistry& registry);

struct LinkedChannelUser {
  std::string nick;
  std::vector<std::string> channels;
};

struct LinkedChannelGrant {
  std::string channel;
  std::string nick;
};

struct LinkedPresenceRetraction {
  LinkedServerLink link = 0;
  std::vector<std::string> channels;
};

// One remote member of `link` joined (a channel nobody knows is created for it) or left (a
// channel left with nobody, unregistered, goes). A leave of an unknown channel changes nothing;
// a leave the link holds no count for is Storage.
[[nodiscard]] std::expected<void, ChannelMembershipError> track_linked_channel_member(
    const ChannelRegistry& registry, LinkedServerLink link, std::string_view channel, bool joined);

// The members `from` holds in each named channel (one per name) now belong to `to`. Every name
// is checked, and every count found, before any moves: a failure moves none.
[[nodiscard]] std::expected<void, ChannelMembershipError> move_linked_channel_members(
    const ChannelRegistry& registry, LinkedServerLink from, LinkedServerLink to,
    const std::vector<std::string>& channels);

[[nodiscard]] std::expected<bool, ChannelMembershipError> is_channel_defined_by_link(
    const ChannelRegistry& registry, LinkedServerLink link, std::string_view channel);

// Creates the channel (true) or updates it in place (false); the display name of a known
// channel never changes here.
[[nodiscard]] std::expected<bool, ChannelMembershipError> apply_linked_channel_definition(
    const ChannelRegistry& registry, LinkedServerLink link, const LinkedChannelDefinition& definition);

// A channel that a link's event names: created, when unknown, with the dynamic defaults (level
// 1, limit 100, no modes) and the welcome topic, as defined by that link (true); a known channel
// is left as it is (false). InvalidChannel: the name is no channel name, nothing is applied.
[[nodiscard]] std::expected<bool, ChannelMembershipError> apply_inbound_channel_definition(
    const ChannelRegistry& registry, LinkedServerLink link, std::string_view channel);

struct LinkedChannelPicture {
  std::vector<LinkedChannelDefinition> definitions;
  std::vector<LinkedChannelUser> users;
  std::vector<LinkedChannelGrant> operators;
  std::vector<LinkedChannelGrant> voices;
  std::vector<LinkedPresenceRetraction> retractions;
};

// The picture with every name checked and keyed; made without the registry lock.
struct PreparedChannelProjection {
  LinkedServerLink link = 0;
  LinkedChannelPicture picture;
  std::vector<std::string> definition_keys;                  // one per definition
  std::vector<std::vector<std::string>> user_channel_keys;   // per user, per channel
  std::vector<std::string> user_folds;                       // per user
  std::vector<std::string> operator_keys, voice_keys;        // per grant
  std::vector<std::vector<std::string>> retraction_keys;     // per retraction, per channel
};

// InvalidChannel when any channel name anywhere in the picture is not a channel name.
[[nodiscard]] std::expected<PreparedChannelProjection, ChannelMembershipError> prepare_linked_channel_projection(
    LinkedServerLink link, LinkedChannelPicture picture);

// Applies the prepared picture under one hold: retractions, the link's counts dropped and
// counted again from its users, definitions, operator and voice grants (voices only in
// moderated channels), then the channels the link no longer backs pruned. All or nothing; true
// when the registry revision moved.
[[nodiscard]] std::expected<bool, ChannelMembershipError> apply_linked_channel_projection(
    const ChannelRegistry& registry, const PreparedChannelProjection& prepared);

}  // namespace korvane::channel_membership
