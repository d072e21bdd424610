#include "settings/access_rules/access_rule_store.hpp"

#include <array>
#include <memory>

#include <sqlite3.h>

#include "unicode_fold.hpp"

namespace korvane::access_rules {
namespace {

constexpr std::array<std::string_view, 5> kKindWords = {"hostname", "ipv4", "ipv6", "cidr", "netmask"};
constexpr std::array<std::string_view, 4> kActionWords = {"deny-always", "deny-bad-auth", "clear-consent",
                                                         "reflect-ban"};

template <class Enum, std::size_t N>
std::optional<Enum> parse_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<AccessRuleKind> parse_access_rule_kind(std::string_view word) {
  return parse_word<AccessRuleKind>(kKindWords, word);
}

std::optional<AccessAction> parse_access_rule_action(std::string_view word) {
  return parse_word<AccessAction>(kActionWords, word);
}

std::expected<AccessControlRule, db::SqliteError> read_access_control_rule(const db::Row& row) {
  AccessControlRule rule;
  auto id = row.integer(0);
  if (!id) return std::unexpected(std::move(id.error()));
  rule.id = *id;
  auto value = row.text(1);
  if (!value) return std::unexpected(std::move(value.error()));
  rule.value = std::move(*value);
  auto kind_word = row.text(2);
  if (!kind_word) return std::unexpected(std::move(kind_word.error()));
  auto action_word = row.text(3);
  if (!action_word) return std::unexpected(std::move(action_word.error()));
  const auto kind = parse_access_rule_kind(*kind_word);
  if (!kind) return std::unexpected(db::SqliteError::column_type(2, "kind", 0));
  const auto action = parse_access_rule_action(*action_word);
  if (!action) return std::unexpected(db::SqliteError::column_type(3, "action", 0));
  rule.kind = static_cast<std::uint8_t>(*kind);
  rule.action = static_cast<std::uint8_t>(*action);
  auto enabled = row.integer(4);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  rule.enabled = *enabled != 0;
  return rule;
}

std::expected<std::vector<AccessControlRule>, db::StoreError> load_access_control_rules(
    const db::MainDatabase& database) {
  return db::with_reader(database, [](db::Connection& connection)
                                       -> std::expected<std::vector<AccessControlRule>, db::StoreError> {
    auto rules = db::query_rows(connection, kLoadAccessControlRules, {}, read_access_control_rule);
    if (!rules) return std::unexpected(db::StoreError(std::move(rules.error())));
    return std::move(*rules);
  });
}

std::string_view access_rule_action_word(AccessAction action) {
  return kActionWords[static_cast<std::size_t>(action)];
}

std::expected<AccessControlRule, InsertRuleError> insert_access_control_rule(const db::MainDatabase& database,
                                                                           std::string_view value,
                                                                           AccessAction action, bool enabled) {
  const std::string_view trimmed = encoding::trim_unicode_space(value);
  if (trimmed.size() > kMaxAccessRuleValueBytes) return std::unexpected(AccessRuleValueError::Invalid);
  const auto parsed = parse_access_rule_value(trimmed);
  if (!parsed) return std::unexpected(parsed.error());
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  db::Connection& writer = connection->connection();
  auto inserted = db::execute_statement(
      writer, kInsertAccessControlRule,
      {trimmed, access_rule_kind_word(parsed->kind), access_rule_action_word(action), enabled ? 1 : 0});
  if (!inserted) return std::unexpected(db::StoreError(std::move(inserted.error())));
  AccessControlRule rule;
  rule.id = sqlite3_last_insert_rowid(writer.get());
  rule.value = std::string(trimmed);
  rule.enabled = enabled;
  rule.action = static_cast<std::uint8_t>(action);
  rule.kind = static_cast<std::uint8_t>(parsed->kind);
  return rule;
}

std::expected<bool, db::StoreError> set_access_control_rule_enabled(const db::MainDatabase& database, std::int64_t id,
                                                                    bool enabled) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto changed = db::execute_statement(connection->connection(), kSetAccessControlRuleEnabled, {enabled ? 1 : 0, id});
  if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
  return *changed > 0;
}

std::expected<std::optional<AccessControlRule>, db::StoreError> delete_access_control_rule(
    const db::MainDatabase& database, std::int64_t id) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  db::Connection& writer = connection->connection();
  auto found = db::absent_when_no_row(db::query_single_row(writer, kSelectAccessControlRule, {id}, read_access_control_rule));
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<AccessControlRule>();
  auto deleted = db::execute_statement(writer, kDeleteAccessControlRule, {id});
  if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
  return found;
}

AccessVerdict evaluate_access_rules(const db::MainDatabase* database, const PeerAddress& peer,
                                    const HostAddressResolver& resolver, std::ostream& diagnostics) {
  if (database == nullptr) return {};
  auto rules = database->access_rules().current(
      [&]() -> std::expected<std::shared_ptr<const AccessRuleList>, db::StoreError> {
        auto loaded = load_access_control_rules(*database);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return std::make_shared<const AccessRuleList>(AccessRuleList{std::move(*loaded)});
      });
  if (!rules) {
    diagnostics << kAccessRulesUnavailableLine << '\n';
    AccessVerdict refused;
    refused.deny_always = true;
    return refused;
  }
  return match_access_rules((*rules)->rules, peer, resolver);
}

std::optional<AccessVerdict> evaluate_access_rules_in_memory(const db::MainDatabase* database,
                                                             const PeerAddress& peer,
                                                             const HostAddressResolver& resolver) {
  if (database == nullptr) return AccessVerdict{};
  const auto rules = database->access_rules().peek();
  if (!rules) return std::nullopt;
  return match_access_rules(rules->rules, peer, resolver);
}

}  // namespace korvane::access_rules
