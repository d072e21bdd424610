#include "commands/login/handlers/login_state_notices.hpp"

#include <fmt/format.h>

#include "frame.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/terminals/terminal_disconnects.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::login_handlers {
namespace {

using operator_notices::NoticeField;
using operator_notices::NoticeKind;
using operator_notices::OperatorNotice;
using protocol_text::Key;

constexpr std::uint8_t kLeechLevel = 0;
constexpr std::uint8_t kFirstPrivilegedLevel = 2;
constexpr std::uint8_t kLevelWallopCategory = 7;
constexpr std::uint8_t kLeechWallopCategory = 22;
constexpr std::uint8_t kCloakWallopCategory = 11;

std::optional<protocol::Bytes> own_notice_frame(const LoginHandlerContext& context, std::string_view text, bool utf8) {
  auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_error_message(encoded->view(), context.notices.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

// The level-change notice of an arrival: actor the server, field "<level name> (<level>)".
OperatorNotice arrival_level_notice(const LoginHandlerContext& context, std::string_view user,
                                    std::string_view level_name, std::uint8_t level) {
  OperatorNotice notice{.kind = NoticeKind::levelChange,
                        .actor_is_user = false,
                        .actor = context.notices.server_name.name(),
                        .target = std::string(user),
                        .fields = {}};
  operator_notices::add_notice_field_owned(notice, NoticeField::level, fmt::format("{} ({})", level_name, level));
  return notice;
}

// The user's own session hears of its arrival through its own frames only.
operator_notices::RecipientList without_session(operator_notices::RecipientList recipients,
                                                const session_registry::SessionHandle& session) {
  if (recipients) {
    std::erase_if(*recipients, [&](const session_registry::RecipientSnapshot& r) { return r.share_key == session; });
  }
  return recipients;
}

}  // namespace

rt::Awaitable<std::vector<protocol::Bytes>> send_login_state_notices(const LoginHandlerContext& context,
                                                                     session_registry::SessionHandle session) {
  std::vector<protocol::Bytes> own;
  auto snapshot = context.notices.registry->snapshot_session(session);
  if (!snapshot || !*snapshot) co_return own;
  const auto& identity = (*snapshot)->identity;
  const std::uint8_t level = identity.level;
  const std::string& user = identity.display_name;
  const std::string level_name = handler_level_name(context, level);
  const std::string level_text = std::to_string(level);
  const auto locale = context.notices.locale;

  if (level >= kFirstPrivilegedLevel) {
    const std::string text = protocol_text::render_protocol_text(
        Key::SERVER_LEVEL_SET, locale,
        {{"server_name", context.notices.server_name.name()}, {"level_name", level_name}, {"level", level_text}});
    if (auto frame = own_notice_frame(context, text, identity.utf8_text)) {
      own.push_back(std::move(*frame));
    } else {
      write_handler_line(context, "KORVANE_LOGIN_STATE_NOTICE_DEGRADED own-level-encoding");
    }
  }
  if (identity.cloaked) {
    if (auto frame = operator_notices::cloak_self_notice_frames(locale, true, context.notices.max_payload,
                                                                identity.utf8_text)) {
      own.push_back(std::move(*frame));
    } else {
      write_handler_line(context, "KORVANE_LOGIN_STATE_NOTICE_DEGRADED own-cloak-encoding");
    }
  }

  if (level >= kFirstPrivilegedLevel || level == kLeechLevel) {
    const bool leech = level == kLeechLevel;
    std::string text = protocol_text::render_protocol_text(
        Key::LEVEL1, locale,
        {{"server", context.notices.server_name.name()}, {"target", user}, {"level", level_text}, {"level_name", level_name}});
    const std::uint64_t category = leech ? kLeechNoticeCategory : session_registry::category::kLevel;
    auto recipients = leech ? context.notices.registry->collect_category_wallop_recipients(category)
                            : without_session(context.notices.registry->collect_level_wallop_recipients(), session);
    (void)operator_notices::deliver_operator_notice(
        context.notices, category, recipients, text,
        leech ? "KORVANE_LOGIN_STATE_NOTICE_DEGRADED leech" : "KORVANE_LOGIN_STATE_NOTICE_DEGRADED level",
        arrival_level_notice(context, user, level_name, level));
    auto relaying = privileged_link_broadcast::broadcast_remote_wallop(
        context.links, leech ? kLeechWallopCategory : kLevelWallopCategory, std::move(text));
    co_await std::move(relaying);
  }

  if (identity.cloaked) {
    std::string text = protocol_text::render_protocol_text(Key::CLOAKED, locale, {{"username", user}});
    OperatorNotice notice{
        .kind = NoticeKind::cloak, .actor_is_user = true, .actor = user, .target = user, .fields = {}};
    auto recipients = without_session(context.notices.registry->collect_cloak_notice_recipients(), session);
    (void)operator_notices::deliver_operator_notice(context.notices, session_registry::category::kCloak, recipients,
                                                    text, "KORVANE_LOGIN_STATE_NOTICE_DEGRADED cloak",
                                                    std::move(notice));
    auto relaying =
        privileged_link_broadcast::broadcast_remote_wallop(context.links, kCloakWallopCategory, std::move(text));
    co_await std::move(relaying);
  }
  co_return own;
}

}  // namespace korvane::login_handlers
