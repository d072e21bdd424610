#pragma once
// The order of the registrations of each name made or heard of in the last minute: this
// server's own, waiting to be confirmed, and those linked servers sent with their order. Two
// registrations of one name made on two servers at once both reach every server; each keeps the
// one that comes first in the network's order (change_order.hpp) and refuses the other, so that
// every server ends with the same account. A registration made here waits (`settle`) for an
// earlier one to arrive before it is reported as stored. Shared by the registration command and
// the account updates from links; every call may come from any thread.
//
// One registration of a name at a time is weighed, claimed or taken, and stored (`in_turn`);
// registrations of different names go on side by side. The turn is waited for and held without a
// command slot (keyed_turns.hpp); the relay to the links, the wait for an earlier registration
// from elsewhere and the replies come after it. The orders are a replicated table
// (replicated_table.hpp) of the names' existence, in which the earlier change stands.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/replicated/replicated_table.hpp"
#include "links/transport/change_order.hpp"
#include "name_key.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "commands/handler_slot/keyed_turns.hpp"
#include "rt/sync/notify.hpp"

namespace korvane::login_auth {

using RegistrationOrder = server_link_transport::ChangeOrder;

// How long an order is kept: far longer than a registration takes to cross a network.
inline constexpr std::chrono::seconds kRegistrationOrderKept{60};
// How long a registration made here waits for an earlier one of the same name before it is
// reported as stored, while it went to a linked server.
inline constexpr std::chrono::milliseconds kRegistrationSettling{3000};

enum class RegistrationWeight : std::uint8_t {
  Unknown,   // no registration of the name is known: the stored account's rules decide
  Same,      // the registration already known
  Prevails,  // it comes before the known one: it replaces it
  Loses,     // the known one comes first: it is refused
};

// What the operators of the server whose registration of `target` lost are told, in the
// server's protocol language: `server` registered the name first.
std::string render_registration_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                     std::string_view server);

// The value a registration sets in the table of orders: the name's account exists.
struct NameRegistered {
  friend bool operator==(const NameRegistered&, const NameRegistered&) = default;
};

class RegistrationOrders {
 public:
  using InTurn = handler_slot::KeyTurn;
  // The turn of the registrations of `name`: two that arrive together from two links, or one
  // made here and one heard, must not both find the name unknown.
  rt::Awaitable<InTurn> in_turn(std::string_view name, handler_slot::HandlerSlotScope* scope) {
    return applying_.in_turn(encoding::lowercase_chars(name), scope);
  }

  // This server's own registration of `name`, made at `order`.
  void claim_own(std::string_view name, RegistrationOrder order);
  // The incoming registration's order against the one known for the name.
  RegistrationWeight weigh(std::string_view name, const RegistrationOrder& incoming);
  // The incoming registration was stored: it is the name's order now. Answers the order of this
  // server's own registration it displaced, if it displaced one.
  std::optional<RegistrationOrder> take(std::string_view name, RegistrationOrder incoming);
  // The order known for the name, if any.
  std::optional<RegistrationOrder> known(std::string_view name);
  // Until the own registration at `order` is displaced or `window` has passed: true when it
  // still stands.
  rt::Awaitable<bool> settle(std::string name, RegistrationOrder order, std::chrono::milliseconds window);

 private:
  using Cells = replicated::ReplicatedCells<NameRegistered>;
  bool stands(std::string_view name, const RegistrationOrder& order);

  replicated::ReplicatedTable<NameRegistered> entries_{
      replicated::TableRule{.stands = replicated::Stands::Earlier, .kept = kRegistrationOrderKept}};
  rt::Notify displaced_;
  handler_slot::KeyedTurns applying_;
};

}  // namespace korvane::login_auth
