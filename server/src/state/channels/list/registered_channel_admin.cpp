#include "state/channels/list/registered_channel_admin.hpp"

#include "state/channels/list/list_write_lock.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "state/channels/membership/registry/registered_projection.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::channel_list {
namespace {

using channel::ChannelStoreErrorKind;
using channel::RegisteredChannel;
using channel::RegisteredChannelList;
using channel_membership::ChannelMembershipError;

std::unexpected<RegisteredChannelAdminError> admin_failure(RegisteredChannelAdminError error) {
  return std::unexpected(error);
}

// The key a name is matched under; none for a name that is no valid channel name.
std::optional<std::string> admin_channel_key(std::string_view name) {
  if (!channel::is_valid_channel_name(name)) return std::nullopt;
  return channel::channel_key(name);
}

std::vector<RegisteredChannel>::iterator find_registered(std::vector<RegisteredChannel>& channels,
                                                         std::string_view key) {
  return std::ranges::find_if(channels, [&](const RegisteredChannel& stored) { return admin_channel_key(stored.name) == key; });
}

// Runs work(list) under the write lock with the stored list just read.
template <class T, class Error, class Work>
std::expected<T, Error> with_admin_write_lock(const ChannelListService& service, Error poisoned, Error unreadable,
                                              Work&& work) {
  return with_list_write_lock_and_list(service, poisoned, unreadable,
                                       [&](const RegisteredChannelList& list) -> std::expected<T, Error> { return work(list); });
}

}  // namespace

std::string_view registered_channel_admin_error_text(RegisteredChannelAdminError error) {
  switch (error) {
    case RegisteredChannelAdminError::InvalidChannel: return "invalid channel";
    case RegisteredChannelAdminError::ChannelExists: return "channel exists";
    case RegisteredChannelAdminError::ChannelNotFound: return "channel not found";
    case RegisteredChannelAdminError::TooManyChannels: return "too many channels";
    case RegisteredChannelAdminError::RevisionConflict: return "channel revision conflict";
    case RegisteredChannelAdminError::Unavailable: return "channel storage unavailable";
  }
  return "channel storage unavailable";
}

std::expected<void, RegisteredChannelAdminError> replace_registered_channels_and_project(
    const ChannelListService& service, std::uint64_t revision, std::vector<RegisteredChannel> channels) {
  auto stored = channel::replace_registered_channels(service.database, revision, channels);
  if (!stored) {
    switch (stored.error().kind()) {
      case ChannelStoreErrorKind::TooManyChannels: return admin_failure(RegisteredChannelAdminError::TooManyChannels);
      case ChannelStoreErrorKind::RevisionConflict: return admin_failure(RegisteredChannelAdminError::RevisionConflict);
      default: return admin_failure(RegisteredChannelAdminError::Unavailable);
    }
  }
  if (!channel_membership::apply_registered_channels(service.registry, *stored)) {
    return admin_failure(RegisteredChannelAdminError::Unavailable);
  }
  return {};
}

std::expected<std::string, RegisteredChannelAdminError> save_registered_channel(const ChannelListService& service,
                                                                                const AdminChannelSettings& form,
                                                                                bool create) {
  using Error = RegisteredChannelAdminError;
  const auto convert = [&](std::string_view name) {
    return channel::new_clean_registered_channel(name, form.topic, form.is_private, form.min_level, form.member_limit);
  };
  return with_admin_write_lock<std::string>(
      service, Error::Unavailable, Error::Unavailable,
      [&](RegisteredChannelList list) -> std::expected<std::string, Error> {
        auto converted = convert(form.name);
        if (!converted) return admin_failure(Error::InvalidChannel);
        const auto key = admin_channel_key(converted->name);
        if (!key) return admin_failure(Error::InvalidChannel);
        auto channels = std::move(list.channels);
        const auto found = find_registered(channels, *key);
        std::string saved;
        if (found != channels.end()) {
          if (create) return admin_failure(Error::ChannelExists);
          // The stored spelling stays; the store keeps the lists and the two mode flags.
          auto updated = convert(found->name);
          if (!updated) return admin_failure(Error::InvalidChannel);
          updated->name = found->name;
          updated->motd = found->motd;
          updated->anonymous_label = found->anonymous_label;
          updated->is_anonymous = form.anonymous;
          saved = updated->name;
          *found = std::move(*updated);
        } else {
          if (!create) return admin_failure(Error::ChannelNotFound);
          auto added = channel::fill_registered_channel_defaults(std::move(*converted), service.registry.protocol_locale);
          added.is_anonymous = form.anonymous;
          added.anonymous_label.clear();
          saved = added.name;
          channels.push_back(std::move(added));
        }
        if (auto replaced = replace_registered_channels_and_project(service, list.revision, std::move(channels));
            !replaced) {
          return admin_failure(replaced.error());
        }
        return saved;
      });
}

std::expected<std::string, RegisteredChannelAdminError> delete_registered_channel(const ChannelListService& service,
                                                                                  std::string_view name) {
  using Error = RegisteredChannelAdminError;
  return with_admin_write_lock<std::string>(
      service, Error::Unavailable, Error::Unavailable,
      [&](RegisteredChannelList list) -> std::expected<std::string, Error> {
        const auto key = admin_channel_key(name);
        if (!key) return admin_failure(Error::InvalidChannel);
        auto channels = std::move(list.channels);
        const auto found = find_registered(channels, *key);
        if (found == channels.end()) return admin_failure(Error::ChannelNotFound);
        std::string removed = found->name;
        channels.erase(found);
        if (auto replaced = replace_registered_channels_and_project(service, list.revision, std::move(channels));
            !replaced) {
          return admin_failure(replaced.error());
        }
        return removed;
      });
}

std::expected<std::string, ChannelMembershipError> set_registered_channel_motd(const ChannelListService& service,
                                                                               std::string_view name,
                                                                               std::string motd) {
  return with_admin_write_lock<std::string>(
      service, ChannelMembershipError::LockPoisoned, ChannelMembershipError::Storage,
      [&](RegisteredChannelList list) -> std::expected<std::string, ChannelMembershipError> {
        const auto key = admin_channel_key(name);
        if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
        auto channels = std::move(list.channels);
        const auto found = find_registered(channels, *key);
        if (found == channels.end()) return std::unexpected(ChannelMembershipError::InvalidChannel);
        found->motd = std::move(motd);
        std::string stored_name = found->name;
        auto stored = channel::replace_registered_channels(service.database, list.revision, channels);
        if (!stored) return std::unexpected(ChannelMembershipError::Storage);
        if (auto applied = channel_membership::apply_registered_channels(service.registry, *stored); !applied) {
          return std::unexpected(applied.error());
        }
        return stored_name;
      });
}

}  // namespace korvane::channel_list
