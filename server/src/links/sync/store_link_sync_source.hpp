#pragma once
// The link synchronisation source that reads main.sqlite and the running registries. Built once
// by the service start-up from shared handles; its operations block and run on the blocking pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/db/main_database.hpp"
#include "rt/sync/sync.hpp"
#include "links/sync/link_sync_source.hpp"
#include "links/sync/link_sync_views.hpp"

namespace korvane::server_link {

// The row limit of the account and ban snapshots for a capacity count: 4100 for 0, 4c + 4096
// below 15360, 65535 from there (the count clamped to 65535 first).
std::uint16_t snapshot_row_limit(std::uint64_t capacity);
// The most sessions an online snapshot may take: max(1, c).
std::size_t online_snapshot_limit(std::uint64_t capacity);
// The share runtime limits from the count, the second value and the two runtime settings.
ShareRuntimeLimits share_runtime_limits(std::uint64_t capacity, std::uint64_t second_value,
                                        std::uint16_t setting16, std::uint8_t setting8);

struct RuntimeSettingsCopy {
  std::uint16_t setting16 = 0;
  std::uint8_t setting8 = 0;
};

// The filename block list as it is when a snapshot is built: whether it is switched on, and its
// rule texts in list order.
struct FilenameBlocksReading {
  bool switched_on = false;
  std::vector<std::string> rules;
};
// None when the rules cannot be read.
using FilenameBlocksReader = std::function<std::optional<FilenameBlocksReading>()>;

struct GuildHandle {
  std::shared_ptr<std::atomic<std::uint32_t>> state;  // 0 while the guild is active
  std::weak_ptr<GuildPresentationsView> service;
};

struct LinkSyncSourceHandles {
  db::MainDatabase database;
  std::shared_ptr<SessionRegistryView> sessions;
  std::shared_ptr<RemoteDirectoryView> remote;
  std::shared_ptr<ChannelRegistryView> channels;
  std::shared_ptr<ShareRuntimeView> shares;                      // optional
  // The share writer's publication word: odd while a batch is under way. Optional.
  std::shared_ptr<const std::atomic<std::uint64_t>> share_epoch;
  // Optional; a snapshot carries the rules only while the list is switched on.
  FilenameBlocksReader filename_blocks;
  std::shared_ptr<LoginConsentView> consent;
  GuildHandle guild;
  // The user-ownership lock the session registry shares with the remote-user directory.
  std::shared_ptr<std::mutex> user_ownership;
  // The session capacity as it is now (it is read under its own lock).
  std::function<std::uint64_t()> capacity;
  std::uint64_t capacity_second_value = 0;
  std::shared_ptr<rt::Mutex<RuntimeSettingsCopy>> runtime_settings;
  SnapshotSettingsCopy settings;
  // The server name and the shown name (the server name when none is set) as they are saved
  // now, taken into each snapshot in place of the two texts above; empty: the texts above.
  std::function<std::optional<std::pair<std::string, std::string>>()> current_names;
};

class StoreLinkSyncSource final : public LinkSyncSource {
 public:
  explicit StoreLinkSyncSource(LinkSyncSourceHandles handles);

  [[nodiscard]] std::expected<InitialSyncSnapshot, LinkSyncErrorId> build_initial_sync_snapshot()
      override;
  [[nodiscard]] std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> read_online_user(
      std::string_view name) override;
  [[nodiscard]] std::expected<std::optional<PointBalance>, LinkSyncErrorId> read_registered_balance(
      std::string_view name, std::string_view presented_credential) override;
  [[nodiscard]] std::expected<PointBalances, LinkSyncErrorId> read_point_balances() override;
  [[nodiscard]] std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId>
  read_registered_notice(std::string_view name) override;
  [[nodiscard]] std::expected<OnlineNameListing, LinkSyncErrorId> list_online_names() override;
  [[nodiscard]] std::expected<std::vector<OrderedAccountNotice>, LinkSyncErrorId> read_ordered_accounts() override;

 private:
  [[nodiscard]] std::expected<InitialSyncSnapshot, LinkSyncErrorId> build_snapshot_locked();
  LinkSyncSourceHandles handles_;
};

}  // namespace korvane::server_link
