#pragma once
// The channel-list write lock as every operation that changes a registered channel takes it.
// Internal to the channel list's files.

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include "state/channels/list/channel_list_service.hpp"

namespace korvane::channel_list {

// Runs work() under the write lock; a poisoned lock answers `poisoned`.
template <class Error, class Work>
auto with_list_write_lock(const ChannelListService& service, Error poisoned, Work&& work)
    -> std::invoke_result_t<Work&> {
  auto done = service.write_lock->with([&](std::monostate&) -> std::invoke_result_t<Work&> { return work(); });
  if (!done) return std::unexpected(poisoned);
  return std::move(*done);
}

// Runs work(list) under the write lock with the registered channels as stored
// (current_registered_channels: the cached list while the stored revision has not moved); a
// failed read answers `unreadable`.
template <class Error, class Work>
auto with_list_write_lock_and_list(const ChannelListService& service, Error poisoned, Error unreadable, Work&& work)
    -> std::invoke_result_t<Work&, const channel::RegisteredChannelList&> {
  using Answer = std::invoke_result_t<Work&, const channel::RegisteredChannelList&>;
  return with_list_write_lock(service, poisoned, [&]() -> Answer {
    auto list = current_registered_channels(service);
    if (!list) return std::unexpected(unreadable);
    return work(**list);
  });
}

}  // namespace korvane::channel_list
