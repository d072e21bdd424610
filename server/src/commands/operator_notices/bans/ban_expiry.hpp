#pragma once
// Removing the bans whose time has run out, with one operator notice per removed ban, and the
// texts of that notice. Runs on its caller's task; the removal is one store job of the login
// auth service on the blocking pool, skipped when the current ban index shows no expired ban.

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/bans/ban_store_rows.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "rt/awaitable.hpp"

namespace korvane::operator_notices {

// "<user>!<address>", "*" standing for the part a ban does not name.
std::string expired_ban_target_text(const bans::BanRecord& ban);

// SBAN for a ban whose setter begins with "server:" in any ASCII letter case, MBAN otherwise.
std::uint64_t expired_ban_category(std::string_view setter);

// BAN_EXPIRED_WALLOP: "<server> removed ban on <target> (<reason>): expired after <duration>".
std::string render_ban_expired_wallop_text(protocol_text::ProtocolLocale locale, std::string_view server,
                                           std::string_view target, std::string_view reason,
                                           std::uint64_t elapsed_seconds);

// False when the ban index in memory shows that no ban has run out by `now` (Unix seconds), so
// that run_ban_expiry has nothing to do; true otherwise (also when memory cannot tell).
bool ban_expiry_due(const login_auth::LoginAuthService& store, std::int64_t now);

// Removes every ban whose expiry is set and earlier than `now` (Unix seconds) and tells the
// operators who watch the ban's category. A store failure writes
// "OPENNAP_BAN_EXPIRY_DEGRADED persistence" and tells nobody; the next run tries again.
rt::Awaitable<void> run_ban_expiry(NoticeDeliveryContext context,
                                   std::shared_ptr<const login_auth::LoginAuthService> store, std::int64_t now);

}  // namespace korvane::operator_notices
