#pragma once
// A channel's registration and settings changes through the channel list service: register a
// new channel, change its mode (and whether it is registered), minimum level, member limit or
// topic. Each holds the channel-list write lock for its whole length, reads the registered
// channels, writes the stored row of a locally registered channel first and then changes the
// registry, so a store failure leaves both as they were. The registry mutex is never held
// across a store write. Everything here blocks: run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_setters.hpp"

namespace korvane::channel_list {

using channel_membership::ChannelMembershipError;

enum class RegistrationOutcome : std::uint8_t { Registered, AlreadyExists, TooManyChannels };
struct ChannelRegistration {
  RegistrationOutcome outcome = RegistrationOutcome::Registered;
  std::string name;  // the new display name, or the existing channel's
  friend bool operator==(const ChannelRegistration&, const ChannelRegistration&) = default;
};

// A name of 1 to 32 bytes without NUL, CR, LF, another control byte or DEL, "#" put in front
// when prefix_hash is set and it has none. Stored first, then projected into the registry.
[[nodiscard]] std::expected<ChannelRegistration, ChannelMembershipError> register_channel(
    const ChannelListService& service, std::string_view name, bool prefix_hash);

// Where a change of a channel's setting stands in the one order every linked server applies such
// changes in. Without `decide` the change applies as it comes and the order held stays.
struct ChannelChangeOrdering {
  // Called under the list write lock with the order the channel holds: the order the change is
  // stored with, or none when it loses to the held one (then nothing changes).
  std::function<std::optional<protocol::ChangeOrder>(const std::optional<protocol::ChangeOrder>&)> decide;
  // Whether a change that leaves the value as it is still stores its order: so for a change
  // from a linked server, which every other server stores as well; not for a change made here,
  // which goes to no linked server when it changed nothing.
  bool same_value_stores_order = false;
};

// Where a mode change stands in the order of each letter's changes. Without `decide` the bits
// apply as given and the letters' orders stay.
struct ChannelModeOrdering {
  // Called under the list write lock with the four bits and the letters' orders held: the bits
  // the change leaves and the letters' orders after it.
  std::function<std::pair<std::uint64_t, channel_membership::ChannelModeOrders>(
      std::uint64_t, const channel_membership::ChannelModeOrders&)>
      decide;
};

struct ModeChange {
  std::string name;
  std::uint64_t old_mode = 0;
  std::uint64_t new_mode = 0;
  friend bool operator==(const ModeChange&, const ModeChange&) = default;
};
enum class RegistrationRequest : std::uint8_t { Unregister = 0, Register = 1, Keep = 2 };

// The complete four mode bits (those `ordering` decides when it does); a channel that stays
// locally registered keeps REGISTERED. Changed letters' orders are stored also when the bits stay.
// None: no such channel.
[[nodiscard]] std::expected<std::optional<ModeChange>, ChannelMembershipError> set_channel_mode(
    const ChannelListService& service, std::string_view channel, std::uint64_t mode, RegistrationRequest request,
    const ChannelModeOrdering& ordering = {});

enum class LevelOutcome : std::uint8_t { NoSuchChannel, Refused, Unchanged, Changed };
struct LevelChange {
  std::uint64_t old_level = 0;
  std::uint64_t new_level = 0;
  std::optional<std::string> name;
  LevelOutcome outcome = LevelOutcome::NoSuchChannel;
  friend bool operator==(const LevelChange&, const LevelChange&) = default;
};

// Refused when the actor is below Moderator, below the new level or below the channel's level.
// With `ordering`, a change that loses to the level's order is Unchanged.
[[nodiscard]] std::expected<LevelChange, ChannelMembershipError> set_channel_level(
    const ChannelListService& service, std::string_view channel, std::uint64_t actor_level, std::uint64_t level,
    const ChannelChangeOrdering& ordering = {});

struct LimitChange {
  std::string name;
  std::uint16_t old_limit = 0;
  std::uint16_t new_limit = 0;
  friend bool operator==(const LimitChange&, const LimitChange&) = default;
};

// No range check of its own (the caller checks); a registered channel refuses a limit below 2
// with Storage. None: no such channel. With `ordering`, a change that loses to the limit's order
// leaves the limit as it was (answered as old and new).
[[nodiscard]] std::expected<std::optional<LimitChange>, ChannelMembershipError> set_channel_limit(
    const ChannelListService& service, std::string_view channel, std::uint16_t limit,
    const ChannelChangeOrdering& ordering = {});


// None when nothing changed: no channel, an empty text, rich text without allow_rtf, the same
// topic, a change that lost to the order held. A registered channel's topic is stored
// (set_registered_channel_topic) and lasts; one without a CP932 form is refused there with
// Encoding.
[[nodiscard]] std::expected<channel_membership::ChannelUpdateOutcome, ChannelMembershipError> set_channel_topic(
    const ChannelListService& service, std::string_view channel, std::string_view topic, bool allow_rtf,
    const ChannelChangeOrdering& ordering = {});

}  // namespace korvane::channel_list
