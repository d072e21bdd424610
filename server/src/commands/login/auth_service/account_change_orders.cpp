#include "commands/login/auth_service/account_change_orders.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/replicated/replicated_value.hpp"
#include "name_key.hpp"

namespace korvane::login_auth {
namespace {

std::string account_order_key(std::string_view name) { return encoding::lowercase_chars(name); }

constexpr std::string_view kLevelLostEnglish =
    "The level change of \"{target}\" made on this server did not stand: {server} changed it at the same time, "
    "later in the network's order, to {level_name} ({level}).";
constexpr std::string_view kLevelLostJapanese =
    "このサーバーでの\"{target}\"のレベル変更は取り消されました。: {server}が同時に、より後の変更として{level_name}"
    "（{level}）に変更しました。";

constexpr std::string_view kPasswordLostEnglish =
    "The password change of \"{target}\" made on this server did not stand: {server} changed it at the same time, "
    "later in the network's order, and its password stands.";
constexpr std::string_view kPasswordLostJapanese =
    "このサーバーでの\"{target}\"のパスワード変更は取り消されました。: {server}が同時に、より後の変更として"
    "パスワードを変更したため、そちらが有効です。";

}  // namespace

std::string render_password_change_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                        std::string_view server) {
  return fmt::format(
      fmt::runtime(locale == protocol_text::ProtocolLocale::En ? kPasswordLostEnglish : kPasswordLostJapanese),
      fmt::arg("target", target), fmt::arg("server", server));
}

std::string render_level_change_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                     std::string_view server, std::string_view level_name, std::string_view level) {
  return fmt::format(fmt::runtime(locale == protocol_text::ProtocolLocale::En ? kLevelLostEnglish : kLevelLostJapanese),
                     fmt::arg("target", target), fmt::arg("server", server), fmt::arg("level_name", level_name),
                     fmt::arg("level", level));
}

ChangeOrderMerge merge_change_order(const std::optional<HeldChangeOrder>& held, const AccountChangeOrder& incoming,
                                    bool incoming_own) {
  ChangeOrderMerge merge;
  merge.applies = !held || held->order < incoming;
  if (merge.applies && held && !incoming_own && held->own && held->order != incoming &&
      incoming.millis - held->order.millis <= replicated::kMadeAtOnce.count()) {
    merge.displaced_own = held->order;
  }
  return merge;
}

ChangeOrderMerge merge_exchanged_order(const std::optional<HeldChangeOrder>& held, const AccountChangeOrder& incoming,
                                       std::string_view this_server) {
  ChangeOrderMerge merge;
  merge.applies = !held || held->order < incoming;
  if (merge.applies && held && held->order != incoming && !this_server.empty() && held->order.server == this_server &&
      incoming.server != this_server) {
    merge.displaced_own = held->order;
  }
  return merge;
}

std::optional<AccountChangeOrder> AccountChangeOrders::held(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(account_order_key(name));
  if (found == entries_.end()) return std::nullopt;
  return found->second.order;
}

std::optional<HeldChangeOrder> AccountChangeOrders::entry(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(account_order_key(name));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<AccountChangeOrder> AccountChangeOrders::take(std::string_view name, AccountChangeOrder order,
                                                            bool own) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  std::string key = account_order_key(name);
  if (!entries_.contains(key) && entries_.size() >= kAccountOrdersKept) {
    const auto oldest = std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.noted; });
    entries_.erase(oldest);
  }
  const auto found = entries_.find(key);
  std::optional<Entry> held;
  if (found != entries_.end()) held = found->second;
  // The caller weighed the change by the same rule already (one made here passes the held order
  // by its making): it is taken, and the merge names the change made here it displaced.
  const ChangeOrderMerge merge = merge_change_order(held, order, own);
  entries_[std::move(key)] = Entry{std::move(order), own, now};
  return merge.displaced_own;
}

void AccountChangeOrders::restore(std::string name_key, AccountChangeOrder order) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(name_key);
  if (found != entries_.end() && !(found->second.order < order)) return;
  if (found == entries_.end() && entries_.size() >= kAccountOrdersKept) return;
  entries_[std::move(name_key)] = Entry{std::move(order), false, std::chrono::steady_clock::now()};
}

void AccountChangeOrders::put_back(std::string_view name, const AccountChangeOrder& order,
                                   std::optional<AccountChangeOrder> prior) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(account_order_key(name));
  if (found == entries_.end() || found->second.order != order) return;
  if (!prior) {
    entries_.erase(found);
    return;
  }
  found->second = Entry{std::move(*prior), false, std::chrono::steady_clock::now()};
}

}  // namespace korvane::login_auth
