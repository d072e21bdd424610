#pragma once
// The access rules' part in a login, and the address mapping beside it. Before authentication
// the rules are consulted for the peer: a reflect-ban answer writes the matching bans first, and
// the deny answers travel into the credential decision. Once the login is authenticated they
// are consulted again: a clear-consent answer revokes the user's stored consent approval, so the
// consent notice is asked for again. The local-to-global address of the user is resolved before
// the commit and logged once the login is accepted.

#include <optional>
#include <ostream>
#include <string>

#include "settings/access_rules/access_rule_match.hpp"
#include "storage/accounts/login_address.hpp"
#include "commands/login/decision/login_diagnostics.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::login_pipeline {

// The rules' answer for the peer, from the database's rules snapshot when it is current and no
// bans are to be written, else read on the blocking pool; nothing applies without rules.
// Unreadable rules answer deny-always (and write "KORVANE_ACCESS_RULES_UNAVAILABLE
// denying-login"); with reflect-ban the peer's bans are written before the answer comes back.
// The same answer when the pool is not needed for it (no rules, or a current snapshot that
// writes no bans); none when it is. A plain call, so that the usual login makes no step for it.
std::optional<access_rules::AccessVerdict> access_verdict_in_memory(const access_rules::LoginAccessRules* rules,
                                                                     access_rules::PeerAddress peer);
rt::Awaitable<access_rules::AccessVerdict> consult_access_rules_at_login(
    std::shared_ptr<const access_rules::LoginAccessRules> rules, operator_notices::NoticeDeliveryContext notices,
    access_rules::PeerAddress peer, std::ostream* diagnostics);

// The second consultation: with a clear-consent answer and a consent store, the user's stored
// approval is revoked; a failure writes "KORVANE_ACCESS_CONSENT_CLEAR_FAILED error=<text>" and
// the login goes on. Without a consent store the rules are not read; a current rules snapshot
// without a clear-consent answer ends it without a pool trip.
// Whether that consultation may revoke anything: false without rules or a store, or when the
// current snapshot gives no clear-consent answer (then clear_consent_when_asked does nothing).
bool consent_clear_may_be_asked(const access_rules::LoginAccessRules* rules, const login_consent::ConsentStore* store,
                                access_rules::PeerAddress peer);
rt::Awaitable<void> clear_consent_when_asked(std::shared_ptr<const access_rules::LoginAccessRules> rules,
                                             std::shared_ptr<login_consent::ConsentStore> store,
                                             access_rules::PeerAddress peer, std::string user_name,
                                             std::ostream* diagnostics);

// The user's local-to-global address by the context's live word (the fixed external address and
// the operators-only switch), with the UPnP gateway's reported address while none is fixed.
login::Local2GlobalOutcome resolve_login_local2global(const runtime_bootstrap::SessionRuntimeContext& context,
                                                      const accounts::LoginAddress& address, std::uint8_t level);

}  // namespace korvane::login_pipeline
