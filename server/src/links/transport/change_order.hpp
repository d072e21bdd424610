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
std::optional<protocol::WireMessage> with_account_change_order(const protocol::WireMessage& account_update,
                                                               const ChangeOrder& order);

// The password order an account change's update carries; none without one.
std::optional<ChangeOrder> read_account_change_order(const protocol::WireMessage& account_update);

// The account update without its order (a registration's or an account change's), for a peer
// that does not read it; none when it carries none.
std::optional<protocol::WireMessage> without_registration_order(const protocol::WireMessage& account_update);

}  // namespace korvane::server_link_transport
