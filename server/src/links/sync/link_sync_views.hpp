#pragma once
// The narrow views of the running registries that the link synchronisation source reads: the
// session registry, the remote-user directory, the channel registry, the share runtime, the
// login consent store and the guild's presentations. The service start-up adapts the real
// registries to them; tests use doubles. A failure of a view is a poisoned lock.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/sync/sync.hpp"
#include "links/sync/link_sync_records.hpp"

namespace korvane::server_link {

template <class T>
using ViewResult = std::expected<T, rt::LockError>;

class SessionRegistryView {
 public:
  virtual ~SessionRegistryView() = default;
  [[nodiscard]] virtual ViewResult<std::uint64_t> session_revision() = 0;
  [[nodiscard]] virtual ViewResult<std::uint64_t> count_distinct_online_users() = 0;
  // The primary session of every online user, sorted by name as bytes; a failure when more than
  // `max` users (at least 1) are online or a session's transfer totals are not known yet.
  [[nodiscard]] virtual ViewResult<std::vector<OnlineSessionView>> snapshot_online_sessions(std::size_t max) = 0;
  [[nodiscard]] virtual ViewResult<std::optional<OnlineSessionView>> lookup_online_user(std::string_view name) = 0;
  [[nodiscard]] virtual ViewResult<std::optional<LinkStateRecord>> read_link_state_record(std::string_view name) = 0;
  [[nodiscard]] virtual ViewResult<std::map<std::string, std::string>> online_ipv6_by_name() = 0;
  [[nodiscard]] virtual ViewResult<std::vector<std::string>> snapshot_online_user_names() = 0;
};

class RemoteDirectoryView {
 public:
  virtual ~RemoteDirectoryView() = default;
  [[nodiscard]] virtual ViewResult<std::uint64_t> revision() = 0;
  // The users with the directory's revision at the time of the copy.
  [[nodiscard]] virtual ViewResult<std::pair<std::vector<RemoteUserView>, std::uint64_t>> snapshot_remote_users() = 0;
  // The statistics entry of every linked server, in ascending server id.
  [[nodiscard]] virtual ViewResult<std::vector<LinkedServerStatsView>> snapshot_server_statistics() = 0;
};

class ChannelRegistryView {
 public:
  virtual ~ChannelRegistryView() = default;
  [[nodiscard]] virtual ViewResult<std::uint64_t> revision() = 0;
  [[nodiscard]] virtual ViewResult<std::vector<ChannelLinkView>> snapshot_channels_for_link() = 0;
};

class ShareRuntimeView {
 public:
  virtual ~ShareRuntimeView() = default;
  // Files and bytes over all share counts, duplicates taken out.
  [[nodiscard]] virtual std::expected<ShareTotals, std::string> read_share_totals() = 0;
};

class LoginConsentView {
 public:
  virtual ~LoginConsentView() = default;
  // The name's consent state now; 255 when the store cannot be read.
  virtual std::uint8_t read_login_consent_state(std::string_view name) = 0;
};

class GuildPresentationsView {
 public:
  virtual ~GuildPresentationsView() = default;
  // The guild's list of link presentations (a read that can fail) and, under the guild
  // directory lock, the entries it presents.
  [[nodiscard]] virtual std::expected<std::vector<GuildPresentationView>, std::string>
  link_presentations() = 0;
};

}  // namespace korvane::server_link
