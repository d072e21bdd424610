#pragma once
// The channel side of the lifecycle pusher: a name's membership read from the channel registry,
// and its part from a channel handed to the linked servers through the link broadcaster slot
// (nothing is sent while no broadcaster fills it).

#include <memory>

#include "app/runtime/startup_steps/user_lifecycle_pusher.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::runtime_bootstrap {

std::shared_ptr<startup_steps::ChannelPartRecheck> registry_channel_parts(
    channel_membership::ChannelRegistry channels, std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links);

}  // namespace korvane::runtime_bootstrap
