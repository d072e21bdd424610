#include "app/runtime/link_sync_views/registry_link_views.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "links/transport/link_text_codec.hpp"
#include "name_key.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using server_link::ViewResult;

template <class T, class E>
ViewResult<T> as_view(std::expected<T, E> result) {
  if (!result) return std::unexpected(rt::LockError::Poisoned);
  return std::move(*result);
}

server_link::OnlineSessionView online_view(session_registry::SessionLinkRecord record) {
  server_link::OnlineSessionView view;
  view.name = std::move(record.display_name);
  view.account_id = record.user_id.value_or(accounts::AccountId{});
  view.registered = record.user_id.has_value();
  view.level = record.level;
  view.secondary_text = std::move(record.secondary_text);
  view.ipv4_field = record.ipv4_field;
  view.link_credential = protocol::SecretBytes::take_from(record.link_credential);
  view.uploads_in_progress = record.uploads_in_progress;
  view.downloads_in_progress = record.downloads_in_progress;
  view.uploads_total = record.uploads_total;
  view.downloads_total = record.downloads_total;
  view.reported_limit_a = record.reported_limit_a;
  view.reported_limit_b = record.reported_limit_b;
  view.share_count = record.share_count;
  view.login_time = record.login_time;
  view.data_port = record.data_port;
  view.cloaked = record.cloaked;
  view.link_speed = record.link_speed;
  return view;
}

constexpr std::array<std::uint8_t, 16> kNoIpv6{};

// The directory keeps the shared credential text; the view gets its own copy, wiped on release.
server_link::RemoteUserView remote_view(remote_user_directory::RemoteUser user, std::string server,
                                        std::vector<std::string> channels) {
  server_link::RemoteUserView view;
  view.name = std::move(user.nickname);
  view.server = std::move(server);
  view.origin_generation = user.link;
  view.origin_link_id = user.server_id;
  if (user.credential) view.credential = protocol::SecretBytes(*user.credential);
  view.third_text = std::move(user.received_text);
  view.level = static_cast<std::int64_t>(user.level);
  view.ipv4 = user.ipv4.value_or(0);
  view.data_port = user.data_port;
  view.update_values = user.update_values;
  view.link_speed = user.speed;
  view.flag_bits = user.received_narrow;
  view.state_word = user.received_wide;
  if (user.received_address != kNoIpv6) view.ipv6 = user.received_address;
  view.balance = user.point_balance;
  view.channels = std::move(channels);
  return view;
}

class SessionRegistryLinkView final : public server_link::SessionRegistryView {
 public:
  explicit SessionRegistryLinkView(std::shared_ptr<session_registry::SessionRegistry> registry)
      : registry_(std::move(registry)) {}

  ViewResult<std::uint64_t> session_revision() override { return as_view(registry_->revision()); }
  ViewResult<std::uint64_t> count_distinct_online_users() override {
    return as_view(registry_->count_distinct_online_users());
  }
  // One per user, from the primary session; more users than `max` fail the snapshot.
  ViewResult<std::vector<server_link::OnlineSessionView>> snapshot_online_sessions(std::size_t max) override {
    auto records = registry_->snapshot_online_primaries(std::max<std::size_t>(max, 1));
    if (!records) return std::unexpected(rt::LockError::Poisoned);
    std::vector<server_link::OnlineSessionView> views;
    views.reserve(records->size());
    for (auto& record : *records) views.push_back(online_view(std::move(record)));
    return views;
  }
  ViewResult<std::optional<server_link::OnlineSessionView>> lookup_online_user(std::string_view name) override {
    auto record = registry_->snapshot_primary_session_by_name(name);
    if (!record) return std::unexpected(rt::LockError::Poisoned);
    if (!*record) return std::optional<server_link::OnlineSessionView>{};
    return std::optional{online_view(std::move(**record))};
  }
  // The registry keeps no link-state record for its sessions.
  ViewResult<std::optional<server_link::LinkStateRecord>> read_link_state_record(std::string_view) override {
    return std::optional<server_link::LinkStateRecord>{};
  }
  ViewResult<std::map<std::string, std::string>> online_ipv6_by_name() override {
    auto addresses = registry_->online_ipv6_addresses();
    if (!addresses) return std::unexpected(rt::LockError::Poisoned);
    std::map<std::string, std::string> texts;
    for (const auto& [name, address] : *addresses) {
      texts.emplace(name, server_link_transport::format_ipv6_text(address));
    }
    return texts;
  }
  ViewResult<std::vector<std::string>> snapshot_online_user_names() override {
    auto rows = registry_->snapshot_online_users();
    if (!rows) return std::unexpected(rt::LockError::Poisoned);
    std::vector<std::string> names;
    names.reserve(rows->size());
    for (auto& row : *rows) names.push_back(std::move(row.display_name));
    return names;
  }

 private:
  std::shared_ptr<session_registry::SessionRegistry> registry_;
};

class RemoteDirectoryLinkView final : public server_link::RemoteDirectoryView {
 public:
  explicit RemoteDirectoryLinkView(std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory)
      : directory_(std::move(directory)) {}

  ViewResult<std::uint64_t> revision() override { return as_view(directory_->read_directory_revision()); }

  // Users, their channels and the revision come from one read of the directory; the server
  // names are looked up after it, so the revision is read again and a change in between fails
  // the copy.
  ViewResult<std::pair<std::vector<server_link::RemoteUserView>, std::uint64_t>> snapshot_remote_users() override {
    auto users = directory_->snapshot_remote_users_excluding_links({});
    if (!users) return std::unexpected(rt::LockError::Poisoned);
    std::map<remote_user_directory::ServerId, std::string> server_names;
    std::vector<server_link::RemoteUserView> views;
    views.reserve(users->users.size());
    for (auto& [user, channels] : users->users) {
      auto name = server_names.find(user.server_id);
      if (name == server_names.end()) {
        auto server = directory_->find_remote_server_by_id(user.server_id);
        if (!server) return std::unexpected(rt::LockError::Poisoned);
        name = server_names.emplace(user.server_id, *server ? std::move((*server)->name) : std::string()).first;
      }
      views.push_back(remote_view(std::move(user), name->second, std::move(channels)));
    }
    auto after = directory_->read_directory_revision();
    if (!after || *after != users->revision) return std::unexpected(rt::LockError::Poisoned);
    return std::pair{std::move(views), users->revision};
  }

  ViewResult<std::vector<server_link::LinkedServerStatsView>> snapshot_server_statistics() override {
    auto entries = directory_->list_server_stats();
    if (!entries) return std::unexpected(rt::LockError::Poisoned);
    std::vector<server_link::LinkedServerStatsView> views;
    views.reserve(entries->size());
    for (const auto& [id, stats] : *entries) {
      views.push_back({.server_id = id, .users = stats.users, .files = stats.files, .size = stats.size,
                       .user_limit = stats.user_limit, .hub = stats.redirect});
    }
    return views;
  }

 private:
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory_;
};

class ChannelRegistryLinkView final : public server_link::ChannelRegistryView {
 public:
  explicit ChannelRegistryLinkView(channel_membership::ChannelRegistry registry) : registry_(std::move(registry)) {}

  ViewResult<std::uint64_t> revision() override {
    return as_view(registry_.state->with([](channel_membership::ChannelRegistryState& state) { return state.revision; }));
  }
  ViewResult<std::vector<server_link::ChannelLinkView>> snapshot_channels_for_link() override {
    return as_view(registry_.state->with([](channel_membership::ChannelRegistryState& state) {
      std::vector<server_link::ChannelLinkView> channels;
      channels.reserve(state.channels.size());
      for (const auto& [key, record] : state.channels) {
        server_link::ChannelLinkView view{record.name, record.topic, {}};
        view.members.reserve(record.members.size());
        for (const auto& member : record.members) view.members.push_back(member.nickname);
        view.operators = record.operators;
        view.voices = record.voices;
        view.member_limit = record.member_limit;
        view.level = static_cast<std::int64_t>(record.min_level);
        view.modes = record.mode;
        channels.push_back(std::move(view));
      }
      return channels;
    }));
  }

 private:
  channel_membership::ChannelRegistry registry_;
};

// The committed totals, read in place: the source runs on the blocking pool.
class ShareRuntimeLinkView final : public server_link::ShareRuntimeView {
 public:
  explicit ShareRuntimeLinkView(std::shared_ptr<const shares::ShareRuntime> runtime) : runtime_(std::move(runtime)) {}

  std::expected<server_link::ShareTotals, std::string> read_share_totals() override {
    auto totals = shares::read_committed_share_totals_now(*runtime_);
    if (!totals) return std::unexpected(std::string(shares::share_error_id(totals.error())));
    return server_link::ShareTotals{totals->files, totals->bytes};
  }

 private:
  std::shared_ptr<const shares::ShareRuntime> runtime_;
};

constexpr std::uint8_t kConsentUnreadable = 255;

class LoginConsentLinkView final : public server_link::LoginConsentView {
 public:
  LoginConsentLinkView(std::shared_ptr<const login_consent::ConsentStore> store, login_consent::ConsentSettings settings)
      : store_(std::move(store)), settings_(std::move(settings)) {}

  std::uint8_t read_login_consent_state(std::string_view name) override {
    auto state = login_consent::load_login_consent_state(*store_, settings_, name, login_consent::consent_now());
    return state ? static_cast<std::uint8_t>(*state) : kConsentUnreadable;
  }

 private:
  std::shared_ptr<const login_consent::ConsentStore> store_;
  login_consent::ConsentSettings settings_;
};

}  // namespace

std::shared_ptr<server_link::SessionRegistryView> session_registry_link_view(
    std::shared_ptr<session_registry::SessionRegistry> registry) {
  if (!registry) return nullptr;
  return std::make_shared<SessionRegistryLinkView>(std::move(registry));
}

std::shared_ptr<server_link::RemoteDirectoryView> remote_directory_link_view(
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory) {
  if (!directory) return nullptr;
  return std::make_shared<RemoteDirectoryLinkView>(std::move(directory));
}

std::shared_ptr<server_link::ChannelRegistryView> channel_registry_link_view(channel_membership::ChannelRegistry registry) {
  if (!registry.state) return nullptr;
  return std::make_shared<ChannelRegistryLinkView>(std::move(registry));
}

std::shared_ptr<server_link::ShareRuntimeView> share_runtime_link_view(std::shared_ptr<const shares::ShareRuntime> runtime) {
  if (!runtime) return nullptr;
  return std::make_shared<ShareRuntimeLinkView>(std::move(runtime));
}

std::shared_ptr<const std::atomic<std::uint64_t>> share_epoch_of(std::shared_ptr<const shares::ShareRuntime> runtime) {
  if (!runtime) return nullptr;
  const std::atomic<std::uint64_t>* word = &runtime->publication().word;
  return std::shared_ptr<const std::atomic<std::uint64_t>>(std::move(runtime), word);
}

std::shared_ptr<server_link::LoginConsentView> login_consent_link_view(
    std::shared_ptr<const login_consent::ConsentStore> store, login_consent::ConsentSettings settings) {
  if (!store) return nullptr;
  return std::make_shared<LoginConsentLinkView>(std::move(store), std::move(settings));
}

}  // namespace korvane::runtime_bootstrap
