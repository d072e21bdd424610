#include "commands/operator_notices/bans/ban_expiry.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/text_helpers.hpp"
#include "storage/bans/ban_store.hpp"

namespace korvane::operator_notices {
namespace {

constexpr std::string_view kServerSetterPrefix = "server:";

}  // namespace

std::string expired_ban_target_text(const bans::BanRecord& ban) {
  const std::string_view user = ban.username.empty() ? std::string_view("*") : ban.username;
  const std::string_view address = ban.ip_address.empty() ? std::string_view("*") : ban.ip_address;
  std::string text;
  text.reserve(user.size() + address.size() + 1);
  text.append(user).append("!").append(address);
  return text;
}

std::uint64_t expired_ban_category(std::string_view setter) {
  // The prefix is ASCII, so comparing its seven bytes never splits a character of the setter
  // that matches it.
  if (setter.size() >= kServerSetterPrefix.size() &&
      encoding::equal_ignoring_ascii_case(setter.substr(0, kServerSetterPrefix.size()), kServerSetterPrefix)) {
    return notice_category::kSban;
  }
  return notice_category::kMban;
}

std::string render_ban_expired_wallop_text(protocol_text::ProtocolLocale locale, std::string_view server,
                                           std::string_view target, std::string_view reason,
                                           std::uint64_t elapsed_seconds) {
  const std::string elapsed = protocol_text::format_duration_text(locale, elapsed_seconds);
  return protocol_text::render_protocol_text(
      protocol_text::Key::BAN_EXPIRED_WALLOP, locale,
      {{"server", server}, {"target", target}, {"reason", reason}, {"elapsed", elapsed}});
}

bool ban_expiry_due(const login_auth::LoginAuthService& store, std::int64_t now) {
  return bans::expired_ban_in_memory(store.database(), now) != std::optional<bool>(false);
}

rt::Awaitable<void> run_ban_expiry(NoticeDeliveryContext context,
                                   std::shared_ptr<const login_auth::LoginAuthService> store, std::int64_t now) {
  // The current ban index shows that nothing has expired: no store job (every login asks).
  if (!ban_expiry_due(*store, now)) co_return;
  auto removed = co_await login_auth::expire_bans(*store, now);
  if (!removed) {
    write_diagnostic(context.diagnostics, "OPENNAP_BAN_EXPIRY_DEGRADED persistence");
    co_return;
  }
  for (const bans::BanRecord& ban : *removed) {
    const std::string target = expired_ban_target_text(ban);
    const std::uint64_t elapsed =
        now > 0 && static_cast<std::uint64_t>(now) > ban.banned_at ? static_cast<std::uint64_t>(now) - ban.banned_at
                                                                   : 0;
    const std::string text =
        render_ban_expired_wallop_text(context.locale, context.server_name.name(), target, ban.reason, elapsed);
    OperatorNotice notice{.kind = NoticeKind::banExpire,
                          .actor_is_user = false,
                          .actor = context.server_name.name(),
                          .target = target,
                          .fields = {}};
    (void)send_privileged_mutation_notice(context, expired_ban_category(ban.admin), text, std::move(notice));
  }
}

}  // namespace korvane::operator_notices
