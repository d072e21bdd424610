#pragma once
// The online users page built from the registry's copy: the default order walks the registry's
// name-key index from the cursor's user on and copies only the page; a sort copies every user,
// orders them (ties by the hidden order key: the folded name, NUL, the entry id) and skips the
// cursor's row count. The page's context is the registry revision followed by ":0:0", so any
// login or logout makes older cursors stale. Blocking (the registry lock).

#include <expected>

#include "admin/management/read_model.hpp"
#include "settings/documents/runtime_sub_records.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}

namespace korvane::admin_management {

[[nodiscard]] std::expected<ManagementPage<OnlineUserRow>, PageError> read_online_users_page(
    const session_registry::SessionRegistry& registry, const ListRequest& request, std::string_view server_name,
    const open_nap_settings::RoleDisplayNames& level_names);

}  // namespace korvane::admin_management
