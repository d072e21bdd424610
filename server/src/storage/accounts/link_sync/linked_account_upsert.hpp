#pragma once
// One registered account that a linked server sent (in its initial state or as a later change):
// the gate of the link settings, the account written through the link account sync (the one
// users row of that name, created or brought up to date, never a second one), and then its
// recovery mail address. Answers what the caller needs to bring the user's local sessions in
// line and to pass the account on. Blocking: the blocking pool only.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// The recovery-address part of a record: absent when the sender does not carry the field,
// present but none to clear the stored address (an empty text clears it too), or an address.
using LinkRecoveryAddress = std::optional<std::optional<std::string>>;

struct LinkedRegisteredAccount {
  LinkAccountRecord account;
  LinkRecoveryAddress recovery_address;
  std::string origin_server;  // the name of the server the record comes from
  // A registration in the network's order: stored even as a plain User account, since its
  // registering server stored it; and, with `prevails`, replacing a copy of the same last-seen
  // time that holds another password (an earlier registration of the name won the race).
  bool registration = false;
  bool prevails = false;
  // The password comes later in the network's order than the one held here (an account change
  // made at the same time elsewhere lost to it): it replaces the stored one whatever the
  // last-seen times.
  bool credential_ordered = false;
  // This server holds the order of the account's last level change: the level changes only by
  // a later level change (606), never by an account update.
  bool keep_level = false;
  // The level comes later in the network's order than the one held here (a link's initial
  // exchange carried its order): it replaces the stored one whatever the last-seen times.
  bool level_ordered = false;
  // A link's initial exchange brought the record and this server holds the order of the
  // account's last password change, which the record's does not pass: the stored password stays
  // whatever the last-seen times (the password changes only in the network's order).
  bool keep_password = false;
};

// The two link settings the write follows.
struct LinkedAccountGate {
  bool sync_registered = false;      // accounts are synchronised at all
  bool accept_remote_users = false;  // plain User accounts are created too
};

// The highest level a linked server can give an account here: a peer's Console stays Elite.
inline constexpr std::int64_t kHighestLinkedLevel = 4;

struct LinkedAccountSyncAnswer {
  bool ignored = false;  // the gate is closed: nothing was read or written
  bool applied = false;  // the record was taken (stored, or equal to the stored copy)
  std::optional<AccountId> account;  // the stored account of that name, when there is one
  bool sessions_affected = false;    // the account changed: the user's local sessions follow it
  bool credential_changed = false;   // the stored password was replaced: local sessions end
  bool level_replaced = false;       // an ordered level replaced the stored one
  std::optional<LinkAccountRecord> relay;  // what to pass on to the other links
  bool recovery_address_changed = false;
};

using LinkAccountLineSink = std::function<void(std::string_view line)>;

inline constexpr std::string_view kRecoveryAddressDegraded =
    "KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error_id=recovery-email";

// A failed account write is the error; a failed recovery-address write is one line on `lines`
// (stderr when empty) and the answer still stands.
[[nodiscard]] std::expected<LinkedAccountSyncAnswer, db::StoreError> upsert_linked_account(
    const db::MainDatabase& database, LinkedRegisteredAccount record, const LinkedAccountGate& gate,
    const LinkAccountLineSink& lines = {});

}  // namespace korvane::accounts
