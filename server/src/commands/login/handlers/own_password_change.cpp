#include "commands/login/handlers/own_password_change.hpp"

#include <algorithm>

#include "frame.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/text_arguments/text_commands.hpp"
#include "wire_text.hpp"

namespace korvane::login_handlers {
namespace {

constexpr std::size_t kMaxOwnPasswordBytes = 1024;

bool has_control_byte(std::string_view password) {
  return std::any_of(password.begin(), password.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The catalog text as a 404 frame for the session, or along the route when there is one.
std::optional<protocol::Bytes> password_reply_frame(const LoginHandlerContext& context, protocol_text::Key key,
                                                    const std::optional<protocol::NoticeTarget>& route, bool utf8) {
  auto encoded =
      protocol::encode_wire_text(protocol_text::lookup_protocol_text(key, context.notices.locale), utf8);
  if (!encoded) return std::nullopt;
  return protocol::build_notice_message({context.notices.max_payload, utf8}, false, route, encoded->view());
}

rt::Awaitable<OwnPasswordOutcome> change_account_password(const LoginHandlerContext& context,
                                                          const PasswordChangeServices& services,
                                                          const PasswordChangeCommand& command,
                                                          const session_registry::AccountId& account,
                                                          PasswordChanged changed) {
  auto& registry = *context.notices.registry;
  // A registered session keeps a password only once one was set for it in this run; without one
  // the store alone decides.
  auto current = registry.session_identity_with_password(command.session);
  if (!current || (*current && (*current)->identity.user_id != account)) {
    write_handler_line(context, "KORVANE_PASSWORD_CHANGE_DEGRADED session-state");
    co_return PasswordUnchanged{};
  }
  const bool sessions_keep_password = current->has_value();
  if (sessions_keep_password && (*current)->login_password == command.new_password) co_return PasswordUnchanged{};
  if (!services.store) {
    write_handler_line(context, "KORVANE_PASSWORD_CHANGE_DEGRADED infrastructure");
    co_return PasswordUnchanged{};
  }
  auto storing = services.store->store_account_password(account, command.new_password);
  const PasswordStoreAnswer answer = co_await std::move(storing);
  switch (answer) {
    case PasswordStoreAnswer::Refused:
      co_return PasswordRejected{changed.error_notices};
    case PasswordStoreAnswer::AccountState:
      write_handler_line(context, "KORVANE_PASSWORD_CHANGE_DEGRADED account-state");
      co_return PasswordUnchanged{};
    case PasswordStoreAnswer::Infrastructure:
      write_handler_line(context, "KORVANE_PASSWORD_CHANGE_DEGRADED infrastructure");
      co_return PasswordUnchanged{};
    case PasswordStoreAnswer::Stored:
    case PasswordStoreAnswer::StoredWithChangeEvent:
      break;
  }
  // Stored: the live sessions follow. Their failure leaves the stored change in force.
  if (sessions_keep_password &&
      !registry.set_account_password_on_sessions(command.session, account, command.new_password)) {
    write_handler_line(context, "KORVANE_PASSWORD_CHANGE_DEGRADED session-state");
  }
  if (answer == PasswordStoreAnswer::StoredWithChangeEvent && services.account_changes) {
    services.account_changes(changed.user_name);
  }
  co_return changed;
}

}  // namespace

bool own_password_acceptable(const PasswordChangeServices& services, std::string_view password,
                             std::string_view user_name, bool utf8) {
  if (services.minimum_length &&
      !text_arguments::password_meets_minimum(*services.minimum_length, password, utf8)) {
    return false;
  }
  if (!policy_lists::password_acceptable(services.deny_list.get(), password, user_name, utf8)) return false;
  if (password.size() > kMaxOwnPasswordBytes) return false;
  return !has_control_byte(password);
}

rt::Awaitable<OwnPasswordOutcome> change_own_password(const LoginHandlerContext& context,
                                                      const PasswordChangeServices& services,
                                                      const PasswordChangeCommand& command) {
  auto& registry = *context.notices.registry;
  auto snapshot = registry.snapshot_session(command.session);
  if (!snapshot || !*snapshot) co_return PasswordUnchanged{};
  const auto& identity = (*snapshot)->identity;
  const bool error_notices = !identity.hides_error;
  if (!own_password_acceptable(services, command.new_password.expose().view(), identity.display_name, command.utf8)) {
    co_return PasswordRejected{error_notices};
  }
  PasswordChanged changed{identity.display_name, error_notices};
  if (identity.user_id) {
    auto changing = change_account_password(context, services, command, *identity.user_id, std::move(changed));
    co_return co_await std::move(changing);
  }
  auto replaced = registry.change_login_password(command.session, command.new_password);
  if (!replaced || *replaced == session_registry::LoginPasswordChange::RegisteredAccount) {
    write_handler_line(context, "KORVANE_PASSWORD_CHANGE_DEGRADED session-state");
    co_return PasswordUnchanged{};
  }
  if (*replaced == session_registry::LoginPasswordChange::Unchanged) co_return PasswordUnchanged{};
  co_return changed;
}

std::vector<protocol::Bytes> own_password_change_reply(const LoginHandlerContext& context,
                                                       const OwnPasswordOutcome& outcome,
                                                       const PasswordChangeCommand& command) {
  std::vector<protocol::Bytes> frames;
  std::optional<protocol::Bytes> frame;
  if (const auto* rejected = std::get_if<PasswordRejected>(&outcome)) {
    if (rejected->error_notices) {
      frame = password_reply_frame(context, protocol_text::Key::SHARE_INVALID_ARGUMENTS, std::nullopt, command.utf8);
    }
  } else if (const auto* changed = std::get_if<PasswordChanged>(&outcome)) {
    if (command.notice_route || changed->error_notices) {
      frame = password_reply_frame(context, protocol_text::Key::SET_PASS_CHANGED, command.notice_route, command.utf8);
    }
  }
  if (frame) frames.push_back(std::move(*frame));
  return frames;
}

rt::Awaitable<void> answer_own_password_change(const LoginHandlerContext& context, OwnPasswordOutcome outcome,
                                               const PasswordChangeCommand& command,
                                               std::function<void(std::vector<protocol::Bytes>)> send) {
  auto frames = own_password_change_reply(context, outcome, command);
  if (!frames.empty() && send) send(std::move(frames));
  const auto* changed = std::get_if<PasswordChanged>(&outcome);
  if (!changed) co_return;
  auto handing = privileged_link_broadcast::broadcast_password_change_to_links(context.links, changed->user_name,
                                                                               command.payload, command.utf8);
  co_await std::move(handing);
}

}  // namespace korvane::login_handlers
