#pragma once
// The access rules as a login evaluates them: the rows of access_control_rules, read afresh at
// every evaluation, and the evaluation that folds trouble with them into the answer (unreadable
// rules refuse every login).

#include <expected>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/access_rules/access_rule_match.hpp"
#include "settings/access_rules/access_rule_value.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::access_rules {

inline constexpr std::string_view kLoadAccessControlRules =
    "SELECT id, value, kind, action, enabled FROM access_control_rules ORDER BY id";
inline constexpr std::string_view kAccessRulesUnavailableLine = "KORVANE_ACCESS_RULES_UNAVAILABLE denying-login";

// The stored words: "hostname" ... "netmask" and "deny-always", "deny-bad-auth",
// "clear-consent", "reflect-ban"; exact and case-sensitive, none for any other word.
std::optional<AccessRuleKind> parse_access_rule_kind(std::string_view word);
std::optional<AccessAction> parse_access_rule_action(std::string_view word);

using AccessControlRule = AccessRule;

// The access rules as a login consults them: the database the rules are read from afresh at
// every evaluation, and the addresses the host-name rules last resolved to (empty: none known,
// so no host-name rule matches yet).
struct LoginAccessRules {
  db::MainDatabase database;
  HostAddressResolver resolver;
};

// One row of kLoadAccessControlRules; an unknown kind or action word is a column-type error.
[[nodiscard]] std::expected<AccessControlRule, db::SqliteError> read_access_control_rule(const db::Row& row);

// Every rule in ascending id order; one unreadable row fails the whole load.
[[nodiscard]] std::expected<std::vector<AccessControlRule>, db::StoreError> load_access_control_rules(
    const db::MainDatabase& database);

// The actions that apply to a logging-in peer. Without a database nothing applies; when the rules
// cannot be read, the line above goes to `diagnostics` and the answer is deny_always alone.
// Blocking (it reads the table): run it on the blocking pool.
AccessVerdict evaluate_access_rules(const db::MainDatabase* database, const PeerAddress& peer,
                                    const HostAddressResolver& resolver, std::ostream& diagnostics = std::cerr);

}  // namespace korvane::access_rules
