#include "commands/operator_notices/bans/ban_reflection.hpp"

#include <limits>
#include <span>

#include "settings/access_rules/access_rule_store.hpp"
#include "arguments.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/utc_time_text.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::operator_notices {
namespace {

std::string address_text(const access_rules::PeerAddress& address) {
  if (address.family == bans::IpAddress::Family::V6) return bans::format_ipv6_canonical(address);
  const auto& b = address.bytes;
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

bool notices_on(const std::shared_ptr<const std::atomic<bool>>& flag) { return !flag || flag->load(); }

// Inserts the ban; true when it is new. A failure is logged and answers false.
bool insert_reflected_ban(const ReflectionContext& context, const std::string& address) {
  auto id = db::random_uuid_v4();
  const std::int64_t expires = context.now > std::numeric_limits<std::int64_t>::max() - kReflectedBanSeconds
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : context.now + kReflectedBanSeconds;
  auto banned_text = db::format_utc_seconds(context.now);
  auto expires_text = db::format_utc_seconds(expires);
  if (!id || !banned_text || !expires_text) {
    write_diagnostic(context.notices.diagnostics, "KORVANE_ACCESS_BAN_REFLECT_DEGRADED write-failed");
    return false;
  }
  const bans::NewBan ban{.id = *id,
                         .username = std::nullopt,
                         .ip_address = address,
                         .admin = "server: " + context.notices.server_name.name(),
                         .reason = std::string(kReflectedBanReason),
                         .banned_at_utc = *banned_text,
                         .expires_at_utc = *expires_text,
                         .banned_at = context.now,
                         .expires_at = expires};
  const auto inserted = bans::insert_ban(*context.database, ban);
  if (inserted) return true;
  if (inserted.error().kind() != db::StoreErrorKind::BanAlreadyExists) {
    write_diagnostic(context.notices.diagnostics, "KORVANE_ACCESS_BAN_REFLECT_DEGRADED write-failed");
  }
  return false;
}

void announce_reflected_ban(const ReflectionContext& context, const std::string& mask) {
  const NoticeDeliveryContext& notices = context.notices;
  if (notices_on(context.server_ban_notices)) {
    const std::string duration = protocol_text::format_duration_text(notices.locale, kReflectedBanSeconds);
    const std::string text = protocol_text::render_protocol_text(
        protocol_text::Key::BAN_ADDED_WALLOP, notices.locale,
        {{"server", notices.server_name.name()}, {"target", mask}, {"duration", duration}, {"reason", kReflectedBanReason}});
    OperatorNotice notice{.kind = NoticeKind::banAdd,
                          .actor_is_user = false,
                          .actor = notices.server_name.name(),
                          .target = mask,
                          .fields = {}};
    add_notice_field(notice, NoticeField::reason, kReflectedBanReason);
    (void)send_privileged_mutation_notice(notices, notice_category::kSban, text, std::move(notice));
  }
  if (context.links != nullptr) {
    context.links->relay_text_to_links(8022, "", reflected_ban_link_text(mask, notices.server_name.name()), 2);
  }
}

}  // namespace

void reflect_access_rule_into_bans(const ReflectionContext& context, const access_rules::PeerAddress& address) {
  if (context.database == nullptr) return;
  const auto rules = access_rules::load_access_control_rules(*context.database);
  if (!rules) {
    write_diagnostic(context.notices.diagnostics, "KORVANE_ACCESS_BAN_REFLECT_DEGRADED rules-unavailable");
    return;
  }
  const std::string text = address_text(address);
  const std::string mask = "*!" + text;
  for (const access_rules::AccessRule& rule : *rules) {
    if (!rule.enabled || rule.action != static_cast<std::uint8_t>(access_rules::AccessAction::reflect_ban)) continue;
    if (!access_rules::match_access_rules(std::span(&rule, 1), address, context.resolver).reflect_ban) continue;
    if (insert_reflected_ban(context, text)) announce_reflected_ban(context, mask);
  }
}

std::string reflected_ban_link_text(std::string_view mask, std::string_view server_name) {
  std::string out;
  protocol::push_argument(out, protocol::quote_wire_argument(mask));
  protocol::push_argument(out, protocol::quote_wire_argument(server_name));
  protocol::push_decimal_argument(out, kReflectedBanSeconds);
  protocol::push_argument(out, protocol::quote_wire_argument(kReflectedBanReason));
  protocol::push_argument(out, "0");
  return out;
}

std::optional<std::string> keep_if_server_ban_notices_on(std::optional<std::string> text,
                                                         const std::shared_ptr<const std::atomic<bool>>& notices) {
  if (!notices_on(notices)) return std::nullopt;
  return text;
}

std::uint64_t read_ban_default_timeout(const db::MainDatabase* database, const DiagnosticWriter& diagnostics) {
  if (database == nullptr) return kFallbackBanTimeoutSeconds;
  const auto loaded = open_nap_settings::read_open_nap_settings(*database);
  if (!loaded) {
    write_diagnostic(diagnostics, "KORVANE_BAN_DEFAULT_TIMEOUT_DEGRADED settings-unreadable");
    return kFallbackBanTimeoutSeconds;
  }
  if (!*loaded) return kFallbackBanTimeoutSeconds;
  return (*loaded)->settings.default_ban_timeout_secs;
}

}  // namespace korvane::operator_notices
