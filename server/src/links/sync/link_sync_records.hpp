#pragma once
// The records that the link synchronisation source hands the link layer: the initial-sync
// snapshot, an online user, a registered notice and the online-name listing, with the views of
// the registries they are copied from. Plain data; the link layer owns them once returned.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/accounts/account_records.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "secret.hpp"
#include "base/security/application_secret.hpp"

namespace korvane::server_link {

using accounts::AccountId;

// One online user as the session registry snapshots it for a link: its primary session, with
// what the user record (8012/8013) announces of it.
struct OnlineSessionView {
  std::string name;
  AccountId account_id{};
  bool registered = false;
  std::uint8_t level = 1;
  std::string secondary_text;  // the client text
  // The presence byte (1 when the session has an IPv4 address), then its four bytes.
  std::array<std::uint8_t, 5> ipv4_field{};
  // The credential ready for the record: "console_user" for the Console, empty for a registered
  // account (its credential comes from the account) or without a password, else the session
  // password in its encoded link form.
  protocol::SecretBytes link_credential;
  std::uint64_t uploads_in_progress = 0;
  std::uint64_t downloads_in_progress = 0;
  std::uint64_t uploads_total = 0;
  std::uint64_t downloads_total = 0;
  std::int64_t reported_limit_a = -1;  // -1 when the client reported none
  std::int64_t reported_limit_b = -1;
  std::uint64_t share_count = 0;
  std::uint64_t login_time = 0;  // Unix seconds
  std::uint16_t data_port = 0;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
};

// One user known through a server link, as the remote-user directory snapshots it: the link
// session that reported it and the server it is on (the origin), the credential and record
// values it arrived with, and the channels it is in. A new link is told about it unchanged.
struct RemoteUserView {
  std::string name;
  std::string server;
  std::uint64_t origin_generation = 0;  // the reporting link session
  std::int32_t origin_link_id = 0;      // the user's home server
  protocol::SecretBytes credential;
  std::string third_text;
  std::int64_t level = 1;
  std::uint32_t ipv4 = 0;  // 0 when the link reported none
  std::uint16_t data_port = 0;
  // The record values 6 to 11 and 13, as the linked-user updates left them.
  std::array<std::int64_t, 7> update_values{};
  std::uint8_t link_speed = 0;
  std::uint64_t flag_bits = 0;
  std::uint64_t state_word = 0;
  std::optional<std::array<std::uint8_t, 16>> ipv6;
  std::optional<std::int64_t> balance;
  std::vector<std::string> channels;
};

// The figures a linked server last reported (its statistics entry), which a new link is told
// in that server's name so that it counts the server at once rather than at its next report.
struct LinkedServerStatsView {
  std::int32_t server_id = 0;
  std::int32_t users = 0;
  std::int32_t files = 0;
  std::uint64_t size = 0;
  std::int32_t user_limit = 0;
  std::optional<bool> hub;  // none while the server has not said
  friend bool operator==(const LinkedServerStatsView&, const LinkedServerStatsView&) = default;
};

// One channel as the channel registry sends it in an initial synchronisation: its members in
// join order, its operator and voice lists, its limit, level and mode bits.
struct ChannelLinkView {
  std::string name;
  std::string topic;
  std::vector<std::string> members;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::uint16_t member_limit = 0;
  std::int64_t level = 0;
  std::uint64_t modes = 0;
};

// One user that the guild presents to a link, with the keys (ASCII-folded names) of the shared
// channels the links were told it joined.
struct GuildPresentationView {
  std::string name;
  std::string server;
  std::vector<std::string> channels;
};

// A session's 16-byte link-state record.
using LinkStateRecord = std::array<std::uint8_t, 16>;

struct ShareTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The share runtime limits of a snapshot.
struct ShareRuntimeLimits {
  std::uint64_t budget = 0;
  std::uint64_t per_item = 0;
  std::uint64_t product = 0;
  std::uint16_t setting16 = 0;
  std::uint8_t setting8 = 0;
};

struct SnapshotRevisions {
  std::int64_t accounts = 0;
  std::int64_t bans = 0;
  std::uint64_t sessions = 0;
  std::uint64_t channels = 0;
  std::uint64_t remote = 0;
  std::uint64_t share_epoch = 0;
  friend bool operator==(const SnapshotRevisions&, const SnapshotRevisions&) = default;
};

// The server-settings values a source copies into every snapshot.
struct SnapshotSettingsCopy {
  std::string first_text;
  std::string second_text;  // the first when configured empty
  std::uint32_t value32 = 0;
  std::uint8_t flags = 0;
};

struct InitialSyncSnapshot {
  std::vector<accounts::LinkSyncAccount> accounts;
  std::shared_ptr<const security::ApplicationKey> application_key;
  std::vector<bans::BanSyncRow> bans;
  std::vector<OnlineSessionView> online;
  std::vector<RemoteUserView> remote;
  std::vector<LinkedServerStatsView> server_statistics;  // in ascending server id
  std::vector<GuildPresentationView> guild_presentations;
  ShareTotals share_totals;
  std::vector<ChannelLinkView> channels;
  SnapshotRevisions revisions;
  ShareRuntimeLimits share_limits;
  std::optional<std::vector<std::string>> filename_blocks;
  SnapshotSettingsCopy settings;
  std::uint64_t online_user_count = 0;
  std::int32_t capacity = 0;
};

struct PointBalance {
  std::int64_t balance = 0;
  std::string updated_at;
};

struct OnlineUserRecord {
  OnlineSessionView session;
  std::optional<accounts::LinkSyncAccount> account;
  std::optional<PointBalance> balance;
  std::shared_ptr<const security::ApplicationKey> application_key;
  std::uint8_t consent_state = 255;
  std::optional<LinkStateRecord> link_state;
  std::uint32_t value32 = 0;
};

struct RegisteredNotice {
  accounts::LinkSyncAccount account;
  std::optional<std::string> recovery_address;
  protocol::SecretBytes credential;  // SlavaNap link form
};

// The order of an account's part as the store kept it: the change's time, then its server name.
struct StoredPartOrder {
  std::int64_t millis = 0;
  std::string server;
};

// A registered account whose level or password an ordered change set, with those changes' orders
// (at least one of the two).
struct OrderedAccountNotice {
  RegisteredNotice notice;
  std::optional<StoredPartOrder> level;
  std::optional<StoredPartOrder> password;
};

struct OnlineNameEntry {
  std::string name;
  std::optional<std::string> ipv6;
  friend bool operator==(const OnlineNameEntry&, const OnlineNameEntry&) = default;
};
using OnlineNameListing = std::vector<OnlineNameEntry>;

using PointBalances = std::map<AccountId, std::int64_t>;

}  // namespace korvane::server_link
