// The two kinds a user runs on the own session, carried out here with the registry making the
// change under its lock: 14 (cloak, uncloak or toggle a Moderator's cloak, 652) and 15 (show,
// explain or change the own user modes, 10203).

#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/moderation/cloak_toggle.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "messages/operator_commands/user_mode.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/help_renderers.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

FrameList one_frame(std::optional<protocol::Bytes> frame) {
  FrameList frames;
  if (frame) frames.push_back(std::move(*frame));
  return frames;
}

FrameList own_refusal(const moderation::ModerationContext& moderation, const SessionCommand& command,
                      std::string_view text) {
  return operator_standing::refusal_replies(moderation.standing, command.handle, command.notice_target, command.utf8,
                                            text);
}

// A line for the user: a notice along the command's route, else `plain_type` with the text.
std::optional<protocol::Bytes> own_line(const moderation::ModerationContext& moderation,
                                        const SessionCommand& command, std::uint16_t plain_type,
                                        std::string_view text) {
  const protocol::NoticeRecipient recipient{.max_payload = moderation.notices().max_payload, .utf8 = command.utf8};
  if (command.notice_target) return protocol::build_notice_frame(recipient, *command.notice_target, text);
  auto frame = protocol::encode_frame_bytes(plain_type, text, recipient.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

// The modes stored for a registered user; a failure only loses the stored copy.
rt::Awaitable<void> store_modes(const moderation::ModerationContext& moderation, const ExecutionFrame& frame,
                                const session_registry::UserModeChanged& changed) {
  if (!changed.user_id || !moderation.standing.accounts) co_return;
  auto storing = login_auth::store_account_flags(*moderation.standing.accounts, *changed.user_id,
                                                 changed.hidden_categories & accounts::kUserModeBits,
                                                 changed.hides_wallop);
  if (!co_await std::move(storing)) write_execution_line(frame, "KORVANE_USER_MODE_DEGRADED persistence");
}

// The broadcaster is held by the task for as long as the relay runs.
rt::Awaitable<void> relay_mode_change(std::shared_ptr<operator_standing::LinkBroadcaster> links, std::string actor,
                                      std::string text, bool utf8) {
  auto relaying = links->broadcast_client_message(protocol::kSetUserModeType, std::move(actor), std::move(text), utf8,
                                                  false);
  (void)co_await std::move(relaying);
}

}  // namespace

ExecutionAnswer run_cloak_user(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  const auto& registry = frame.runtime().session_registry;
  if (!command.handle || !registry || !moderation) co_return FrameList{};
  const auto mode = session_registry::cloak_mode_of_argument(command.payload.view());
  auto change = registry->set_session_cloaked(*command.handle, mode);
  if (!change) co_return FrameList{};
  if (const auto* refusal = std::get_if<session_registry::CloakRefusal>(&*change)) {
    switch (*refusal) {
      case session_registry::CloakRefusal::NotFound:
        write_execution_line(frame, "KORVANE_CLOAK_DEGRADED stale-owner");
        co_return FrameList{};
      case session_registry::CloakRefusal::NotPermitted:
        co_return own_refusal(*moderation, command,
                              moderation::render(*moderation, Key::CLOAK_PERMISSION_DENIED,
                                                 {{"server_alias", moderation->shown_server_name()}}));
      case session_registry::CloakRefusal::Unchanged:
        break;
    }
    const Key key = mode == session_registry::CloakMode::Cloak ? Key::ERRCLOAKED : Key::ERRUNCLOAK;
    co_return own_refusal(*moderation, command, moderation::render(*moderation, key));
  }
  const auto& changed = std::get<session_registry::CloakChanged>(*change);
  const auto links = moderation->link_text.lock();
  co_return operator_notices::apply_cloak_to_terminals(moderation::terminal_notice_context(*moderation, links.get()),
                                                       *command.handle, changed.display_name, changed.display_name,
                                                       changed.cloaked);
}

ExecutionAnswer run_set_user_mode(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  const auto& registry = frame.runtime().session_registry;
  auto actor = snapshot_acting_session(frame, command);
  if (!actor || !registry || !moderation) co_return FrameList{};
  const bool operator_view = actor->identity.level >= moderation::kLevelModerator;
  const std::string_view argument = command.payload.view();

  if (argument.empty()) {
    const std::string shown = protocol::format_user_mode(actor->identity.hidden_categories, operator_view);
    co_return one_frame(own_line(*moderation, command, protocol::kSetUserModeType, shown));
  }
  if (encoding::lowercase_chars(argument) == "help") {
    auto lines = protocol_text::render_user_mode_help_lines(moderation->notices().locale, operator_view, command.utf8);
    FrameList frames;
    if (!lines) co_return frames;
    for (const std::string& line : *lines) {
      if (auto made = own_line(*moderation, command, protocol::kErrorMessageType, line)) {
        frames.push_back(std::move(*made));
      }
    }
    co_return frames;
  }

  auto change = registry->apply_user_mode_change(*command.handle, argument);
  if (!change) co_return FrameList{};
  const auto* changed = std::get_if<session_registry::UserModeChanged>(&*change);
  if (!changed) co_return FrameList{};
  if (auto text = protocol::decode_wire_text(argument, command.utf8);
      text && moderation->standing.link_broadcaster) {
    if (auto links = moderation->standing.link_broadcaster->take()) {
      // Told without waiting: the user's own change does not hang on a slow link.
      const rt::IoContextRef where = co_await rt::current_executor;
      auto relay =
          rt::spawn(where, relay_mode_change(std::move(links), changed->display_name, std::move(*text), command.utf8));
      (void)relay;  // dropping the handle leaves the relay running
    }
  }
  co_await store_modes(*moderation, frame, *changed);
  co_return FrameList{};
}

}  // namespace korvane::command_execution
