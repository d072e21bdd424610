#include "app/import/channel_merge.hpp"

#include <set>

#include "state/channels/store/channel_name.hpp"

namespace korvane::facenap_import {

ChannelMerge merge_registered_channels(std::span<const channel::RegisteredChannel> stored,
                                       std::span<const channel::RegisteredChannel> imported) {
  std::set<std::string, std::less<>> imported_keys;
  for (const auto& channel : imported) {
    if (auto key = channel::channel_key(channel.name)) imported_keys.insert(std::move(*key));
  }
  ChannelMerge merge;
  merge.merged.reserve(stored.size() + imported.size());
  std::set<std::string> replaced;
  for (const auto& channel : stored) {
    const auto key = channel::channel_key(channel.name);
    if (key && imported_keys.contains(*key)) {
      replaced.insert(channel.name);
    } else {
      merge.merged.push_back(channel);
    }
  }
  merge.merged.insert(merge.merged.end(), imported.begin(), imported.end());
  merge.replaced_names.assign(replaced.begin(), replaced.end());
  return merge;
}

}  // namespace korvane::facenap_import
