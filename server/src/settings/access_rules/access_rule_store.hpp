#pragma once
// The access rules as a login evaluates them: the rows of access_control_rules as the database
// handle's snapshot holds them (read again after every change of the table), and the evaluation
// that folds trouble with them into the answer (unreadable rules refuse every login).

#include <expected>
#include <iostream>
#include <optional>
#include <variant>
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

// The rules in ascending id order, as the database handle keeps them in memory.
struct AccessRuleList {
  std::vector<AccessControlRule> rules;
};

// The access rules as a login consults them: the database whose rules snapshot is read, and the addresses the host-name rules last resolved to (empty: none known,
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

inline constexpr std::string_view kInsertAccessControlRule =
    "INSERT INTO access_control_rules (value, kind, action, enabled) VALUES (?1, ?2, ?3, ?4)";
inline constexpr std::string_view kSetAccessControlRuleEnabled =
    "UPDATE access_control_rules SET enabled = ?1 WHERE id = ?2";
inline constexpr std::string_view kSelectAccessControlRule =
    "SELECT id, value, kind, action, enabled FROM access_control_rules WHERE id = ?1";
inline constexpr std::string_view kDeleteAccessControlRule = "DELETE FROM access_control_rules WHERE id = ?1";
// A stored value is at most this long once trimmed.
inline constexpr std::size_t kMaxAccessRuleValueBytes = 255;

std::string_view access_rule_action_word(AccessAction action);

// Why a rule was not added: its value (nothing written), or the store.
using InsertRuleError = std::variant<AccessRuleValueError, db::StoreError>;

// Trims the value (Unicode white space); more than 255 bytes left is Invalid, then
// parse_access_rule_value decides the kind. The new rule carries the trimmed value and its id.
// Blocking.
[[nodiscard]] std::expected<AccessControlRule, InsertRuleError> insert_access_control_rule(
    const db::MainDatabase& database, std::string_view value, AccessAction action, bool enabled);
// Whether a row had that id (setting a rule to its current state counts). Blocking.
[[nodiscard]] std::expected<bool, db::StoreError> set_access_control_rule_enabled(const db::MainDatabase& database,
                                                                                std::int64_t id, bool enabled);
// The rule as read before it was deleted; none when no row had the id. Blocking.
[[nodiscard]] std::expected<std::optional<AccessControlRule>, db::StoreError> delete_access_control_rule(
    const db::MainDatabase& database, std::int64_t id);

// The actions that apply to a logging-in peer. Without a database nothing applies; when the rules
// cannot be read, the line above goes to `diagnostics` and the answer is deny_always alone.
// Blocking (it reads the table when the snapshot is stale): run it on the blocking pool.
AccessVerdict evaluate_access_rules(const db::MainDatabase* database, const PeerAddress& peer,
                                    const HostAddressResolver& resolver, std::ostream& diagnostics = std::cerr);

// The same answer from the snapshot alone; none while it is stale or was never read (the caller
// then evaluates on the blocking pool). Never blocks on the store.
std::optional<AccessVerdict> evaluate_access_rules_in_memory(const db::MainDatabase* database,
                                                             const PeerAddress& peer,
                                                             const HostAddressResolver& resolver);

}  // namespace korvane::access_rules
