#include "commands/operator_standing/user_state_orders.hpp"

#include <fmt/format.h>

#include <exception>

#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"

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

rt::Awaitable<void> UserStateOrders::restore(std::string_view own_server) {
  {
    std::lock_guard lock(mutex_);
    if (restored_ || !store_) co_return;
  }
  const auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(kUserStateOrderKept).count();
  const std::int64_t oldest = link_extension::change_clock_millis() - kept;
  std::optional<std::vector<bans::StoredUserStateOrder>> read;
  try {
    auto job = [store = store_, oldest] { return bans::read_user_state_orders(*store, oldest); };
    auto rows = co_await rt::run_blocking(std::move(job));
    if (rows) read.emplace(std::move(*rows));
  } catch (const std::exception&) {
    read.reset();
  }
  if (!read) co_return;
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t now_millis = link_extension::change_clock_millis();
  std::lock_guard lock(mutex_);
  if (restored_) co_return;
  restored_ = true;
  for (bans::StoredUserStateOrder& row : *read) {
    const OrderedState state = row.kind == bans::UserStateKind::Muzzle ? OrderedState::Muzzle : OrderedState::Ban;
    ChangeOrder order{row.millis, std::move(row.server)};
    auto [entry, added] = entries_.try_emplace({state, key_of(row.key)}, Entry{Held{order, std::nullopt}, now});
    // A change heard since the start stands over its stored copy when it is later.
    if (!added && !link_extension::order_wins(order, entry->second.held.order)) continue;
    // Aged as the change is, so that it is forgotten in memory when the store forgets it.
    const auto age = std::chrono::milliseconds(std::max<std::int64_t>(0, now_millis - order.millis));
    entry->second.noted = now - std::min<std::chrono::steady_clock::duration>(age, kUserStateOrderKept);
    if (order.server == own_server) entry->second.held.own = order;
    entry->second.held.order = std::move(order);
  }
}

rt::Awaitable<bool> UserStateOrders::keep(OrderedState state, std::string_view key) {
  if (!store_) co_return true;
  const std::optional<Held> now_held = held(state, key);
  if (!now_held) co_return true;
  bans::StoredUserStateOrder row{state == OrderedState::Muzzle ? bans::UserStateKind::Muzzle : bans::UserStateKind::Ban,
                                 key_of(key), now_held->order.millis, now_held->order.server};
  try {
    auto job = [store = store_, row = std::move(row)] { return bans::keep_user_state_order(*store, row).has_value(); };
    co_return co_await rt::run_blocking(std::move(job));
  } catch (const std::exception&) {
    co_return false;
  }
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
