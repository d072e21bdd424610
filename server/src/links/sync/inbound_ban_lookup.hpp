#pragma once
// The ban that applies to a user a link reports: searched in the ban list the link delivered in
// its initial state, then among the stored bans, which the list adds to and never replaces. The
// same matcher as a local login: the first active ban, in list (row) order, whose address pattern
// applies to the address or whose user pattern matches the name. Blocking when it reads the
// store.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "links/sync/link_sync_hook.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::server_link {

// kBanLookup when the store cannot be read.
[[nodiscard]] HookResult<std::optional<InboundBan>> find_inbound_ban_in(
    const db::MainDatabase& database, std::string_view user, std::string_view address, std::int64_t now,
    std::optional<std::span<const server_link_persistence::LinkBanRecord>> received);

}  // namespace korvane::server_link
