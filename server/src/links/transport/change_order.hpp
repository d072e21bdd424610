#pragma once
// The order of registrations between servers of this build: the order of changes made on two
// servers at once (`protocol::ChangeOrder`: the change's time on its originating server, then
// that server's name), of which the earlier registration of a name stands and a later one is
// refused everywhere. The order travels only to peers that announce the marker in the extra text
// of their handshake; what the 8020 account update carries of it is read and written here. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messages/links/ordered_change.hpp"
#include "wire_message.hpp"

namespace korvane::server_link_transport {

// The word in the handshake's extra text by which a server says it reads and passes on orders.
inline constexpr std::string_view kChangeOrderMarker = "korvane-order1";

// The same order as a topic's (time, then server name); here the earlier of two wins.
using protocol::ChangeOrder;

// Whether `a` comes before `b`: its time is smaller, or equal with a smaller server name.
inline bool precedes(const ChangeOrder& a, const ChangeOrder& b) { return a < b; }

// Whether a peer's handshake extra text announces the marker (one of its blank-separated words).
bool announces_change_order(std::string_view extra);

// The account update of a registration with its order: the update (the eight fields, with or
// without the korvane-ext1 marker) followed by the marker, "-" for the address it carries none
// of, then the order's marker, time and server name. None when the update already carries more
// or the server name is empty or holds a blank.
std::optional<protocol::WireMessage> with_registration_order(const protocol::WireMessage& account_update,
                                                             const ChangeOrder& order);

// The order a registration's account update carries; none without one.
std::optional<ChangeOrder> read_registration_order(const protocol::WireMessage& account_update);

// The word that opens the order of an account change's password (a password set by an operator,
// the console or the user, as the account update that follows it carries it).
inline constexpr std::string_view kAccountChangeOrderMarker = "korvane-password-order1";

// The account update of an account change with the order of its password: the update as it is
// (the eight fields, the korvane-ext1 marker, and the recovery address when it carries one),
// followed by the marker, the order's time and its server name. None when the update carries
// no korvane-ext1 tail, already carries an order, or the server name is empty or holds a blank.
// With `held`, the order is the one of the password as this server holds it, sent in a link's
// initial exchange (kHeldPasswordOrderMarker).
std::optional<protocol::WireMessage> with_account_change_order(const protocol::WireMessage& account_update,
                                                               const ChangeOrder& order, bool held = false);

// The word that opens, in a link's initial exchange, the order of an account's password as this
// server holds it, in place of the live change's word: the two sides weigh it as a live change,
// but a change it replaces was made on the other side of a split.
inline constexpr std::string_view kHeldPasswordOrderMarker = "korvane-password-held1";

// The password order an account change's update carries (a live change's or an exchange's);
// none without one.
std::optional<ChangeOrder> read_account_change_order(const protocol::WireMessage& account_update);

// Whether an account update comes from a link's initial exchange: it carries a held password's
// order or a level's order.
bool is_exchanged_account_update(const protocol::WireMessage& account_update);

// The word that opens the order of an account's level as this server holds it: the account
// update a link's initial exchange carries to a peer that reads orders, for each account whose
// level an ordered change set, so that both sides weigh it as they weigh a live level change.
inline constexpr std::string_view kLevelChangeOrderMarker = "korvane-level-order1";

// The account update (with its korvane-ext1 tail, and the password's order when it carries one)
// followed by the level's marker, the order's time and its server name. None when the update
// carries no korvane-ext1 tail, already carries a level order, or the server name is unusable.
std::optional<protocol::WireMessage> with_level_change_order(const protocol::WireMessage& account_update,
                                                             const ChangeOrder& order);

// The level order an account update carries; none without one.
std::optional<ChangeOrder> read_level_change_order(const protocol::WireMessage& account_update);

// The account update without its orders (a registration's, an account change's password and
// level), for a peer that does not read them; none when it carries none.
std::optional<protocol::WireMessage> without_registration_order(const protocol::WireMessage& account_update);

}  // namespace korvane::server_link_transport
