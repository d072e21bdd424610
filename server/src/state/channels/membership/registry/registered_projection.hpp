#pragma once
// Registered channels in the live registry: brings the registry in line with one loaded list of
// registered channels. Channels of the list that are not open yet are created, the settings of
// open ones are overwritten (members, bans and linked counts are kept), anonymity is switched on
// and off, and channels that are no longer registered go once nobody is in them. A list older
// than the one applied last is ignored; the same revision is applied again.

#include <expected>

#include "state/channels/store/registered_channel.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "protocol/text/key.hpp"

namespace korvane::channel_membership {

// On a state the caller holds locked (or on a copy). Encoding when a listed name is no channel
// name (nothing changed); Storage when the serials run out (entries before it stay applied, the
// list revision is not recorded).
[[nodiscard]] std::expected<void, ChannelMembershipError> project_registered_channels(
    ChannelRegistryState& state, const channel::RegisteredChannelList& list,
    protocol_text::ProtocolLocale locale);

// Locks the registry, projects the list in the registry's language and on success raises the
// registry revision by one. LockPoisoned when the lock is poisoned.
[[nodiscard]] std::expected<void, ChannelMembershipError> apply_registered_channels(
    const ChannelRegistry& registry, const channel::RegisteredChannelList& list);

}  // namespace korvane::channel_membership
