// Kinds 69 to 72: the private message, the anonymous private message in the server's name, the
// wallop and the announcement. Each arm hands the work to its handler and passes the handler's
// frames back to the sender; a handler that could not read the registry aborts the reply.

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/messaging/messaging_context.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "commands/private_messages/anonymous_message.hpp"
#include "commands/private_messages/private_message.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "name_key.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "rt/runtime/blocking.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

FramesAnswer answer_of(private_messages::MessageReply reply) {
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// A reply to the login consent notice is recorded before it goes on as a private message; the
// caller calls it only while consent is on, so a message costs no frame here otherwise.
rt::Awaitable<void> record_consent_if_addressed(const ExecutionFrame& frame, const SessionCommand& command,
                                                std::string reply_name, std::string target, std::string text) {
  const auto& consent = frame.runtime().consent;
  if (encoding::lowercase_chars(target) != encoding::lowercase_chars(reply_name)) co_return;
  auto sender = snapshot_acting_session(frame, command);
  if (!sender) co_return;
  const std::int64_t now = login_consent::consent_now();
  auto job = [store = consent.store, settings = open_nap_session::consent_store_settings(consent.settings), reply_name, name = sender->identity.display_name,
              target = std::move(target), text = std::move(text), now] {
    std::ostringstream lines;
    login_consent::record_consent_reply(store.get(), settings, reply_name, name, target, text, now, lines);
    return std::move(lines).str();
  };
  const std::string lines = co_await rt::run_blocking(std::move(job));
  std::istringstream written(lines);
  for (std::string line; std::getline(written, line);) write_execution_line(frame, line);
}

}  // namespace

ExecutionAnswer run_private_message(ExecutionFrame frame, SessionCommand command) {
  std::string target = message_request_field(command, 0);
  std::string text = message_request_field(command, 1);
  const auto nickname = protocol::decode_wire_text(target, command.utf8);
  if (nickname) {
    if (const auto service = classify_service_nickname(*nickname)) {
      auto dispatching = dispatch_text_command(std::move(frame), std::move(command), *service);
      co_return co_await std::move(dispatching);
    }
  }
  if (!command.handle) co_return FrameList{};
  auto context = private_message_context_of(frame);
  if (nickname && records_consent_replies(frame)) {
    if (auto decoded_text = protocol::decode_wire_text(text, command.utf8)) {
      co_await record_consent_if_addressed(frame, command, private_messages::read_consent_reply_name(context),
                                           *nickname, std::move(*decoded_text));
    }
  }
  private_messages::PrivateMessageFields fields{std::move(target), std::move(text),
                                                std::string(command.payload.view()), *command.handle, command.utf8,
                                                command.notice_target};
  auto sending = private_messages::send_private_message(std::move(context), std::move(fields));
  co_return answer_of(co_await std::move(sending));
}

ExecutionAnswer run_anonymous_message(ExecutionFrame frame, SessionCommand command) {
  if (!command.handle) co_return FrameList{};
  private_messages::AnonymousMessageFields fields{std::string(command.payload.view()), *command.handle,
                                                  command.utf8, command.notice_target};
  auto sending =
      private_messages::send_anonymous_private_message(private_message_context_of(frame), std::move(fields));
  co_return answer_of(co_await std::move(sending));
}

// Wallops and announcements go on to the linked servers while the links run.
ExecutionAnswer run_wallop(ExecutionFrame frame, SessionCommand command) {
  const auto& notices = frame.execution().handlers.notices;
  if (!command.handle || !notices.registry) co_return FrameList{};
  const auto links = frame.runtime().link_text_relay.lock();
  auto relayed = operator_notices::relay_client_wallop(notices, links.get(), *command.handle, command.payload.view(),
                                                       command.utf8);
  if (!relayed) co_return std::nullopt;
  co_return std::move(*relayed);
}

ExecutionAnswer run_announcement(ExecutionFrame frame, SessionCommand command) {
  const auto& notices = frame.execution().handlers.notices;
  if (!command.handle || !notices.registry) co_return FrameList{};
  const auto links = frame.runtime().link_text_relay.lock();
  auto relayed = operator_notices::relay_client_announcement(notices, links.get(), *command.handle,
                                                             command.payload.view(), command.utf8);
  if (!relayed) co_return std::nullopt;
  co_return std::move(*relayed);
}

}  // namespace korvane::command_execution
