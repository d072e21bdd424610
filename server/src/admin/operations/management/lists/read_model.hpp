#pragma once
// The management read model: the one object behind every management list and channel change.
// The routes never reach the registries and stores themselves; they call these operations,
// each on the blocking pool (every operation here blocks). One implementation runs over the
// server's handles (management_read_model_impl.hpp); tests give their own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/management/lists/list_query.hpp"
#include "admin/operations/management/lists/management_rows.hpp"

namespace korvane::admin_management {

// Stale: the cursor's context is not the data's any more (or its position cannot be read).
// Unavailable: a registry or store could not be read.
enum class PageError : std::uint8_t { Stale, Unavailable };

template <class Row>
struct ManagementPage {
  std::vector<Row> rows;
  std::uint64_t total_count = 0;
  std::string context;                   // names the state of the data the page was read from
  std::optional<std::string> next_position;  // only when more rows follow
};

// The refusals of the channel changes, each with its status and error id (channel_routes.hpp).
enum class ChannelChangeError : std::uint8_t {
  InvalidChannel,
  ChannelExists,
  ChannelNotFound,
  TooManyChannels,
  ChannelConflict,
  ChannelUnavailable,
};

// A registered channel as the console's form gives it.
struct ChannelChange {
  std::string name;
  std::string topic;
  bool is_private = false;
  std::uint8_t min_level = 0;
  bool anonymous = false;
  std::uint16_t member_limit = 100;
  bool create = false;
};

class ManagementReadModel {
 public:
  virtual ~ManagementReadModel() = default;

  [[nodiscard]] virtual std::expected<ManagementPage<OnlineUserRow>, PageError> online_users_page(
      const ListRequest& request) const = 0;
  [[nodiscard]] virtual std::expected<ManagementPage<RegisteredUserRow>, PageError> registered_users_page(
      const ListRequest& request) const = 0;
  [[nodiscard]] virtual std::expected<ManagementPage<LinkedServerRow>, PageError> linked_servers_page(
      const ListRequest& request) const = 0;
  [[nodiscard]] virtual std::expected<ManagementPage<ChannelRow>, PageError> channels_page(
      const ListRequest& request) const = 0;
  [[nodiscard]] virtual std::expected<ManagementPage<BanRow>, PageError> bans_page(
      const ListRequest& request) const = 0;

  // The stored name of the registered channel whose MOTD was set; ChannelNotFound when no
  // registered channel has the name (or the name breaks the channel name rule).
  [[nodiscard]] virtual std::expected<std::string, ChannelChangeError> set_channel_motd(std::string_view name,
                                                                                      std::string motd) = 0;
  // The largest size in bytes of a channel's public message (its name with its topic or MOTD).
  virtual std::uint64_t payload_limit() const = 0;
  // The stored name of the created or changed channel.
  [[nodiscard]] virtual std::expected<std::string, ChannelChangeError> channel_change(const ChannelChange& change) = 0;
  // The stored name of the removed channel.
  [[nodiscard]] virtual std::expected<std::string, ChannelChangeError> channel_removal(std::string_view name) = 0;
  // The channel names the settings force users into (as written there); none when the server
  // keeps no settings here (then nothing is checked); an error when they cannot be read.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<std::string>>, PageError> force_enter_channels()
      const = 0;
};

}  // namespace korvane::admin_management
