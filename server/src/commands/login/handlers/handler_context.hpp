#pragma once
// What the login handlers use of the runtime context. Every member is shared, so a copy shares
// all state with the context it was copied from.

#include <cstdint>
#include <memory>
#include <string_view>

#include "commands/login/decision/recent_address_window.hpp"
#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "settings/control/live_cells.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "commands/user_lookup/lookup_context.hpp"

namespace korvane::login_handlers {

// Why a registered login was refused; the payload of the session's exit reason.
using LoginRejectReason = open_nap_session::RegisteredLoginRejection;

struct LoginHandlerContext {
  // Registry, server name, payload limit, protocol language, operation log and diagnostics.
  operator_notices::NoticeDeliveryContext notices;
  user_lookup::LookupContext lookup;
  privileged_link_broadcast::LinkHandoverContext links;
  // The reconnect window and the switches that turn it on (none: the built-in defaults).
  std::shared_ptr<login::RecentAddressWindow> reconnect_window;
  std::shared_ptr<rt::Mutex<open_nap_settings::LoginRateLimits>> login_rate_limits;
  // The level display names (none: the built-in names).
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
};

// Writes the line on the context's diagnostic stream.
void write_handler_line(const LoginHandlerContext& context, std::string_view line);

// The display name of the level from the live names.
std::string handler_level_name(const LoginHandlerContext& context, std::uint8_t level);

}  // namespace korvane::login_handlers
