// NickServ "register" registers the user's own name once its password is set: the account is
// written from the live session (the level it has, the password it now holds), the user's
// sessions switch to registered, the operators are told, and the user hears what happened.
// Only the user's own name is ever registered here, and only after NickServ's own check of the
// level (Moderator and above, a User while self-registration is allowed).

#include <ctime>
#include <utility>

#include "commands/execution/service_nicknames/service_verbs.hpp"
#include "storage/db/random_uuid.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "message_types.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/user_lookup/shared_lookups.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

constexpr std::uint64_t kRegisterNoticeCategory = 0x200000;  // the REGISTER user mode

std::string own_registration_level_name(const ExecutionFrame& frame, std::uint8_t level) {
  const auto& names = frame.execution().handlers.level_names;
  if (!names) return std::to_string(level);
  return user_lookup::level_display_name(*names, level);
}

FrameList own_registration_notice(const ExecutionFrame& frame, const std::string& text, bool utf8) {
  FrameList frames;
  if (auto notice = service_notice(frame, ServiceNick::NickServ, text, utf8)) frames.push_back(std::move(*notice));
  return frames;
}

FrameList own_name_already_registered(const ExecutionFrame& frame, const std::string& name, std::uint8_t level, bool utf8) {
  return own_registration_notice(
      frame,
      protocol_text::render_protocol_text(Key::REGISTER_ALREADY_ONLINE, frame.runtime().protocol_locale,
                                          {{"username", name}, {"level_name", own_registration_level_name(frame, level)}}),
      utf8);
}

// The account as the live session stands: its name, level, password, totals and stored flags.
std::optional<accounts::AccountWrite> own_account_write(const session_registry::SessionRegistry::IdentityWithPassword& live) {
  const auto& identity = live.identity;
  auto id = db::random_uuid_v4();
  if (!id) return std::nullopt;
  accounts::AccountWrite write;
  write.new_id = *id;
  write.level = identity.level;
  write.username = identity.display_name;
  write.credential = protocol::SecretBytes(live.login_password.expose().view());
  write.created_by = identity.display_name;
  write.last_set_by = identity.display_name;
  const std::time_t now = std::time(nullptr);
  write.last_seen = now == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(now);
  write.downloads = static_cast<std::int64_t>(identity.downloads_total);
  write.uploads = static_cast<std::int64_t>(identity.uploads_total);
  write.state_bits = static_cast<std::int64_t>(user_lookup::pack_session_flag_bits(
      0, user_lookup::stored_flags_of(identity), live.hides_whois));
  write.wallop_preference = identity.hides_wallop ? accounts::WallopPreference::Hidden : accounts::WallopPreference::Visible;
  return write;
}

}  // namespace

rt::Awaitable<FrameList> register_own_name(ExecutionFrame frame, session_registry::SessionHandle session, bool utf8) {
  const auto& registry = frame.runtime().session_registry;
  const auto& accounts_service = frame.runtime().login_auth;
  if (!registry || !accounts_service) co_return FrameList{};
  auto live = registry->session_identity_with_password(session);
  if (!live || !*live) co_return FrameList{};
  const std::string name = (*live)->identity.display_name;
  if ((*live)->identity.user_id) co_return own_name_already_registered(frame, name, (*live)->identity.level, utf8);

  auto finding = login_auth::find_account_for_operator(*accounts_service, name);
  auto found = co_await std::move(finding);
  if (!found) co_return FrameList{};
  if (*found) co_return own_name_already_registered(frame, (**found).username, (**found).level, utf8);

  auto write = own_account_write(**live);
  if (!write) co_return FrameList{};
  const std::uint8_t level = write->level;
  const bool muzzled = (*live)->identity.muzzled;
  auto writing = login_auth::write_account_for_operator(*accounts_service, frame.slot, std::move(*write));
  auto written = co_await std::move(writing);
  // A store refusal (the name was registered meanwhile) or failure: nothing changed, nothing said.
  if (!written) co_return FrameList{};

  const ExecutionContext& context = frame.execution();
  auto projected = registry->project_registration_onto_sessions(session, *written, level, muzzled);
  if (!projected) write_execution_line(frame, "KORVANE_ADMIN_REGISTER_DEGRADED local-session-projection");
  if (context.password_change.account_changes) context.password_change.account_changes(name);

  const std::string level_name = own_registration_level_name(frame, level);
  const std::string text = protocol_text::render_protocol_text(
      Key::REGISTER_WALLOP, frame.runtime().protocol_locale, {{"actor", name}, {"target", name}, {"level_name", level_name}});
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::register_,
                                          .actor_is_user = true,
                                          .actor = name,
                                          .target = name};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::level, level_name);
  (void)operator_notices::send_privileged_mutation_notice(context.handlers.notices, kRegisterNoticeCategory, text,
                                                          std::move(notice));
  // The linked servers learn it as a registration of the name without a password.
  auto handing_over = privileged_link_broadcast::broadcast_privileged_link_command(context.handlers.links,
                                                                                   protocol::kRegisterUserType, name,
                                                                                   name, 0);
  co_await std::move(handing_over);
  co_return own_registration_notice(frame, text, utf8);
}

}  // namespace korvane::command_execution
