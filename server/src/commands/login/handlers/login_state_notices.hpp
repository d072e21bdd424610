#pragma once
// The notices around a committed login: the user hears about a privileged level and about being
// cloaked; the operators (and, through the remote wallop relay, the linked servers) hear that a
// privileged user, a leech or a cloaked user arrived. Each notice stands alone: one that cannot be
// built is skipped with its degraded line and the others still go.

#include <cstdint>
#include <vector>

#include "bytes.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::login_handlers {

// The user-mode bit with which operators hide leech arrivals.
inline constexpr std::uint64_t kLeechNoticeCategory = 0x4000000;

// The frames for the user (none, the level notice, the cloak notice, in that order); the
// operator notices are delivered here. A session that is gone causes nothing.
rt::Awaitable<std::vector<protocol::Bytes>> send_login_state_notices(const LoginHandlerContext& context,
                                                                     session_registry::SessionHandle session);

}  // namespace korvane::login_handlers
