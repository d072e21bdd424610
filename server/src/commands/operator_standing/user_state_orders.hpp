#pragma once
// The order (change_order.hpp) of the last change this server made or heard of each ban target
// and of each user's muzzle, kept in memory and in the store (user_state_orders, where the bans
// and the registered accounts' muzzles live) for a bounded time: of two changes made on two
// linked servers at once every server keeps the later, and a lifted ban or a muzzle's removal
// keeps its order, so that an older change heard after it, or brought back by a server that was
// away, loses; a restart reads the stored orders back before the first change is weighed. One change of a key at a time is weighed, applied, held and
// told (`in_turn`), so that a change made here and one heard at that moment are never both
// applied against the same order, and the last notice read is what stands. Changes of different
// keys go on side by side; the turn is waited for and held without a command slot, and the relay
// to the links comes after it (keyed_turns.hpp). Shared by the ban and
// muzzle operations, local and linked; any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "links/extension/change_order.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "storage/bans/user_state_order_rows.hpp"
#include "commands/handler_slot/keyed_turns.hpp"
#include "name_key.hpp"

namespace korvane::operator_standing {

using link_extension::ChangeOrder;

// What an order belongs to: a ban target in its written form ("user!address"), or a user's name.
enum class OrderedState : std::uint8_t { Ban = 0, Muzzle = 1 };

// How long an order is kept (user_state_order_rows.hpp). An order forgotten is no order: the
// next change heard applies as the latest.
inline constexpr std::chrono::hours kUserStateOrderKept = bans::kUserStateOrdersKept;
// Two changes whose times lie this close count as made at once (one window for every kind).
using link_extension::kMadeAtOnce;

class UserStateOrders {
 public:
  using InTurn = handler_slot::KeyTurn;
  UserStateOrders() = default;
  // With the store the orders are kept in; none: memory only.
  explicit UserStateOrders(std::shared_ptr<const db::MainDatabase> store) : store_(std::move(store)) {}

  // Once per process, before the first change is weighed: the stored orders come back, an order
  // of `own_server` as a change made here (blocking pool). A failed read is tried again next time.
  rt::Awaitable<void> restore(std::string_view own_server);
  // The key's order as held now goes to the store (blocking pool); false when it could not be
  // written (the order still holds in memory). True without a store.
  rt::Awaitable<bool> keep(OrderedState state, std::string_view key);
  // The turn of the changes of `key` (a ban target written as normalize_ban_target gives it, or
  // a user's name), compared folded as the orders are.
  rt::Awaitable<InTurn> in_turn(OrderedState state, std::string_view key, handler_slot::HandlerSlotScope* scope) {
    return applying_.in_turn(turn_key(state, key), scope);
  }
  // The turn when no change of the key holds it or waits for it now.
  std::optional<InTurn> try_turn(OrderedState state, std::string_view key) {
    return applying_.try_turn(turn_key(state, key));
  }

  // The key's order, and the order of the last change of it made here while that is still to be
  // undone or kept (none once a linked change undid it and that was told).
  struct Held {
    ChangeOrder order;
    std::optional<ChangeOrder> own;
  };
  std::optional<Held> held(OrderedState state, std::string_view key);
  // The key's order is now `order`; `made_here`: a change made on this server.
  void hold(OrderedState state, std::string_view key, ChangeOrder order, bool made_here);
  // The change made here was undone, and its operators told.
  void forget_own(OrderedState state, std::string_view key);

 private:
  struct Entry {
    Held held;
    std::chrono::steady_clock::time_point noted;
  };
  void forget_old_locked(std::chrono::steady_clock::time_point now);
  static std::string turn_key(OrderedState state, std::string_view key) {
    return std::string(1, static_cast<char>('0' + static_cast<int>(state))) + encoding::lowercase_chars(key);
  }

  std::shared_ptr<const db::MainDatabase> store_;
  std::mutex mutex_;  // guards entries_ and restored_
  std::map<std::pair<OrderedState, std::string>, Entry> entries_;
  bool restored_ = false;
  handler_slot::KeyedTurns applying_;
};

// Where a change stands against the order held for its key, decided in its turn.
struct OrderedTurn {
  // The order it applies with: a change made here (or heard without an order, the latest) takes
  // one past the held order; a linked change its own when that passes the held one. None: it
  // loses and changes nothing.
  std::optional<ChangeOrder> order;
  // The order of this server's own last change, made at once with this linked one that passes it:
  // when this change undoes it here, this server's operators are told theirs lost.
  std::optional<ChangeOrder> replaced_own;
};
OrderedTurn weigh_change(UserStateOrders& orders, OrderedState state, std::string_view key,
                         const std::optional<ChangeOrder>& carried, std::string_view own_server, std::int64_t now_millis);

// The change made here that lost.
enum class LostChange : std::uint8_t { Ban = 0, Unban = 1, Muzzle = 2, Unmuzzle = 3 };

// What this server's operators read when a change of `target` made here lost to one `winner`
// (a server name) made at the same time, which undid it here. In the server's protocol language.
std::string render_change_lost(protocol_text::ProtocolLocale locale, LostChange what, std::string_view target,
                               std::string_view winner);

}  // namespace korvane::operator_standing
