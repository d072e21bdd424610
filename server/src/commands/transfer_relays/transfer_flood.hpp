#pragma once
// What happens to a user who sends too many download or queue requests: the per-requester limit
// (p2p_transfer) decides, and this carries out its verdict, a demotion to Leech or a ban with
// disconnection. Also whether a requester is a friend account, which the limit exempts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "storage/db/main_database.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_standing/standing_context.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "rt/awaitable.hpp"

namespace korvane::transfer_relays {

enum class FloodActionKind : std::uint8_t { None = 0, Refuse = 1, Demote = 2, Ban = 3 };
enum class FloodReason : std::uint8_t { Download = 0, Queue = 1 };

struct TransferFloodAction {
  FloodActionKind kind = FloodActionKind::None;
  std::string user_name;  // the requester's display name
  bool utf8 = false;      // the requester's session speaks UTF-8
  std::uint32_t ban_minutes = 0;  // 0: no ban is stored
  FloodReason reason = FloodReason::Download;
};

struct TransferFloodContext {
  // The demotion's level change, the registry, the operator notices (server name, language,
  // console user) and the level names.
  operator_standing::StandingContext standing;
  std::optional<db::MainDatabase> ban_store;  // none: no ban is stored
  privileged_link_broadcast::LinkHandoverContext links;
  std::shared_ptr<login::RecentAddressWindow> address_window;  // none: nothing is recorded
  bool address_window_enabled = true;
  bool server_ban_notices = true;
  std::function<std::int64_t()> unix_now;  // empty: the system clock
};

// Demote: the requester is set to Leech by the console user (the target passed as a field of its
// own, never re-split) and gets the notice "Your user level is being set to <level 0 name>." as
// message 404, which is the result. Ban: the lower-cased name is banned from any address for the
// ban minutes, unless it holds '*' or '?' (a ban of such a name would be a pattern matching other
// users: nothing is stored and "KORVANE_TRANSFER_FLOOD_DEGRADED ban-target-wildcard" is written);
// a new ban is announced to the operators watching SBAN and handed to the links as 8022; in every
// case the user's IPv4 addresses are recorded in the address window and every session of the
// user is told to stop. None and Refuse do nothing.
rt::Awaitable<std::optional<protocol::Bytes>> apply_transfer_flood_action(TransferFloodContext context,
                                                                          TransferFloodAction action);

// Whether the name belongs to a registered friend account; false for an unregistered name and
// when the account cannot be read.
rt::Awaitable<bool> is_friend_user(std::shared_ptr<login_auth::LoginAuthService> accounts, std::string user_name);

}  // namespace korvane::transfer_relays
