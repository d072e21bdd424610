#pragma once
// The online users page built from the registry's copy: the default order walks the registry's
// name-key index from the cursor's user on and copies only the page; a sort copies every user,
// orders them (ties by the hidden order key: the folded name, NUL, the entry id) and skips the
// cursor's row count. The page's context is the registry revision followed by ":0:0", so any
// login or logout makes older cursors stale. Blocking (the registry lock).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "admin/operations/management/lists/read_model.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}

namespace korvane::admin_management {

// The address shown for and used against an online user: the dotted IPv4 text when the session
// has one; otherwise its IPv6 text unless it is :: or an IPv4-mapped address; otherwise none.
std::optional<std::string> user_address_text(const std::array<std::uint8_t, 5>& ipv4_field,
                                             const bans::IpAddress& peer);

[[nodiscard]] std::expected<ManagementPage<OnlineUserRow>, PageError> read_online_users_page(
    const session_registry::SessionRegistry& registry, const ListRequest& request, std::string_view server_name,
    const open_nap_settings::RoleDisplayNames& level_names);

}  // namespace korvane::admin_management
