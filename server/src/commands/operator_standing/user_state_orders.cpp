#include "commands/operator_standing/user_state_orders.hpp"

#include <fmt/format.h>

#include "name_key.hpp"

namespace korvane::operator_standing {
namespace {

constexpr std::string_view kLostEnglish =
    "The {what} of \"{target}\" made on this server was undone: {server} changed it at the same time, later, and "
    "its change stands on every server.";
constexpr std::string_view kLostJapanese =
    "このサーバーでの\"{target}\"の{what}は取り消されました。: {server}が同時により後に変更したため、そちらの変更が"
    "すべてのサーバーで有効です。";

// The change's name in each language, by LostChange.
constexpr std::string_view kChangeEnglish[] = {"ban", "unban", "muzzle", "unmuzzle"};
constexpr std::string_view kChangeJapanese[] = {"BAN", "BAN解除", "発言禁止", "発言禁止の解除"};

std::string key_of(std::string_view key) { return encoding::lowercase_chars(key); }

}  // namespace

void UserStateOrders::forget_old_locked(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.noted > kUserStateOrderKept; });
}

std::optional<UserStateOrders::Held> UserStateOrders::held(OrderedState state, std::string_view key) {
  std::lock_guard lock(mutex_);
  forget_old_locked(std::chrono::steady_clock::now());
  const auto found = entries_.find({state, key_of(key)});
  if (found == entries_.end()) return std::nullopt;
  return found->second.held;
}

void UserStateOrders::hold(OrderedState state, std::string_view key, ChangeOrder order, bool made_here) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  forget_old_locked(now);
  auto [entry, added] = entries_.try_emplace({state, key_of(key)}, Entry{Held{order, std::nullopt}, now});
  if (made_here) entry->second.held.own = order;
  entry->second.held.order = std::move(order);
  entry->second.noted = now;
}

void UserStateOrders::forget_own(OrderedState state, std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find({state, key_of(key)});
  if (found != entries_.end()) found->second.held.own.reset();
}

OrderedTurn weigh_change(UserStateOrders& orders, OrderedState state, std::string_view key,
                         const std::optional<ChangeOrder>& carried, std::string_view own_server,
                         std::int64_t now_millis) {
  const std::optional<UserStateOrders::Held> held = orders.held(state, key);
  const std::optional<ChangeOrder> order = held ? std::optional(held->order) : std::nullopt;
  if (!carried) return OrderedTurn{link_extension::next_local_order(now_millis, own_server, order), std::nullopt};
  if (!link_extension::order_wins(*carried, order)) return OrderedTurn{};
  OrderedTurn turn{*carried, std::nullopt};
  if (held && held->own && carried->server != own_server && carried->millis - held->own->millis <= kMadeAtOnce.count()) {
    turn.replaced_own = held->own;
  }
  return turn;
}

std::string render_change_lost(protocol_text::ProtocolLocale locale, LostChange what, std::string_view target,
                               std::string_view winner) {
  const bool english = locale == protocol_text::ProtocolLocale::En;
  const auto index = static_cast<std::size_t>(what);
  return fmt::format(fmt::runtime(english ? kLostEnglish : kLostJapanese),
                     fmt::arg("what", english ? kChangeEnglish[index] : kChangeJapanese[index]),
                     fmt::arg("target", target), fmt::arg("server", winner));
}

}  // namespace korvane::operator_standing
