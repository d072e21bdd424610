#include "admin/operations/management/lists/server_read_model.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "admin/operations/management/channel_payload.hpp"
#include "admin/operations/management/lists/online_page.hpp"
#include "admin/operations/registered_users/registered_users_page.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/list/registered_channel_admin.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "storage/bans/ban_store_lists.hpp"

namespace korvane::admin_management {
namespace {

constexpr std::string_view kNoLinkedServers = "no-linked-server-runtime";

std::string uuid_text(const db::Blob& id) {
  admin::Uuid uuid;
  std::copy_n(id.begin(), std::min(id.size(), uuid.bytes.size()), uuid.bytes.begin());
  return admin::format_uuid(uuid);
}

ChannelChangeError change_error(channel_list::RegisteredChannelAdminError error) {
  using E = channel_list::RegisteredChannelAdminError;
  switch (error) {
    case E::InvalidChannel: return ChannelChangeError::InvalidChannel;
    case E::ChannelExists: return ChannelChangeError::ChannelExists;
    case E::ChannelNotFound: return ChannelChangeError::ChannelNotFound;
    case E::TooManyChannels: return ChannelChangeError::TooManyChannels;
    case E::RevisionConflict: return ChannelChangeError::ChannelConflict;
    case E::Unavailable: break;
  }
  return ChannelChangeError::ChannelUnavailable;
}

// "host", TAB, port 1 to 65535.
std::optional<std::pair<std::string, std::uint16_t>> read_link_position(std::string_view text) {
  const auto tab = text.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(tab + 1);
  std::uint32_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return std::pair{std::string(text.substr(0, tab)), static_cast<std::uint16_t>(port)};
}

template <class Row>
std::expected<ManagementPage<Row>, PageError> stale_unless(const ListRequest& request, ManagementPage<Row> page) {
  if (request.cursor_context && *request.cursor_context != page.context) return std::unexpected(PageError::Stale);
  return page;
}

class ServerReadModel final : public ManagementReadModel {
 public:
  explicit ServerReadModel(ServerReadModelHandles handles) : handles_(std::move(handles)) {}

  std::expected<ManagementPage<OnlineUserRow>, PageError> online_users_page(const ListRequest& request) const override {
    if (!handles_.session_registry) return std::unexpected(PageError::Unavailable);
    return read_online_users_page(*handles_.session_registry, request, server_name(), level_names());
  }

  std::expected<ManagementPage<RegisteredUserRow>, PageError> registered_users_page(
      const ListRequest& request) const override {
    if (!handles_.database) return std::unexpected(PageError::Unavailable);
    registered_users::RegisteredUsersSort sort;
    if (request.sort) {
      sort.key = request.sort->key;
      sort.direction = request.sort->direction == ListDirection::Descending
                           ? registered_users::RegisteredUsersDirection::Descending
                           : registered_users::RegisteredUsersDirection::Ascending;
    }
    std::optional<std::string_view> cursor;
    if (request.cursor_position) cursor = *request.cursor_position;
    std::optional<std::string_view> filter;
    if (request.filter) filter = *request.filter;
    const auto known = known_users_total(request.filter);
    auto read = registered_users::read_registered_users_page(*handles_.database, cursor, request.limit, filter, sort,
                                                             std::cerr, known ? &*known : nullptr);
    if (!read) {
      // A position the store cannot read is stale; any other failure leaves the page unavailable.
      const bool unreadable_position =
          request.cursor_position && read.error().kind() == db::StoreErrorKind::InvalidSchema;
      return std::unexpected(unreadable_position ? PageError::Stale : PageError::Unavailable);
    }
    remember_users_total(request.filter, registered_users::KnownUsersTotal{read->revision, read->total});
    const auto names = level_names();
    ManagementPage<RegisteredUserRow> page;
    page.total_count = read->total;
    page.context = std::move(read->revision);
    // The reader's rows are the page's; the one read past the limit only told whether more follow.
    page.rows = std::move(read->rows);
    if (page.rows.size() > request.limit) page.rows.resize(request.limit);
    for (RegisteredUserRow& row : page.rows) {
      row.level_name = names[std::min<std::size_t>(row.level, names.size() - 1)];
    }
    page.next_position = std::move(read->next_cursor);
    return stale_unless(request, std::move(page));
  }

  std::expected<ManagementPage<LinkedServerRow>, PageError> linked_servers_page(
      const ListRequest& request) const override {
    if (!handles_.linked_servers) {
      if (request.cursor_context && *request.cursor_context != kNoLinkedServers) {
        return std::unexpected(PageError::Stale);
      }
      ManagementPage<LinkedServerRow> page;
      page.context = std::string(kNoLinkedServers);
      return page;
    }
    std::optional<std::pair<std::string, std::uint16_t>> after;
    if (request.cursor_position) {
      after = read_link_position(*request.cursor_position);
      if (!after) return std::unexpected(PageError::Stale);
    }
    auto read = server_link_persistence::list_linked_servers_page(*handles_.linked_servers, std::nullopt, after,
                                                                  std::uint64_t{request.limit} + 1);
    if (!read) return std::unexpected(PageError::Unavailable);
    if (request.cursor_context && *request.cursor_context != read->revision_token) {
      return std::unexpected(PageError::Stale);
    }
    std::optional<LiveLinkStates> live;
    if (handles_.link_states) {
      auto states = handles_.link_states();
      if (!states) return std::unexpected(states.error());
      live = std::move(*states);
    }
    ManagementPage<LinkedServerRow> page;
    page.total_count = static_cast<std::uint64_t>(std::max<std::int64_t>(read->total_count, 0));
    page.context = read->revision_token;
    for (auto& stored : read->rows) {
      if (page.rows.size() == request.limit) {
        const auto& last = page.rows.back();
        page.next_position = fmt::format("{}\t{}", last.hostname, last.port);
        break;
      }
      LinkedServerRow row;
      row.id = fmt::format("[{}]:{}", stored.hostname, stored.port);
      row.hostname = std::move(stored.hostname);
      row.port = stored.port;
      row.auth_mode = std::string(server_link_persistence::link_auth_text(stored.auth_mode));
      row.comment = std::move(stored.comment);
      row.enabled = stored.enabled;
      row.has_password = stored.has_password;
      row.lan_override_ip = std::move(stored.lan_override_ip);
      row.compression_mode = std::string(server_link_persistence::link_compression_text(stored.compression_mode));
      row.auto_reconnect = stored.auto_reconnect;
      row.reconnect_seconds = stored.reconnect_seconds;
      row.redirect_target = stored.redirect_target;
      if (live) fill_link_state(row, *live);
      page.rows.push_back(std::move(row));
    }
    return page;
  }

  std::expected<ManagementPage<ChannelRow>, PageError> channels_page(const ListRequest& request) const override {
    if (!handles_.channels) return std::unexpected(PageError::Unavailable);
    std::optional<std::string_view> after;
    if (request.cursor_position) after = *request.cursor_position;
    // A position that is no channel name is refused by the registry: unavailable.
    auto read = channel_membership::page_channel_summaries(handles_.channels->registry, after, request.limit);
    if (!read) return std::unexpected(PageError::Unavailable);
    const auto names = level_names();
    const std::uint64_t limit = payload_limit();
    ManagementPage<ChannelRow> page;
    page.total_count = read->channel_count;
    page.context = std::to_string(read->revision);
    page.next_position = std::move(read->next_cursor);
    for (auto& channel : read->summaries) {
      ChannelRow row;
      row.capacity = channel.member_limit;
      row.required_level_name = names[std::min<std::size_t>(channel.min_level, names.size() - 1)];
      row.required_level = static_cast<std::uint8_t>(std::min<std::uint64_t>(channel.min_level, 5));
      row.is_private = channel.is_private;
      row.member_count = channel.member_count;
      row.state = ChannelStateFlags{
          .registered = (channel.mode & channel_membership::kModeRegistered) != 0,
          .moderated = (channel.mode & channel_membership::kModeModerated) != 0,
          .is_private = (channel.mode & channel_membership::kModePrivate) != 0,
          .topic_changeable = (channel.mode & channel_membership::kModeTopic) != 0,
          .anonymous = channel.anonymous,
      };
      row.motd_editable = channel.locally_registered;
      row.motd_payload_size = motd_payload_size(channel.name, channel.motd);
      row.topic_payload_size = wire_payload_size(channel.name, channel.topic);
      row.payload_limit = limit;
      row.name = std::move(channel.name);
      row.topic = std::move(channel.topic);
      row.motd = std::move(channel.motd);
      row.bans = std::move(channel.bans);
      row.operators = std::move(channel.operators);
      row.voices = std::move(channel.voices);
      page.rows.push_back(std::move(row));
    }
    return stale_unless(request, std::move(page));
  }

  std::expected<ManagementPage<BanRow>, PageError> bans_page(const ListRequest& request) const override {
    if (!handles_.database) return std::unexpected(PageError::Unavailable);
    bans::BanPageRequest ask;
    ask.limit = request.limit;
    if (request.cursor_context) {
      ask.cursor = bans::BanPageCursor{*request.cursor_context, request.cursor_position.value_or(std::string())};
    }
    auto read = bans::read_ban_page(*handles_.database, ask);
    if (read.kind == bans::BanPageOutcomeKind::Stale) return std::unexpected(PageError::Stale);
    if (read.kind != bans::BanPageOutcomeKind::Page) return std::unexpected(PageError::Unavailable);
    ManagementPage<BanRow> page;
    page.total_count = static_cast<std::uint64_t>(std::max<std::int64_t>(read.page.total, 0));
    page.context = std::move(read.page.tag);
    page.next_position = std::move(read.page.next_cursor);
    for (auto& ban : read.page.items) {
      page.rows.push_back(BanRow{uuid_text(ban.id), std::move(ban.username), std::move(ban.ip_address),
                                 std::move(ban.banned_at_utc), std::move(ban.expires_at_utc), std::move(ban.reason)});
    }
    return page;
  }

  std::expected<std::string, ChannelChangeError> set_channel_motd(std::string_view name, std::string motd) override {
    if (!handles_.channels) return std::unexpected(ChannelChangeError::ChannelUnavailable);
    auto set = channel_list::set_registered_channel_motd(*handles_.channels, name, std::move(motd));
    if (set) return std::move(*set);
    if (set.error() == channel_membership::ChannelMembershipError::InvalidChannel) {
      return std::unexpected(ChannelChangeError::ChannelNotFound);
    }
    return std::unexpected(ChannelChangeError::ChannelUnavailable);
  }

  std::uint64_t payload_limit() const override { return handles_.channels ? handles_.channels->payload_limit : 0; }

  std::expected<std::string, ChannelChangeError> channel_change(const ChannelChange& change) override {
    if (!handles_.channels) return std::unexpected(ChannelChangeError::ChannelUnavailable);
    channel_list::AdminChannelSettings form{change.name,       change.topic,        change.is_private,
                                            change.min_level,  change.member_limit, change.anonymous};
    // A new channel is named as a user's join or registration would name it: with "#" in front
    // while channel names get one, so that clients which join "#lobby" find it.
    if (change.create && !form.name.starts_with('#') && handles_.database) {
      auto loaded = open_nap_settings::load_open_nap_settings(*handles_.database);
      if (!loaded) return std::unexpected(ChannelChangeError::ChannelUnavailable);
      if (loaded->settings.prepend_channel_hash) form.name.insert(form.name.begin(), '#');
    }
    auto saved = channel_list::save_registered_channel(*handles_.channels, form, change.create);
    if (!saved) return std::unexpected(change_error(saved.error()));
    return std::move(*saved);
  }

  std::expected<std::string, ChannelChangeError> channel_removal(std::string_view name) override {
    if (!handles_.channels) return std::unexpected(ChannelChangeError::ChannelUnavailable);
    auto removed = channel_list::delete_registered_channel(*handles_.channels, name);
    if (!removed) return std::unexpected(change_error(removed.error()));
    return std::move(*removed);
  }

  std::expected<std::optional<std::vector<std::string>>, PageError> force_enter_channels() const override {
    if (!handles_.database) return std::optional<std::vector<std::string>>();
    auto loaded = open_nap_settings::load_open_nap_settings(*handles_.database);
    if (!loaded) return std::unexpected(PageError::Unavailable);
    std::vector<std::string> names;
    for (const auto& rule : loaded->settings.force_enter.rules) names.push_back(rule.channel_name);
    return std::optional(std::move(names));
  }

 private:
  std::string server_name() const { return handles_.server_name ? handles_.server_name() : std::string(); }

  open_nap_settings::RoleDisplayNames level_names() const {
    if (!handles_.level_names) return open_nap_settings::kBuiltInLevelNames;
    return live_settings::read_level_names(*handles_.level_names);
  }

  // The account totals last counted, by filter: a page at the same users revision takes its
  // total from here instead of counting a million accounts again.
  using UsersTotals = std::map<std::optional<std::string>, registered_users::KnownUsersTotal>;
  static constexpr std::size_t kRememberedTotals = 64;

  std::optional<registered_users::KnownUsersTotal> known_users_total(const std::optional<std::string>& filter) const {
    auto found = users_totals_.with([&](UsersTotals& totals) -> std::optional<registered_users::KnownUsersTotal> {
      const auto at = totals.find(filter);
      if (at == totals.end()) return std::nullopt;
      return at->second;
    });
    return found ? *found : std::nullopt;
  }

  void remember_users_total(const std::optional<std::string>& filter, registered_users::KnownUsersTotal total) const {
    (void)users_totals_.with([&](UsersTotals& totals) {
      if (totals.size() >= kRememberedTotals && !totals.contains(filter)) totals.clear();
      totals.insert_or_assign(filter, std::move(total));
    });
  }

  ServerReadModelHandles handles_;
  mutable rt::Mutex<UsersTotals> users_totals_;
};

}  // namespace

std::shared_ptr<ManagementReadModel> make_server_read_model(ServerReadModelHandles handles) {
  return std::make_shared<ServerReadModel>(std::move(handles));
}

}  // namespace korvane::admin_management
