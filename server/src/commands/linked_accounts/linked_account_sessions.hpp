#pragma once
// What a registered account that a linked server sent does to the user's sessions here, once
// the account store took it (upsert_linked_account): when the password the user logged in with
// no longer matches the account, or the account's password was replaced, every session of the
// user is thrown out with the server-kick notice (the Console session never is); otherwise the
// sessions take the registration and level, and a raised level is told to the user, to the
// operators and, as a level wallop, to the linked servers. A level a link's initial exchange
// replaced in the network's order is taken lower or higher, and told to the user and the
// operators here (each server that takes it tells its own). Sends never wait; only the wallop
// relay is awaited.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "storage/accounts/link_sync/linked_account_upsert.hpp"

namespace korvane::linked_accounts {

struct LinkedAccountSessionsContext {
  // The registry, the payload limit, the protocol language and where lines go.
  operator_notices::NoticeDeliveryContext notices;
  // Enters a Leech's or User's IPv4 address into the reconnect window; empty while it is off.
  std::function<void(const std::array<std::uint8_t, 4>&)> record_address;
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;  // none: the built-in names
  privileged_link_broadcast::LinkHandoverContext links;
};

enum class LinkedAccountSessions : std::uint8_t {
  NotAffected,   // the store answer leaves the sessions alone
  NotOnline,     // the user has no session here
  Unchanged,     // the sessions already agree with the account
  LevelRaised,   // the sessions took a higher level; the notices went out
  LevelLowered,  // the sessions took the lower level a link's exchange set; the notices went out
  ThrownOut,     // the password no longer matches: the sessions were ended
};

// `record` is what the link sent (with the origin server's alias), `answer` what the store made
// of it.
rt::Awaitable<LinkedAccountSessions> align_sessions_with_linked_account(LinkedAccountSessionsContext context,
                                                                       accounts::LinkedRegisteredAccount record,
                                                                       accounts::LinkedAccountSyncAnswer answer);

// The whole of one record from a link: written as an account-store job (behind the gate), then
// carried over to the user's sessions here, then the store's relay record handed to the link
// broadcaster for the other linked servers (nothing to do without a broadcaster). Status 0: the
// gate ignored it; 1: the store took it; 2: the store kept its newer copy; 3: the store failed
// (nothing else was done); 4: stored (as 1 or 2), but the link layer refused the relay record.
struct LinkedAccountApplied {
  std::uint8_t status = 0;
  LinkedAccountSessions sessions = LinkedAccountSessions::NotAffected;
  std::optional<accounts::LinkAccountRecord> relay;
};

// `stored`, when given, hears the store's status (1 or 2) as soon as the write is done, before the
// sessions and the links: a caller that holds a turn for the write leaves it there.
rt::Awaitable<LinkedAccountApplied> apply_linked_registered_account(
    LinkedAccountSessionsContext context, std::shared_ptr<const login_auth::LoginAuthService> account_store,
    accounts::LinkedRegisteredAccount record, accounts::LinkedAccountGate gate,
    std::function<void(std::uint8_t status)> stored = {});

}  // namespace korvane::linked_accounts
