// Kinds 1, 2 and 3: whether a nickname is free, whether a nickname and password would be
// accepted, and the user's own password change.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "cp932.hpp"
#include "frame.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "message_types.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "protocol/text/catalog.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/context/canned_replies.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using open_nap_session::PasswordCheckAnswer;
using open_nap_session::PasswordCheckAnswerKind;
using open_nap_session::SessionExitReason;

constexpr std::uint16_t kNameFreeType = 8;
constexpr std::uint16_t kNameTakenType = 9;  // registered, online or reserved
constexpr std::uint16_t kNameInvalidType = 10;

// The nickname as strict CP932, valid as a user name under the server's user-name mode.
std::optional<std::string> name_check_nickname(std::string_view bytes) {
  auto decoded = encoding::decode_cp932_text(bytes);
  if (!decoded) return std::nullopt;
  if (!accounts::validate_user_name(*decoded, accounts::link_user_name_mode())) return std::nullopt;
  return std::move(*decoded);
}

// The registry's answer for the name: online or reserved, or the error's text.
std::expected<bool, std::string> name_check_in_registry(const ExecutionFrame& frame, std::string_view name) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) return std::unexpected(std::string("no session registry"));
  auto held = registry->is_name_in_registry(name);
  if (!held) return std::unexpected(std::string(session_registry::to_string(held.error())));
  return *held;
}

// Kind 1's answer type for a valid, unreserved name.
rt::Awaitable<std::uint16_t> nickname_answer_type(ExecutionFrame frame, std::string name) {
  const auto service = frame.runtime().login_auth;
  if (!service) {
    write_execution_line(frame, fmt::format("KORVANE_NICKNAME_CHECK_DEGRADED account={}",
                                            login_auth::message(login_auth::LoginAuthError::Unavailable)));
    co_return kNameTakenType;
  }
  auto registered = co_await login_auth::has_registered_account(*service, name);
  if (!registered) {
    write_execution_line(frame,
                         fmt::format("KORVANE_NICKNAME_CHECK_DEGRADED account={}", login_auth::message(registered.error())));
    co_return kNameTakenType;
  }
  if (*registered) co_return kNameTakenType;
  auto held = name_check_in_registry(frame, name);
  if (!held) {
    write_execution_line(frame, fmt::format("KORVANE_NICKNAME_CHECK_DEGRADED registry={}", held.error()));
    co_return kNameTakenType;
  }
  co_return *held ? kNameTakenType : kNameFreeType;
}

// The ALREADY_LOGGED_IN text as a frame of the given type, in the session's text mode.
std::optional<protocol::Bytes> already_logged_in_frame(const ExecutionFrame& frame, std::uint16_t type, bool utf8) {
  const auto text = protocol_text::lookup_protocol_text(protocol_text::Key::ALREADY_LOGGED_IN, frame.runtime().protocol_locale);
  auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) return std::nullopt;
  auto built = protocol::encode_frame_bytes(type, encoded->view(), static_cast<std::size_t>(frame.runtime().frame_limit));
  if (!built) return std::nullopt;
  return std::move(*built);
}

PasswordCheckAnswer password_check_reply(PasswordCheckAnswerKind kind, std::optional<protocol::Bytes> frame) {
  PasswordCheckAnswer answer;
  if (!frame) return answer;  // Silent
  answer.kind = kind;
  answer.frames.push_back(std::move(*frame));
  return answer;
}

// The refusal: the fixed "invalid user name or password" login error.
std::optional<protocol::Bytes> password_check_refusal(const ExecutionFrame& frame) {
  const auto canned = runtime_bootstrap::current_canned(frame.runtime().canned);
  if (!canned) return std::nullopt;
  return canned->wrong_password_rejection;
}

// Kind 2's answer for a check made before login.
rt::Awaitable<PasswordCheckAnswer> password_check_answer(ExecutionFrame frame, SessionCommand command) {
  const std::string_view name_bytes =
      command.request && !command.request->fields.empty() ? command.request->fields.front().view() : std::string_view();
  auto name = name_check_nickname(name_bytes);
  if (!name || user_lookup::is_reserved_nickname(frame.execution().reserved_names, *name)) {
    co_return password_check_reply(PasswordCheckAnswerKind::Reply, password_check_refusal(frame));
  }
  auto held = name_check_in_registry(frame, *name);
  if (!held) {
    write_execution_line(frame, fmt::format("KORVANE_PASSWORD_CHECK_DEGRADED registry={}", held.error()));
    co_return PasswordCheckAnswer{};
  }
  // Online or held by a login under way: refused without looking at the password, and the
  // connection goes on. The already-logged-in notice is for an asker that is itself logged in; a
  // connection that has not logged in reads only a password check's own answers.
  if (*held) co_return password_check_reply(PasswordCheckAnswerKind::Reply, password_check_refusal(frame));
  const auto service = frame.runtime().login_auth;
  if (!service) {
    write_execution_line(frame, fmt::format("KORVANE_PASSWORD_CHECK_DEGRADED account={}",
                                            login_auth::message(login_auth::LoginAuthError::Unavailable)));
    co_return PasswordCheckAnswer{};
  }
  protocol::SecretBytes password = command.secret ? std::move(*command.secret) : protocol::SecretBytes();
  command.secret.reset();
  auto verdict = co_await login_auth::verify_account_password(*service, frame.slot, *name, std::move(password));
  if (!verdict) {
    write_execution_line(frame,
                         fmt::format("KORVANE_PASSWORD_CHECK_DEGRADED account={}", login_auth::message(verdict.error())));
    co_return PasswordCheckAnswer{};
  }
  if (*verdict != login::PasswordVerdict::Match) {
    // A wrong password, or a name without an account: refused, and the connection ends, so a
    // client cannot try passwords one after the other on it.
    co_return password_check_reply(PasswordCheckAnswerKind::ReplyThenWrongPassword, password_check_refusal(frame));
  }
  auto accepted = protocol::encode_frame_bytes(protocol::kPasswordOkType, "", static_cast<std::size_t>(frame.runtime().frame_limit));
  if (!accepted) {
    write_execution_line(frame, "KORVANE_PASSWORD_CHECK_DEGRADED response=");
    co_return PasswordCheckAnswer{};
  }
  co_return password_check_reply(PasswordCheckAnswerKind::Reply, std::move(*accepted));
}

}  // namespace

rt::Awaitable<void> run_nickname_check(ExecutionFrame frame, SessionCommand command, FrameOrExitSlot slot) {
  std::uint16_t type = kNameInvalidType;
  auto name = name_check_nickname(command.payload.view());
  if (name && !user_lookup::is_nickname_unavailable(frame.execution().reserved_names, *name)) {
    type = co_await nickname_answer_type(frame, std::move(*name));
  }
  auto answer = protocol::encode_frame_bytes(type, "", static_cast<std::size_t>(frame.runtime().frame_limit));
  if (!answer) {
    std::move(slot).abort();
    co_return;
  }
  (void)std::move(slot).send(std::move(*answer));
}

rt::Awaitable<void> run_password_check(ExecutionFrame frame, SessionCommand command, PasswordCheckSlot slot) {
  if (command.logged_in) {
    (void)std::move(slot).send(password_check_reply(
        PasswordCheckAnswerKind::OnlineReply, already_logged_in_frame(frame, protocol::kErrorMessageType, command.utf8)));
    co_return;
  }
  auto answer = co_await password_check_answer(frame, std::move(command));
  (void)std::move(slot).send(std::move(answer));
}

rt::Awaitable<void> run_change_password(ExecutionFrame frame, SessionCommand command, FramesSlot slot) {
  if (!command.handle) {
    (void)std::move(slot).send({});
    co_return;
  }
  login_handlers::PasswordChangeCommand change;
  change.notice_route = command.notice_target;
  change.new_password = command.secret ? std::move(*command.secret) : protocol::SecretBytes();
  change.payload = command.secret_payload ? std::move(*command.secret_payload) : protocol::SecretBytes();
  change.session = *command.handle;
  change.utf8 = command.utf8;
  command.secret.reset();
  command.secret_payload.reset();
  auto answer = [slot = std::make_shared<FramesSlot>(std::move(slot))](FrameList frames) {
    (void)std::move(*slot).send(std::move(frames));
  };
  (void)co_await change_own_password_and_hand_over(std::move(frame), std::move(change), std::move(answer));
}

rt::Awaitable<login_handlers::OwnPasswordOutcome> change_own_password_and_hand_over(
    ExecutionFrame frame, login_handlers::PasswordChangeCommand change, std::function<void(FrameList)> answer) {
  const ExecutionContext& context = frame.execution();
  auto outcome = co_await login_handlers::change_own_password(context.handlers, context.password_change, change);
  // The reply goes before the hand-over to the links, so a slow link never holds it back.
  answer(login_handlers::own_password_change_reply(context.handlers, outcome, change));
  const auto* changed = std::get_if<login_handlers::PasswordChanged>(&outcome);
  if (!changed) co_return outcome;
  co_await privileged_link_broadcast::broadcast_password_change_to_links(context.handlers.links, changed->user_name,
                                                                         std::move(change.payload), change.utf8);
  co_return outcome;
}

}  // namespace korvane::command_execution
