#pragma once
// The console's actions on users: POST /api/v1/admin/users/online/actions (one action on up to
// 500 online users by name), POST /api/v1/admin/users/registered/actions (one action on up to
// 500 accounts by id), DELETE /api/v1/admin/users/registered/{id} (unregister, then disconnect)
// and PUT or DELETE /api/v1/admin/users/registered/{id}/friend. The lists are checked whole
// before any user is touched (400 "invalid_user_action"); then each entry is handled in turn,
// completely, through the management backend, audited, and given its own result word, so that a
// failure on one user never stops the others.

#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/operations/management/routes/management_action_routes.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kRouteOnlineUserActions = "/api/v1/admin/users/online/actions";
inline constexpr std::string_view kRouteRegisteredUserActions = "/api/v1/admin/users/registered/actions";
inline constexpr std::string_view kRouteRegisteredUser = "/api/v1/admin/users/registered/{id}";
inline constexpr std::string_view kRouteRegisteredFriend = "/api/v1/admin/users/registered/{id}/friend";

// The most names or ids one action request may carry.
inline constexpr std::size_t kMaxActionTargets = 500;

// "ok", "not_found", "rejected", "conflict", "unavailable".
std::string_view result_word(ManagementChangeResult result);

// Not empty, and no white space, control character, "!" or double quote anywhere.
bool is_plausible_nickname(std::string_view name);

// The reason an action goes on with: for one that takes a reason (a ban, a disconnect, a muzzle),
// an absent reason is empty and a present one must hold no control character; any other action
// must carry none at all. None: refused.
std::optional<std::string> optional_reason_text(bool takes_reason, const std::optional<std::string>& reason);

void mount_user_action_routes(admin_http::Router& router, std::shared_ptr<const ManagementActionState> state);

}  // namespace korvane::admin_management
