#include "links/sync/store_link_sync_source.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <span>

#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/link_sync/account_change_order_rows.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "name_key.hpp"

namespace korvane::server_link {
namespace {

using db::Connection;
using db::Row;
using db::SqliteError;

constexpr std::string_view kUsersRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = 'users'";
constexpr std::string_view kBansRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = 'bans'";
constexpr std::string_view kPointBalance =
    "SELECT balance, updated_at FROM point_accounts WHERE user_id = ?1";
constexpr std::string_view kGuildPresentationsDegraded =
    "KORVANE_GUILD_DEGRADED error_id=link-presentations\n";

constexpr std::uint64_t kCapacityClamp = 65535;
constexpr std::uint64_t kRowLimitCapacityCap = 15360;
constexpr std::uint64_t kIdleRowLimit = 4100;
constexpr std::uint64_t kRowLimitBase = 4096;
constexpr std::uint64_t kRowsPerCapacity = 4;
constexpr std::size_t kMinSealedBytes = 12;

constexpr LinkSyncErrorId kUserOwnershipLock = "user-ownership-lock";
constexpr LinkSyncErrorId kDatabaseRevision = "database-revision";
constexpr LinkSyncErrorId kSessionRevision = "session-revision";
constexpr LinkSyncErrorId kChannelRevision = "channel-revision";
constexpr LinkSyncErrorId kShareEpoch = "share-epoch";
constexpr LinkSyncErrorId kShareMutationInProgress = kSyncShareMutationInProgress;
constexpr LinkSyncErrorId kSessionRegistry = "session-registry";
constexpr LinkSyncErrorId kRegisteredSnapshot = "registered-snapshot";
constexpr LinkSyncErrorId kRegisteredCredentialCipher = "registered-credential-cipher";
constexpr LinkSyncErrorId kBanSnapshot = "ban-snapshot";
constexpr LinkSyncErrorId kOnlineSnapshot = "online-snapshot";
constexpr LinkSyncErrorId kRemoteOnlineSnapshot = "remote-online-snapshot";
constexpr LinkSyncErrorId kOnlineAccountUnsynchronizable = "online-account-unsynchronizable";
constexpr LinkSyncErrorId kShareRuntime = "share-runtime";
constexpr LinkSyncErrorId kShareTotals = "share-totals";
constexpr LinkSyncErrorId kChannelSnapshot = "channel-snapshot";
constexpr LinkSyncErrorId kRemoteRevision = "remote-revision";
constexpr LinkSyncErrorId kRemoteStatistics = "remote-statistics";
constexpr LinkSyncErrorId kRevisionChanged = kSyncRevisionChanged;
constexpr LinkSyncErrorId kFilenameBlocks = "filename-blocks";
constexpr LinkSyncErrorId kOnlineUserRead = "online-user-read";
constexpr LinkSyncErrorId kOnlineUserAccount = "online-user-account";
constexpr LinkSyncErrorId kOnlineUserPoints = "online-user-points";
constexpr LinkSyncErrorId kRegisteredBalanceAccount = "registered-balance-account";
constexpr LinkSyncErrorId kRegisteredBalance = "registered-balance";
constexpr LinkSyncErrorId kPointBalances = "point-balances";
constexpr LinkSyncErrorId kRegisteredNotice = "registered-notice";
constexpr LinkSyncErrorId kRegisteredNoticePassword = "registered-notice-password";
constexpr LinkSyncErrorId kOrderedAccounts = "ordered-accounts";
constexpr LinkSyncErrorId kOnlineIpv6 = "online-ipv6";
constexpr LinkSyncErrorId kOnlineNames = "online-names";

std::int64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds < 0 ? 0 : seconds;
}

struct DatabaseRevisions {
  std::int64_t accounts = 0;
  std::int64_t bans = 0;
};

[[nodiscard]] std::expected<DatabaseRevisions, LinkSyncErrorId> read_database_revisions(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(kDatabaseRevision);
  auto accounts = db::query_single_row(*connection, kUsersRevision, {}, db::read_integer_column);
  auto bans = db::query_single_row(*connection, kBansRevision, {}, db::read_integer_column);
  if (!accounts || !bans) return std::unexpected(kDatabaseRevision);
  return DatabaseRevisions{*accounts, *bans};
}

[[nodiscard]] std::expected<std::optional<PointBalance>, db::StoreError> read_point_balance(
    const db::MainDatabase& database, const AccountId& id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::absent_when_no_row(
      db::query_single_row(*connection, kPointBalance, {accounts::account_id_blob(id)},
                           [](const Row& row) -> std::expected<PointBalance, SqliteError> {
                             auto balance = row.integer(0);
                             if (!balance) return std::unexpected(std::move(balance.error()));
                             auto updated_at = row.text(1);
                             if (!updated_at) return std::unexpected(std::move(updated_at.error()));
                             return PointBalance{*balance, std::move(*updated_at)};
                           }));
}

[[nodiscard]] std::expected<std::shared_ptr<const security::ApplicationKey>, LinkSyncErrorId>
load_key(const db::MainDatabase& database) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(kRegisteredCredentialCipher);
  return std::make_shared<const security::ApplicationKey>(std::move(*key));
}

std::uint64_t read_capacity(const std::function<std::uint64_t()>& capacity) { return capacity ? capacity() : 0; }

}  // namespace

std::uint16_t snapshot_row_limit(std::uint64_t capacity) {
  const std::uint64_t c = std::min(capacity, kCapacityClamp);
  if (c == 0) return static_cast<std::uint16_t>(kIdleRowLimit);
  if (c < kRowLimitCapacityCap) return static_cast<std::uint16_t>(kRowsPerCapacity * c + kRowLimitBase);
  return static_cast<std::uint16_t>(kCapacityClamp);
}

std::size_t online_snapshot_limit(std::uint64_t capacity) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(capacity, kCapacityClamp)));
}

ShareRuntimeLimits share_runtime_limits(std::uint64_t capacity, std::uint64_t second_value,
                                        std::uint16_t setting16, std::uint8_t setting8) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t budget =
      capacity == 0 ? kIdleRowLimit : std::min(capacity, kCapacityClamp) * kRowsPerCapacity + kRowLimitBase;
  const std::uint64_t per_item = second_value > kMax - 4 ? kMax : second_value + 4;
  const std::uint64_t product = per_item != 0 && budget > kMax / per_item ? kMax : budget * per_item;
  return ShareRuntimeLimits{budget, per_item, product, setting16, setting8};
}

StoreLinkSyncSource::StoreLinkSyncSource(LinkSyncSourceHandles handles)
    : handles_(std::move(handles)) {}

std::expected<InitialSyncSnapshot, LinkSyncErrorId>
StoreLinkSyncSource::build_initial_sync_snapshot() {
  // Held for the whole build: user ownership cannot move between servers meanwhile.
  if (!handles_.user_ownership) return std::unexpected(kUserOwnershipLock);
  lock_rank::RankedLock ownership{*handles_.user_ownership, lock_rank::LockRank::UserOwnership};
  return build_snapshot_locked();
}

std::expected<InitialSyncSnapshot, LinkSyncErrorId> StoreLinkSyncSource::build_snapshot_locked() {
  InitialSyncSnapshot snapshot;
  SnapshotRevisions& first = snapshot.revisions;
  auto database = read_database_revisions(handles_.database);
  if (!database) return std::unexpected(database.error());
  first.accounts = database->accounts;
  first.bans = database->bans;
  auto sessions = handles_.sessions->session_revision();
  if (!sessions) return std::unexpected(kSessionRevision);
  first.sessions = *sessions;
  auto channels = handles_.channels->revision();
  if (!channels) return std::unexpected(kChannelRevision);
  first.channels = *channels;
  if (!handles_.share_epoch) return std::unexpected(kShareEpoch);
  first.share_epoch = handles_.share_epoch->load();
  if (first.share_epoch % 2 != 0) return std::unexpected(kShareMutationInProgress);

  auto online_count = handles_.sessions->count_distinct_online_users();
  if (!online_count) return std::unexpected(kSessionRegistry);
  snapshot.online_user_count = *online_count;

  const std::size_t online_limit = online_snapshot_limit(read_capacity(handles_.capacity));
  const std::uint64_t capacity = read_capacity(handles_.capacity);
  // The account and ban listings are bounded as a peer's intake bounds them (at least 65,536
  // records' worth), never by the room of the online-user table: a server with few users online
  // and more accounts than four times that room plus 4,096 could otherwise never link.
  const std::uint16_t row_limit = snapshot_row_limit(std::max(capacity, kRowLimitCapacityCap));

  auto accounts = accounts::list_link_sync_accounts(handles_.database, row_limit);
  if (!accounts) return std::unexpected(kRegisteredSnapshot);
  snapshot.accounts = std::move(*accounts);
  auto key = load_key(handles_.database);
  if (!key) return std::unexpected(key.error());
  snapshot.application_key = std::move(*key);
  auto bans = bans::list_active_bans_limited(handles_.database, row_limit, unix_now());
  if (!bans) return std::unexpected(kBanSnapshot);
  snapshot.bans = std::move(*bans);
  auto online = handles_.sessions->snapshot_online_sessions(online_limit + 1);
  if (!online || online->size() > online_limit) return std::unexpected(kOnlineSnapshot);
  snapshot.online = std::move(*online);
  auto remote = handles_.remote->snapshot_remote_users();
  if (!remote) return std::unexpected(kRemoteOnlineSnapshot);
  snapshot.remote = std::move(remote->first);
  first.remote = remote->second;
  auto statistics = handles_.remote->snapshot_server_statistics();
  if (!statistics) return std::unexpected(kRemoteStatistics);
  snapshot.server_statistics = std::move(*statistics);

  if (handles_.guild.state && handles_.guild.state->load() == 0) {
    if (auto guild = handles_.guild.service.lock()) {
      auto presentations = guild->link_presentations();
      if (presentations) {
        snapshot.guild_presentations = std::move(*presentations);
      } else {
        std::fwrite(kGuildPresentationsDegraded.data(), 1, kGuildPresentationsDegraded.size(), stderr);
      }
    }
  }

  for (const OnlineSessionView& session : snapshot.online) {
    if (!session.registered) continue;
    const bool known = std::ranges::any_of(snapshot.accounts, [&](const auto& account) {
      return account.id == session.account_id;
    });
    if (!known) return std::unexpected(kOnlineAccountUnsynchronizable);
  }

  if (!handles_.shares) return std::unexpected(kShareRuntime);
  auto totals = handles_.shares->read_share_totals();
  if (!totals) return std::unexpected(kShareTotals);
  snapshot.share_totals = *totals;
  auto channel_snapshot = handles_.channels->snapshot_channels_for_link();
  if (!channel_snapshot) return std::unexpected(kChannelSnapshot);
  snapshot.channels = std::move(*channel_snapshot);

  // Consistency is checked, not locked: any change since the first readings discards the
  // snapshot, and the caller may try again.
  auto database_again = read_database_revisions(handles_.database);
  if (!database_again) return std::unexpected(database_again.error());
  if (database_again->accounts != first.accounts || database_again->bans != first.bans) {
    return std::unexpected(kRevisionChanged);
  }
  auto sessions_again = handles_.sessions->session_revision();
  if (!sessions_again) return std::unexpected(kSessionRevision);
  if (*sessions_again != first.sessions) return std::unexpected(kRevisionChanged);
  auto channels_again = handles_.channels->revision();
  if (!channels_again) return std::unexpected(kChannelRevision);
  if (*channels_again != first.channels) return std::unexpected(kRevisionChanged);
  auto remote_again = handles_.remote->revision();
  if (!remote_again) return std::unexpected(kRemoteRevision);
  if (*remote_again != first.remote) return std::unexpected(kRevisionChanged);
  if (handles_.share_epoch->load() != first.share_epoch) return std::unexpected(kRevisionChanged);

  RuntimeSettingsCopy runtime;
  if (handles_.runtime_settings) {
    runtime = handles_.runtime_settings->with([](RuntimeSettingsCopy& copy) { return copy; })
                  .value_or(RuntimeSettingsCopy{});
  }
  snapshot.share_limits =
      share_runtime_limits(capacity, handles_.capacity_second_value, runtime.setting16, runtime.setting8);
  if (handles_.filename_blocks) {
    auto reading = handles_.filename_blocks();
    if (!reading) return std::unexpected(kFilenameBlocks);
    if (reading->switched_on && !reading->rules.empty()) snapshot.filename_blocks = std::move(reading->rules);
  }
  snapshot.settings = handles_.settings;
  if (handles_.current_names) {
    if (auto names = handles_.current_names()) {
      snapshot.settings.first_text = std::move(names->first);
      snapshot.settings.second_text = std::move(names->second);
    }
  }
  snapshot.capacity = static_cast<std::int32_t>(
      std::min<std::uint64_t>(capacity, std::numeric_limits<std::int32_t>::max()));
  return snapshot;
}

std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId>
StoreLinkSyncSource::read_online_user(std::string_view name) {
  auto session = handles_.sessions->lookup_online_user(name);
  if (!session) return std::unexpected(kOnlineUserRead);
  if (!*session) return std::nullopt;
  OnlineUserRecord record;
  record.session = std::move(**session);
  if (record.session.registered) {
    auto account = accounts::read_link_sync_account(handles_.database, record.session.account_id);
    if (!account) return std::unexpected(kOnlineUserAccount);
    record.account = std::move(*account);
    auto key = load_key(handles_.database);
    if (!key) return std::unexpected(key.error());
    record.application_key = std::move(*key);
    auto balance = read_point_balance(handles_.database, record.session.account_id);
    if (!balance) return std::unexpected(kOnlineUserPoints);
    record.balance = std::move(*balance);
  }
  record.consent_state = handles_.consent ? handles_.consent->read_login_consent_state(name) : 255;
  auto link_state = handles_.sessions->read_link_state_record(name);
  if (link_state) record.link_state = *link_state;
  record.value32 = handles_.settings.value32;
  return record;
}

std::expected<std::optional<PointBalance>, LinkSyncErrorId>
StoreLinkSyncSource::read_registered_balance(std::string_view name,
                                             std::string_view presented_credential) {
  auto id = accounts::match_link_credential(handles_.database, name, presented_credential);
  if (!id) return std::unexpected(kRegisteredBalanceAccount);
  if (!*id) return std::nullopt;
  auto balance = read_point_balance(handles_.database, **id);
  if (!balance) return std::unexpected(kRegisteredBalance);
  return std::move(*balance);
}

std::expected<PointBalances, LinkSyncErrorId> StoreLinkSyncSource::read_point_balances() {
  auto balances = accounts::list_point_balances(handles_.database);
  if (!balances) return std::unexpected(kPointBalances);
  return std::move(*balances);
}

std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId>
StoreLinkSyncSource::read_registered_notice(std::string_view name) {
  auto touched =
      accounts::touch_link_sync_account(handles_.database, accounts::LinkSyncAccountRef(name));
  if (!touched) return std::unexpected(kRegisteredNotice);
  if (!*touched) return std::nullopt;
  auto key = load_key(handles_.database);
  if (!key) return std::unexpected(key.error());
  auto& [account, recovery] = **touched;
  if (!account.password_ciphertext || account.password_ciphertext->size() < kMinSealedBytes) {
    return std::unexpected(kRegisteredNoticePassword);
  }
  auto opened = security::open_with_application_key(
      **key, std::span<const std::uint8_t>(*account.password_ciphertext));
  if (!opened) return std::unexpected(kRegisteredNoticePassword);
  // The opened buffer is a SecretBytes, zeroed when its last copy drops.
  protocol::SecretBytes credential =
      account.slavanap_encoded ? std::move(*opened) : security::slavanap_encode_password(*opened);
  return RegisteredNotice{std::move(account), std::move(recovery), std::move(credential)};
}

std::expected<std::vector<OrderedAccountNotice>, LinkSyncErrorId> StoreLinkSyncSource::read_ordered_accounts() {
  std::map<std::string, OrderedAccountNotice> by_key;
  for (const auto part : {accounts::AccountOrderPart::Level, accounts::AccountOrderPart::Password}) {
    auto orders = accounts::read_account_orders(handles_.database, part);
    if (!orders) return std::unexpected(kOrderedAccounts);
    for (auto& order : *orders) {
      OrderedAccountNotice& notice = by_key[std::move(order.name_key)];
      (part == accounts::AccountOrderPart::Level ? notice.level : notice.password) =
          StoredPartOrder{order.millis, std::move(order.server)};
    }
  }
  std::vector<OrderedAccountNotice> notices;
  if (by_key.empty()) return notices;
  // Bounded as the initial exchange's account list is.
  auto listed = accounts::list_link_sync_accounts(handles_.database, snapshot_row_limit(kRowLimitCapacityCap));
  if (!listed) return std::unexpected(kOrderedAccounts);
  auto key = load_key(handles_.database);
  if (!key) return std::unexpected(key.error());
  for (accounts::LinkSyncAccount& account : *listed) {
    const auto found = by_key.find(encoding::lowercase_chars(account.username));
    if (found == by_key.end()) continue;
    if (!account.password_ciphertext || account.password_ciphertext->size() < kMinSealedBytes) continue;
    auto opened = security::open_with_application_key(**key, std::span<const std::uint8_t>(*account.password_ciphertext));
    if (!opened) continue;
    protocol::SecretBytes credential =
        account.slavanap_encoded ? std::move(*opened) : security::slavanap_encode_password(*opened);
    OrderedAccountNotice& notice = found->second;
    notice.notice = RegisteredNotice{std::move(account), std::nullopt, std::move(credential)};
    notices.push_back(std::move(notice));
  }
  return notices;
}

std::expected<OnlineNameListing, LinkSyncErrorId> StoreLinkSyncSource::list_online_names() {
  auto addresses = handles_.sessions->online_ipv6_by_name();
  if (!addresses) return std::unexpected(kOnlineIpv6);
  auto names = handles_.sessions->snapshot_online_user_names();
  if (!names) return std::unexpected(kOnlineNames);
  OnlineNameListing listing;
  listing.reserve(names->size());
  for (std::string& name : *names) {
    std::optional<std::string> ipv6;
    if (auto found = addresses->find(name); found != addresses->end()) ipv6 = found->second;
    listing.push_back(OnlineNameEntry{std::move(name), std::move(ipv6)});
  }
  return listing;
}

}  // namespace korvane::server_link
