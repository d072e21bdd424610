// MsgServ's verbs: the listings, write, delete, clear and the user's own password change. With
// MsgServ switched off every verb answers "Offline!" (the extension messages of kind 75 still
// work).

#include <memory>
#include <utility>

#include "arguments.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/service_nicknames/service_verbs.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;
using offline_messages::OfflineReadMode;

// "pass <new password>": no typing twice; the answer on a change is MsgServ's own text.
rt::Awaitable<ServiceAnswer> run_msgserv_password(ExecutionFrame frame, ServiceLine line) {
  const auto spans = protocol::split_arguments(line.rest.view());
  if (spans.empty()) co_return service_key_notice(frame, ServiceNick::MsgServ, Key::WRONG_NUMBER_OF_ARGUMENTS, line.utf8);
  const std::string_view typed = line.rest.view().substr(spans[0].start, spans[0].size());
  auto change = service_password_change(ServiceNick::MsgServ, line, protocol::SecretBytes(typed));
  auto refusal = std::make_shared<FrameList>();
  auto answer = [refusal](FrameList answered) { *refusal = std::move(answered); };
  auto changing = change_own_password_and_hand_over(frame, std::move(change), std::move(answer));
  const login_handlers::OwnPasswordOutcome outcome = co_await std::move(changing);
  if (std::holds_alternative<login_handlers::PasswordChanged>(outcome)) {
    co_return service_key_notice(frame, ServiceNick::MsgServ, Key::MSGSERV_PASSWORD_CHANGED, line.utf8);
  }
  co_return std::move(*refusal);
}

}  // namespace

rt::Awaitable<ServiceAnswer> run_msgserv_verb(ExecutionFrame frame, ServiceLine line) {
  const auto& enabled = frame.runtime().cells.msgserv_enabled;
  if (enabled && !enabled->load()) {
    co_return service_key_notice(frame, ServiceNick::MsgServ, Key::MSGSERV_OFFLINE, line.utf8);
  }
  const std::string& verb = line.verb;
  if (verb == "help") co_return service_help_notices(frame, ServiceNick::MsgServ, line.utf8);
  if (verb == "pass") co_return co_await run_msgserv_password(std::move(frame), std::move(line));
  // Without the offline-message services (never in a running server) the operations answer as
  // without a store.
  offline_messages::SharedOfflineServices services = frame.execution().offline_messages;
  if (!services) services = std::make_shared<const offline_messages::OfflineMessageServices>();
  const offline_messages::OfflineActor actor{line.session, line.utf8};
  if (verb == "read" || verb == "readnew" || verb == "readnew2") {
    const OfflineReadMode mode = verb == "read"      ? OfflineReadMode::Read
                                 : verb == "readnew" ? OfflineReadMode::ReadNew
                                                     : OfflineReadMode::ReadNewAsMessages;
    co_return co_await offline_messages::list_offline_messages_of(std::move(services), actor, mode);
  }
  if (verb == "write") {
    co_return co_await offline_messages::write_offline_message(std::move(services), actor, std::move(line.rest));
  }
  if (verb == "delete") {
    co_return co_await offline_messages::delete_offline_message(std::move(services), actor, std::move(line.rest));
  }
  if (verb == "clear") {
    co_return co_await offline_messages::clear_offline_messages(std::move(services), actor, std::move(line.rest));
  }
  co_return service_invalid_verb(frame, ServiceNick::MsgServ, verb, line.utf8);
}

}  // namespace korvane::command_execution
