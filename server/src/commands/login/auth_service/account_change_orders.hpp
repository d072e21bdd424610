#pragma once
// The order of the last change of one part of each account (its level, or its password) that this
// server applied, made here or heard from a linked server. Two changes of one account's level (or
// password) made on two servers at once both reach every server; each applies one only when it
// comes later in the network's order (change_order.hpp) than the one it holds, so every server
// ends with the same value. The changes of one account are applied one at a time (`in_turn`) so
// that the weighing and the write go together; the turn is waited for and held without a command
// slot, and the relay to the links comes after it (keyed_turns.hpp). Kept in memory for the life of the process: a restarted server holds
// no orders and takes the next change it hears. One instance per part, held by the account
// service; every call may come from any thread.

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

// A change made here that a later one from elsewhere replaced within this long made its
// operators a notice: both were made at about the same time.
inline constexpr std::chrono::seconds kOwnChangeNoticed{60};
// The most accounts whose order is kept; past it the one noted longest ago is forgotten.
inline constexpr std::size_t kAccountOrdersKept = 65536;

// What the operators here are told when the level change of `target` made here was replaced by
// the later one of `server`, which set `level_name` (`level`), in the server's protocol language.
std::string render_level_change_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                     std::string_view server, std::string_view level_name, std::string_view level);

// The same for the password change of `target` made here, replaced by the later one of `server`.
std::string render_password_change_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                        std::string_view server);

class AccountChangeOrders {
 public:
  using InTurn = handler_slot::KeyTurn;
  // The turn of the changes of the account of `name`.
  rt::Awaitable<InTurn> in_turn(std::string_view name, handler_slot::HandlerSlotScope* scope) {
    return applying_.in_turn(encoding::lowercase_chars(name), scope);
  }

  // The order of the last change applied to the account of `name`, if any is held.
  std::optional<AccountChangeOrder> held(std::string_view name);
  // A change of `order` was applied: it is the account's order now (`own`: made here). Answers
  // the order of a change made here, no longer ago than kOwnChangeNoticed, that a change from
  // elsewhere displaced.
  std::optional<AccountChangeOrder> take(std::string_view name, AccountChangeOrder order, bool own);
  // A change taken at `order` was not stored after all: the account holds `prior` again (none:
  // no order), unless a change taken since replaced it.
  void put_back(std::string_view name, const AccountChangeOrder& order, std::optional<AccountChangeOrder> prior);

 private:
  struct Entry {
    AccountChangeOrder order;
    bool own = false;
    std::chrono::steady_clock::time_point noted;
  };

  std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry> entries_;
  handler_slot::KeyedTurns applying_;
};

}  // namespace korvane::login_auth
