// Kinds 80 and 89: a transfer message relayed to the user it names, and the client's transfer
// state (its own counts, 218 to 221 and 8112, and another user's, 8113).

#include <optional>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/execution/transfer_services.hpp"
#include "frame.hpp"
#include "messages/transfers/transfer.hpp"
#include "storage/points/registry_share_gate.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "wire_text.hpp"
#include "commands/points/point_commands.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "message_types.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "state/session_registry/operations/transfer_event.hpp"
#include "state/session_registry/session_registry.hpp"
#include "commands/user_services/transfer_state/transfer_state_query.hpp"

namespace korvane::command_execution {
namespace {

points::PointDiagnostics transfer_point_diagnostics(const ExecutionFrame& frame) {
  return [frame](std::string_view line) { write_execution_line(frame, line); };
}

// 8113: another user's counts, or the not-online notice unless the requester hides errors.
FramesAnswer answer_transfer_count_query(const ExecutionFrame& frame, const SessionCommand& command) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor) return std::nullopt;
  const auto& runtime = frame.runtime();
  const user_services::TransferStateQueryContext query{
      .registry = runtime.session_registry.get(),
      .remote_users = runtime.remote_users.get(),
      .frame_limit = static_cast<std::size_t>(runtime.frame_limit),
      .not_online_prefix =
          std::string(protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX,
                                                          runtime.protocol_locale)),
      .not_online_suffix =
          std::string(protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX,
                                                          runtime.protocol_locale))};
  auto answer = user_services::answer_transfer_state_query(query, command.payload.view(), command.utf8,
                                                           actor->identity.hides_error, actor->identity.level);
  if (!answer && answer.error() == user_services::TransferStateQueryError::LockPoisoned) return std::nullopt;
  return answer ? std::move(*answer) : FrameList{};
}

// The decoded message of kind 80: user, tail, file name, payload.
std::optional<p2p_transfer::TransferRequestMessage> transfer_message_of(const SessionCommand& command) {
  if (!command.request || command.request->fields.size() < 4 || command.request->kind > 3) return std::nullopt;
  const auto& fields = command.request->fields;
  return p2p_transfer::TransferRequestMessage{static_cast<p2p_transfer::TransferRequestKind>(command.request->kind),
                                              std::string(fields[0].view()), std::string(fields[2].view()),
                                              std::string(fields[3].view()), std::string(fields[1].view())};
}

// Step 1: a download asked while the user's own share list is still arriving is echoed back as
// failed, with the reason; none when a frame cannot be built.
std::optional<FrameList> initial_shares_pending_reply(const ExecutionFrame& frame,
                                                      const p2p_transfer::TransferRequestMessage& message, bool utf8) {
  const auto& runtime = frame.runtime();
  const auto limit = static_cast<std::size_t>(runtime.frame_limit);
  auto echo = protocol::encode_frame(protocol::encode_upload_accept_failed(std::nullopt, message.payload), limit);
  const auto text = protocol_text::render_initial_shares_pending_text(runtime.protocol_locale, utf8);
  auto notice = command_replies::encode_optional_error_message(text, limit);
  if (!echo || !notice) return std::nullopt;
  return FrameList{std::move(*echo), std::move(*notice)};
}

// Step 2 for a 203: the share threshold of downloads. Allowed: none; otherwise the answer to
// send (possibly empty), or an abort.
enum class ShareGateEnd : std::uint8_t { Abort };
using ShareGateReply = std::optional<std::expected<FrameList, ShareGateEnd>>;

rt::Awaitable<ShareGateReply> check_download_share_gate(const ExecutionFrame& frame, const SessionCommand& command,
                                                        const p2p_transfer::TransferRequestMessage& message) {
  const auto& runtime = frame.runtime();
  if (!runtime.database || !runtime.session_registry) co_return std::nullopt;
  auto target = protocol::decode_wire_text(message.nick, command.utf8);
  auto job = [rules = point_commands::point_rules_of(runtime, transfer_point_diagnostics(frame)),
              registry = runtime.session_registry, handle = *command.handle, target = std::move(target)] {
    return points::check_session_share_threshold(rules, registry, handle,
                                                 target ? std::optional<std::string_view>(*target) : std::nullopt,
                                                 points::ShareRestriction::BrowseQueue);
  };
  const auto verdict = co_await rt::run_blocking(std::move(job));
  using points::ShareGateStatus;
  switch (verdict.status) {
    case ShareGateStatus::Allowed:
      co_return std::nullopt;
    case ShareGateStatus::Unavailable:
      // The gate's own rule: a request it cannot judge is dropped, the session stays.
      co_return ShareGateReply(FrameList{});
    case ShareGateStatus::Files: {
      auto profile = runtime.session_registry->read_session_profile(*command.handle);
      if (!profile) co_return ShareGateReply(std::unexpected(ShareGateEnd::Abort));
      if (*profile && (*profile)->hides_error) co_return ShareGateReply(FrameList{});
      break;
    }
    case ShareGateStatus::Size:
    case ShareGateStatus::Both:
      break;
  }
  const protocol_text::ShareShortage shortage{verdict.shared_files, verdict.required_files, verdict.shared_mb,
                                              verdict.required_mb,
                                              static_cast<protocol_text::ShareShortageMode>(verdict.status)};
  const auto text = protocol_text::render_point_share_blocked_text(
      runtime.protocol_locale, command.utf8, shortage, protocol_text::Key::POINT_SHARE_OPERATION_DOWNLOAD, std::nullopt);
  auto notice = command_replies::encode_optional_error_message(text, static_cast<std::size_t>(runtime.frame_limit));
  if (!notice) co_return ShareGateReply(std::unexpected(ShareGateEnd::Abort));
  co_return ShareGateReply(FrameList{std::move(*notice)});
}

// Step 3: whether the acting user's registered account is a friend account.
rt::Awaitable<bool> requester_is_friend(const ExecutionFrame& frame, const SessionCommand& command) {
  const auto& runtime = frame.runtime();
  if (!runtime.login_auth || !runtime.session_registry) co_return false;
  auto profile = runtime.session_registry->read_session_profile(*command.handle);
  if (!profile || !*profile) co_return false;
  auto asking = transfer_relays::is_friend_user(runtime.login_auth, (*profile)->display_name);
  co_return co_await std::move(asking);
}

}  // namespace

ExecutionAnswer run_transfer_request(ExecutionFrame frame, SessionCommand command) {
  auto message = transfer_message_of(command);
  const auto& services = frame.execution().transfers;
  if (!message || !command.handle || !services) co_return FrameList{};
  const bool download = p2p_transfer::is_download_kind(message->kind);
  if (download && services->initial_shares_pending && services->initial_shares_pending(*command.handle)) {
    auto reply = initial_shares_pending_reply(frame, *message, command.utf8);
    if (!reply) co_return std::nullopt;
    co_return std::move(*reply);
  }
  if (message->kind == p2p_transfer::TransferRequestKind::Download) {
    auto gate = co_await check_download_share_gate(frame, command, *message);
    if (gate) {
      if (!*gate) co_return std::nullopt;
      co_return std::move(**gate);
    }
  }
  const bool friend_account = co_await requester_is_friend(frame, command);
  auto relaying = p2p_transfer::relay_session_transfer_request(services->relay, *command.handle, std::move(*message),
                                                               command.utf8, friend_account);
  auto outcome = co_await std::move(relaying);
  if (!outcome.frames) co_return std::nullopt;
  FrameList frames = std::move(*outcome.frames);
  if (outcome.flood) {
    auto acting = transfer_relays::apply_transfer_flood_action(services->flood, flood_action_of(*outcome.flood, command.utf8));
    if (auto notice = co_await std::move(acting)) frames.push_back(std::move(*notice));
  }
  co_return std::move(frames);
}

ExecutionAnswer run_transfer_state(ExecutionFrame frame, SessionCommand command) {
  if (command.message_type == user_services::kTransferStateQueryType) {
    // The user's presence carries its share count, read from the share store.
    auto answering = [&frame, &command] { return answer_transfer_count_query(frame, command); };
    co_return co_await rt::run_in_place(std::move(answering));
  }
  const auto parsed =
      session_registry::decode_transfer_event(protocol::WireMessage{command.message_type, command.payload});
  if (!parsed) {
    auto actor = snapshot_acting_session(frame, command);
    if (!actor && actor.error() == ActingSessionMissing::Failed) co_return std::nullopt;
    const auto& runtime = frame.runtime();
    const auto text = protocol_text::render_wrong_number_of_arguments_text(runtime.protocol_locale, command.utf8);
    const bool hides_error = actor && actor->identity.hides_error;
    auto notice = command_replies::build_optional_notice_message(
        text, command.notice_target, hides_error,
        protocol::NoticeRecipient{static_cast<std::size_t>(runtime.frame_limit), command.utf8});
    FrameList frames;
    if (notice) frames.push_back(std::move(*notice));
    co_return std::move(frames);
  }
  const auto& registry = frame.runtime().session_registry;
  if (!command.handle || !registry || !registry->apply_transfer_event(*command.handle, *parsed)) {
    co_return std::nullopt;
  }
  using EventKind = session_registry::TransferEvent::Kind;
  if (parsed->kind == EventKind::DownloadFinished || parsed->kind == EventKind::UploadFinished) {
    const auto completion = parsed->kind == EventKind::DownloadFinished ? points::TransferCompletion::Download
                                                                       : points::TransferCompletion::Upload;
    auto settling = point_commands::settle_transfer_points(frame.runtime(), *command.handle, completion,
                                                           transfer_point_diagnostics(frame));
    co_await std::move(settling);
  }
  co_return FrameList{};
}

}  // namespace korvane::command_execution
