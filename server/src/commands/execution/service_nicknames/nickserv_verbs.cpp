// NickServ: "pass" and "register" (the password typed twice in a row, then the user's own
// password change; "register" also registers the user's own name when it has no account yet),
// "usermode" ("um") and "ghost" as the user-mode (10203) and ghost (8120) messages, and its help.

#include <memory>
#include <utility>

#include "arguments.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/service_nicknames/service_verbs.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/text_arguments/text_commands.hpp"
#include "message_types.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

constexpr std::uint8_t kNickservUserLevel = 1;
constexpr std::uint8_t kNickservModeratorLevel = 2;

// The typed password's confirmation: its notice, and the password once typed twice. None when
// there is no password argument or the session cannot be read.
std::optional<text_arguments::RegisterConfirmation> confirm_typed_password(const ExecutionFrame& frame,
                                                                                     const ServiceLine& line) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) return std::nullopt;
  const auto spans = protocol::split_arguments(line.payload.view());
  // The password is the message's third argument, after the service's name and the verb.
  const protocol::ArgumentSpan password = spans.size() >= 3 ? spans[2] : protocol::ArgumentSpan{};
  const text_arguments::NoticeContext notices{static_cast<std::size_t>(frame.runtime().frame_limit),
                                                        line.utf8, ServiceNick::NickServ};
  return text_arguments::confirm_register_password(*registry, line.session, line.payload.view(), password,
                                                             line.argument_count, frame.runtime().protocol_locale,
                                                             notices);
}

// What "register" needs of the session before anything changes: whether it may register
// (Moderator and above, a User only while self-registration is allowed) and whether its name has
// an account already. None: the session is gone.
struct NickservStanding {
  bool may_register = false;
  bool registered = false;
};

std::optional<NickservStanding> nickserv_standing(const ExecutionFrame& frame,
                                                  const session_registry::SessionHandle& session) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) return std::nullopt;
  auto snapshot = registry->snapshot_session(session);
  if (!snapshot || !*snapshot) return std::nullopt;
  const auto& identity = (*snapshot)->identity;
  NickservStanding standing{.registered = identity.user_id.has_value()};
  if (identity.level >= kNickservModeratorLevel) {
    standing.may_register = true;
  } else if (identity.level == kNickservUserLevel) {
    // Read per use: a saved change of the switch answers the next register at once.
    const auto settings = runtime_bootstrap::current_settings(frame.runtime());
    standing.may_register = settings && settings->allow_register;
  }
  return standing;
}

// Whether the unregistered session logged in with `password`: "register" with it has no password
// to change, and registers the name with the password the session already holds.
bool holds_login_password(const ExecutionFrame& frame, const session_registry::SessionHandle& session,
                          const protocol::SecretBytes& password) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) return false;
  auto live = registry->session_identity_with_password(session);
  return live && *live && (*live)->login_password == password;
}

void nickserv_append_frames(FrameList& into, FrameList frames) {
  for (auto& frame : frames) into.push_back(std::move(frame));
}

rt::Awaitable<ServiceAnswer> run_nickserv_password_verb(ExecutionFrame frame, ServiceLine line, bool registers) {
  auto confirmation = confirm_typed_password(frame, line);
  if (!confirmation) co_return FrameList{};
  FrameList frames;
  if (confirmation->notice) frames.push_back(std::move(*confirmation->notice));
  if (!confirmation->password) co_return frames;
  std::optional<NickservStanding> standing;
  if (registers) {
    standing = nickserv_standing(frame, line.session);
    if (!standing) co_return frames;
    if (!standing->may_register) {
      nickserv_append_frames(frames, service_key_notice(frame, ServiceNick::NickServ, Key::PERMISSION_DENIED_BODY, line.utf8));
      co_return frames;
    }
  }
  if (standing && !standing->registered && holds_login_password(frame, line.session, *confirmation->password)) {
    auto registering = register_own_name(frame, line.session, line.utf8);
    nickserv_append_frames(frames, co_await std::move(registering));
    co_return frames;
  }
  auto change = service_password_change(ServiceNick::NickServ, line, std::move(*confirmation->password));
  auto collected = std::make_shared<FrameList>();
  auto answer = [collected](FrameList answered) { *collected = std::move(answered); };
  auto changing = change_own_password_and_hand_over(frame, std::move(change), std::move(answer));
  const login_handlers::OwnPasswordOutcome outcome = co_await std::move(changing);
  nickserv_append_frames(frames, std::move(*collected));
  // A name with an account only changes its password; a password the change refused registers
  // nothing (the account would hold another password than the one typed twice).
  if (standing && !standing->registered && std::holds_alternative<login_handlers::PasswordChanged>(outcome)) {
    auto registering = register_own_name(frame, line.session, line.utf8);
    nickserv_append_frames(frames, co_await std::move(registering));
  }
  co_return frames;
}

}  // namespace

rt::Awaitable<ServiceAnswer> run_nickserv_verb(ExecutionFrame frame, ServiceLine line) {
  if (line.verb == "pass" || line.verb == "register") {
    const bool registers = line.verb == "register";
    co_return co_await run_nickserv_password_verb(std::move(frame), std::move(line), registers);
  }
  if (line.verb == "help") co_return service_help_notices(frame, ServiceNick::NickServ, line.utf8);
  if (line.verb == "usermode" || line.verb == "um" || line.verb == "ghost") {
    const std::uint16_t type = line.verb == "ghost" ? protocol::kGhostType : protocol::kSetUserModeType;
    auto running = run_service_message_verb(std::move(frame), ServiceNick::NickServ, std::move(line), type);
    co_return co_await std::move(running);
  }
  co_return service_invalid_verb(frame, ServiceNick::NickServ, line.verb, line.utf8);
}

}  // namespace korvane::command_execution
