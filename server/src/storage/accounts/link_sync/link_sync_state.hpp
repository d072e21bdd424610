#pragma once
// The user_link_sync row of each registered account: moderation flags and user-mode bits in
// state_bits, the last login address and time, transfer totals, the "touch" that versions the
// row for link synchronisation, whole-row reads, and the match of a credential presented by a
// linked server. Blocking; the session layer, login, commands and the link-sync handlers call
// it on the blocking pool. An account that is not registered is invisible here.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/accounts/login_address.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// state_bits: bit 0 muzzled, bit 3 cloaked, the user-mode subscriptions in kUserModeBits;
// bit 19 and bits 30 to 62 are carried unchanged.
inline constexpr std::uint64_t kMuzzleBit = 0x1;
inline constexpr std::uint64_t kCloakBit = 0x8;
inline constexpr std::uint64_t kUserModeBits = 0x3ff7fff6;
inline constexpr std::uint64_t kKeptStateBits = 0x7fffffffc0080009;

struct LinkSyncAccount {
  AccountId id{};
  std::string username;
  std::uint8_t level = 0;
  std::optional<db::Blob> password_ciphertext;
  bool slavanap_encoded = false;
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint64_t last_ipv4 = 0;
  std::uint64_t last_seen = 0;
  std::uint64_t state_bits = 0;
  std::uint64_t created = 0;
  std::string created_by;
  std::string last_set_by;

  friend bool operator==(const LinkSyncAccount&, const LinkSyncAccount&) = default;
};

// The row's checks, in order: id of 16 bytes, a known encoding, a kind accepted for it and a
// level up to 5 (InvalidStoredAccount); no negative counter, time or bit set (InvalidSchema).
[[nodiscard]] std::expected<LinkSyncAccount, db::StoreError> check_link_sync_account(LinkSyncAccountRow row);
// Every row checked in order and turned into its account; the first row refused ends the read
// with its error, the rows behind it unexamined, and no account is returned.
[[nodiscard]] std::expected<std::vector<LinkSyncAccount>, db::StoreError> map_link_sync_account_rows(
    std::vector<LinkSyncAccountRow> rows);

// Clock writers (auth revision clock, single statements).
// AccountNotFound unless exactly one present account changed.
[[nodiscard]] std::expected<void, db::StoreError> set_account_cloak_flag(const db::MainDatabase& database,
                                                           const AccountId& id, bool cloaked);
// True exactly when the muzzle bit held `expected` and now holds `muzzled`.
[[nodiscard]] std::expected<bool, db::StoreError> compare_and_set_muzzle_flag(const db::MainDatabase& database,
                                                                const AccountId& id, bool expected,
                                                                bool muzzled);
// Replaces the user-mode bits (a bit outside kUserModeBits is InvalidStoredAccount before any
// database work) and the generic wallop preference; the flags and carried bits stay.
[[nodiscard]] std::expected<void, db::StoreError> save_user_mode_bits(const db::MainDatabase& database,
                                                        const AccountId& id,
                                                        std::uint64_t mode_bits,
                                                        bool wallop_hidden);

// Where and when the account last logged in. An IPv4 (or IPv4-mapped) address replaces
// last_ipv4, any other IPv6 address last_ipv6; the other family keeps its value. last_seen
// never goes back. seen_at above 2^63 - 1 is InvalidSchema.
[[nodiscard]] std::expected<void, db::StoreError> record_login_address(const db::MainDatabase& database,
                                                         const AccountId& id,
                                                         const LoginAddress& address,
                                                         std::uint64_t seen_at);

// Totals above 2^63 - 1 or a changed-row count other than 1 are InvalidStoredAccount.
[[nodiscard]] std::expected<void, db::StoreError> save_transfer_totals(const db::MainDatabase& database,
                                                         const AccountId& id,
                                                         std::uint64_t downloads,
                                                         std::uint64_t uploads);

// An account by id or by user name (folded here).
using LinkSyncAccountRef = std::variant<AccountId, std::string_view>;

// Makes last_seen strictly newer (now, or one more than stored) and returns the fresh row and
// the recovery address; none (and nothing changed) for an unknown or unregistered account.
[[nodiscard]] std::expected<std::optional<std::pair<LinkSyncAccount, std::optional<std::string>>>, db::StoreError>
touch_link_sync_account(const db::MainDatabase& database, const LinkSyncAccountRef& account);

[[nodiscard]] std::expected<std::optional<LinkSyncAccount>, db::StoreError> read_link_sync_account(
    const db::MainDatabase& database, const AccountId& id);

// The link-export query on an open connection: the present account with this id and its link
// state, as a list of at most one row (empty when the account is unknown or not present).
[[nodiscard]] std::expected<std::vector<LinkSyncAccount>, db::StoreError> load_present_link_export_rows(
    db::Connection& connection, const AccountId& id);

// Every present account in name-key order; more than `limit` accounts is InvalidSchema.
[[nodiscard]] std::expected<std::vector<LinkSyncAccount>, db::StoreError> list_link_sync_accounts(
    const db::MainDatabase& database, std::uint16_t limit);

[[nodiscard]] std::expected<std::map<AccountId, std::int64_t>, db::StoreError> list_point_balances(
    const db::MainDatabase& database);

// The id of the present account whose link credential, in SlavaNap form, equals the presented
// one (compared in constant time); none otherwise, also when no credential is stored.
[[nodiscard]] std::expected<std::optional<AccountId>, db::StoreError> match_link_credential(
    const db::MainDatabase& database, std::string_view username, std::string_view presented);

}  // namespace korvane::accounts
