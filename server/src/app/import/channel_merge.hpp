#pragma once
// The registered channels an import leaves: the stored ones that no imported channel replaces,
// in their stored order, then every imported channel in import order; a stored channel is
// replaced by an imported one of the same channel key (the name with ASCII letters lowered).
// Pure; the preparation of an import and the staged copy use it.

#include <span>
#include <string>
#include <vector>

#include "state/channels/store/registered_channel.hpp"

namespace korvane::facenap_import {

struct ChannelMerge {
  std::vector<channel::RegisteredChannel> merged;
  // The stored names of the replaced channels, in byte order, each once.
  std::vector<std::string> replaced_names;
  friend bool operator==(const ChannelMerge&, const ChannelMerge&) = default;
};

// A stored channel whose name is no valid channel name has no key and always stays.
ChannelMerge merge_registered_channels(std::span<const channel::RegisteredChannel> stored,
                                       std::span<const channel::RegisteredChannel> imported);

}  // namespace korvane::facenap_import
