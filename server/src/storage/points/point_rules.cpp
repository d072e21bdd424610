#include "storage/points/point_rules.hpp"

#include <limits>

#include "storage/accounts/account_queries.hpp"
#include "storage/points/point_settings_store.hpp"
#include "name_key.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::points {
namespace {

// The negation of a configured amount; the most negative value turns into the most positive.
std::int64_t negated(std::int64_t value) {
  return value == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace

void log_point_degraded(const PointRuleContext& context, std::string_view error_id) {
  if (!context.diagnostics) return;
  std::string line(kPointsDegraded);
  line += " error_id=";
  line += error_id;
  context.diagnostics(line);
}

std::expected<std::optional<AccountId>, db::StoreError> find_registered_account_by_name(
    const db::MainDatabase& database, std::string_view user_name) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto row = accounts::read_account_presence_by_key(*connection, encoding::lowercase_chars(user_name));
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::nullopt;
    return std::unexpected(db::StoreError(row.error()));
  }
  if (!row->present) return std::nullopt;
  auto id = accounts::stored_account_id(row->id);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<AccountId>(*id);
}

std::optional<open_nap_settings::PointSettings> read_point_settings_logged(const PointRuleContext& context) {
  if (!context.store) return std::nullopt;
  auto settings = read_point_settings(context.store->database);
  if (!settings) {
    log_point_degraded(context, "settings-read");
    return std::nullopt;
  }
  return std::move(settings->settings);
}

void apply_point_delta_by_name(const PointRuleContext& context, std::string_view user_name, bool apply,
                               std::int64_t delta) {
  if (!apply || !context.store) return;
  auto account = find_registered_account_by_name(context.store->database, user_name);
  if (!account) {
    log_point_degraded(context, "move-account-lookup");
    return;
  }
  if (!account->has_value()) return;
  if (auto changed = apply_point_balance_change(*context.store, **account, delta); !changed) {
    log_point_degraded(context, "move-apply");
  }
}

void credit_channel_message(const PointRuleContext& context, std::string_view sender_name,
                            std::string_view text) {
  if (text.starts_with('~')) return;
  const auto settings = read_point_settings_logged(context);
  if (!settings || !settings->enabled || settings->channel_message_credit == 0) return;
  apply_point_delta_by_name(context, sender_name, true, settings->channel_message_credit);
}

PointGateAnswer check_transfer_point_gate(const PointRuleContext& context, std::string_view requester_name) {
  if (!context.store) return {};
  auto settings = read_point_settings(context.store->database);
  if (!settings) {
    log_point_degraded(context, "transfer-gate-settings");
    return {};
  }
  if (!settings->settings.enabled) return {};
  auto account = find_registered_account_by_name(context.store->database, requester_name);
  if (!account) {
    log_point_degraded(context, "transfer-gate-account");
    return {};
  }
  if (!account->has_value()) return {};
  auto balance = read_point_balance(context.store->database, **account);
  if (!balance) {
    log_point_degraded(context, "transfer-gate-balance");
    return {};
  }
  if (!balance->has_value()) return {};
  const bool at_floor = (*balance)->balance <= -settings->settings.negative_limit;
  return PointGateAnswer{at_floor, settings->settings.channel_message_credit};
}

PointGateAnswer charge_search_points(const PointRuleContext& context,
                                     const std::optional<SearchRequester>& requester) {
  return charge_search_points(context, read_point_settings_logged(context), requester);
}

std::optional<PointGateAnswer> search_points_without_balance(
    const PointRuleContext& context, const std::optional<open_nap_settings::PointSettings>& settings,
    const std::optional<SearchRequester>& requester) {
  if (!settings || !settings->enabled || !context.store) return PointGateAnswer{};
  if (!requester || !requester->account) return PointGateAnswer{false, settings->channel_message_credit};
  return std::nullopt;
}

PointGateAnswer charge_search_points(const PointRuleContext& context,
                                     const std::optional<open_nap_settings::PointSettings>& settings,
                                     const std::optional<SearchRequester>& requester) {
  if (auto answered = search_points_without_balance(context, settings, requester)) return *answered;
  const std::int64_t credit = settings->channel_message_credit;
  auto balance = read_point_balance(context.store->database, *requester->account);
  if (!balance) {
    log_point_degraded(context, "search-balance-read");
    return {false, credit};
  }
  if (!balance->has_value()) return {false, credit};
  if (requester->level < session_registry::kLevelModerator && (*balance)->balance <= -settings->negative_limit) {
    return {true, credit};
  }
  if (settings->accepted_search_cost != 0) {
    auto charged = apply_point_balance_change(*context.store, *requester->account,
                                              negated(settings->accepted_search_cost));
    if (!charged) log_point_degraded(context, "search-apply");
  }
  return {false, credit};
}

void settle_transfer_points(const PointRuleContext& context, std::string_view user_name,
                            std::optional<std::uint8_t> level, TransferCompletion completion) {
  const auto settings = read_point_settings_logged(context);
  if (!settings || !level || *level == 0) return;
  const std::int64_t amount = completion == TransferCompletion::Download ? settings->transfer_requester_cost
                                                                         : settings->transfer_sharer_reward;
  const std::int64_t delta = completion == TransferCompletion::Download ? negated(amount) : amount;
  apply_point_delta_by_name(context, user_name, settings->enabled && amount != 0, delta);
}

std::optional<std::int64_t> apply_login_point_floor(const PointRuleContext& context, const AccountId& account) {
  const auto settings = read_point_settings_logged(context);
  if (!settings) return std::nullopt;
  auto balance = raise_point_balance_to_floor(*context.store, account, settings->initial_grant);
  if (!balance) {
    log_point_degraded(context, "login-floor");
    return std::nullopt;
  }
  if (!settings->enabled) return std::nullopt;
  return *balance;
}

std::optional<std::int64_t> read_point_balance_by_name(const PointRuleContext& context,
                                                       std::string_view user_name) {
  if (!context.store) return std::nullopt;
  auto account = find_registered_account_by_name(context.store->database, user_name);
  if (!account) {
    log_point_degraded(context, "balance-account-lookup");
    return std::nullopt;
  }
  if (!account->has_value()) return std::nullopt;
  auto balance = read_point_balance(context.store->database, **account);
  if (!balance) {
    log_point_degraded(context, "balance-read");
    return std::nullopt;
  }
  if (!balance->has_value()) return std::nullopt;
  return (*balance)->balance;
}

}  // namespace korvane::points
