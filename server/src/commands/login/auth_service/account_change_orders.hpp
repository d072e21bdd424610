#pragma once
// The order of the last change of one part of each account (its level, or its password) that this
// server applied, made here or heard from a linked server. Two changes of one account's level (or
// password) made on two servers at once both reach every server; each applies one only when it
// comes later in the network's order (change_order.hpp) than the one it holds, so every server
// ends with the same value. The changes of one account are applied one at a time (`in_turn`) so
// that the weighing and the write go together; the turn is waited for and held without a command
// slot, and the relay to the links comes after it (keyed_turns.hpp). Each order taken is also
// kept in the store beside the accounts (account_change_order_rows.hpp), and the service
// restores them at start, so a restarted server weighs what it hears against the orders of the
// values it brought back. One instance per part, held by the account service; every call may
// come from any thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "links/transport/change_order.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "commands/handler_slot/keyed_turns.hpp"
#include "name_key.hpp"

namespace korvane::login_auth {

using AccountChangeOrder = server_link_transport::ChangeOrder;

// The most accounts whose order is kept; past it the one noted longest ago is forgotten.
inline constexpr std::size_t kAccountOrdersKept = 65536;

// What the operators here are told when the level change of `target` made here was replaced by
// the later one of `server`, which set `level_name` (`level`), in the server's protocol language.
std::string render_level_change_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                     std::string_view server, std::string_view level_name, std::string_view level);

// The same for the password change of `target` made here, replaced by the later one of `server`.
std::string render_password_change_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                        std::string_view server);

// The order an account's part holds, as the table keeps it.
struct HeldChangeOrder {
  AccountChangeOrder order;
  bool own = false;  // the change was made here
  std::chrono::steady_clock::time_point noted;
};

// What a live change of `incoming` does to a part holding `held` (none: no order yet): whether it
// applies (it comes later in the network's order, or nothing is held), and the order of a change
// made here that it displaces: only a change from elsewhere displaces one, never one of the same
// order, and only one made at once with it (their times no further apart than
// link_extension::kMadeAtOnce). Pure: every path that brings a live change weighs it by this rule.
struct ChangeOrderMerge {
  bool applies = false;
  std::optional<AccountChangeOrder> displaced_own;
};
ChangeOrderMerge merge_change_order(const std::optional<HeldChangeOrder>& held, const AccountChangeOrder& incoming,
                                    bool incoming_own);

// The same for a change a link's initial exchange brings (a split that healed, a server that
// started again): it applies by the same rule, and it displaces the held change when that one
// was made on this server (its order names `this_server`, the saved server name), however long
// ago: the two were made on the two sides of a split, each not knowing of the other. Pure.
ChangeOrderMerge merge_exchanged_order(const std::optional<HeldChangeOrder>& held, const AccountChangeOrder& incoming,
                                       std::string_view this_server);

class AccountChangeOrders {
 public:
  using InTurn = handler_slot::KeyTurn;
  // The turn of the changes of the account of `name`.
  rt::Awaitable<InTurn> in_turn(std::string_view name, handler_slot::HandlerSlotScope* scope) {
    return applying_.in_turn(encoding::lowercase_chars(name), scope);
  }

  // The order of the last change applied to the account of `name`, if any is held.
  std::optional<AccountChangeOrder> held(std::string_view name);
  // The whole entry held for the account of `name`, for a merge to weigh against.
  std::optional<HeldChangeOrder> entry(std::string_view name);
  // A change of `order` was applied: it is the account's order now (`own`: made here). Answers
  // the order of a change made here that a live change from elsewhere displaced
  // (merge_change_order).
  std::optional<AccountChangeOrder> take(std::string_view name, AccountChangeOrder order, bool own);
  // A change taken at `order` was not stored after all: the account holds `prior` again (none:
  // no order), unless a change taken since replaced it.
  void put_back(std::string_view name, const AccountChangeOrder& order, std::optional<AccountChangeOrder> prior);
  // The order the store kept for the account of `name_key` (folded) before a restart: held as
  // one heard from elsewhere, unless a later one is held already.
  void restore(std::string name_key, AccountChangeOrder order);

 private:
  using Entry = HeldChangeOrder;

  std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry> entries_;
  handler_slot::KeyedTurns applying_;
};

}  // namespace korvane::login_auth
