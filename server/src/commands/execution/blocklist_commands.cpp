// Kinds 40 and 41: the client block list (8123) that Moderators list, and the filename block
// list (8105 add, 8106 remove, 8107 list) that Admins edit. Both answer as protocol messages to
// a client's own message, and as notices along the route of an in-chat command or service verb.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "messages/notice.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

constexpr std::uint8_t kClientBlocklistLevel = 2;
constexpr std::uint8_t kFilenameBlocklistLevel = 3;
using protocol::kFilenameBlockAddType;
using protocol::kFilenameBlockListType;
using protocol::kFilenameBlockRemoveType;

struct BlocklistReplies {
  protocol::NoticeRecipient recipient;
  const std::optional<protocol::NoticeTarget>& route;
  protocol_text::ProtocolLocale locale;
  bool utf8 = false;

  // An encoded text as a notice along the route, else as a 404; none when the user hides errors
  // and there is no route (hidden), or when it cannot be framed.
  std::optional<protocol::Bytes> notice(const std::optional<std::string>& text, bool hidden) const {
    if (!text) return std::nullopt;
    return protocol::build_notice_message(recipient, hidden, route, *text);
  }
};

BlocklistReplies blocklist_replies(const ExecutionFrame& frame, const SessionCommand& command) {
  return BlocklistReplies{{static_cast<std::size_t>(frame.runtime().frame_limit), command.utf8},
                          command.notice_target,
                          frame.runtime().protocol_locale,
                          command.utf8};
}

void append_blocklist_frame(FrameList& frames, std::optional<protocol::Bytes> frame) {
  if (frame) frames.push_back(std::move(*frame));
}

// The enabled client block rules in force; none without client settings.
std::vector<open_nap_settings::ClientBlockRule> client_block_rules_in_force(const ExecutionFrame& frame) {
  const auto& sender = frame.runtime().settings_sender;
  if (!sender) return {};
  auto configuration = sender->current_configuration();
  if (!configuration) return {};
  return std::move(configuration->settings.client_block_rules);
}

FrameList list_client_block_rules(const ExecutionFrame& frame, const SessionCommand& command,
                                  const BlocklistReplies& replies) {
  FrameList frames;
  std::uint64_t rows = 0;
  for (const auto& rule : client_block_rules_in_force(frame)) {
    if (!rule.enabled) continue;
    std::optional<protocol::Bytes> row;
    if (auto pattern = protocol::encode_client_text_owned(rule.pattern, command.utf8)) {
      row = replies.notice(std::move(pattern), false);
    }
    if (!row) {
      write_execution_line(frame, "KORVANE_CLIENT_BLOCKLIST_DEGRADED list-row");
      continue;
    }
    frames.push_back(std::move(*row));
    ++rows;
  }
  if (!command.notice_target) {
    // The end of the list carries the request's own payload back.
    if (auto end = protocol::encode_frame_bytes(protocol::kClientBlocklistType, command.payload.view(),
                                                replies.recipient.max_payload)) {
      frames.push_back(std::move(*end));
    }
  } else if (rows == 0) {
    append_blocklist_frame(frames, replies.notice(std::string("."), false));
  } else {
    append_blocklist_frame(frames, replies.notice(protocol_text::render_items_listed_text(replies.locale, replies.utf8, rows),
                                        false));
  }
  return frames;
}

FrameList list_filename_block_rules(const filename_blocklist::FilenameBlockList& list, const SessionCommand& command,
                                    const BlocklistReplies& replies) {
  std::vector<std::string> texts;
  if (auto snapshot = filename_blocklist::snapshot_filename_block_rules(list)) texts = std::move(snapshot->texts);
  FrameList frames;
  for (const auto& text : texts) {
    if (command.notice_target) {
      append_blocklist_frame(frames,
                   replies.notice(protocol_text::render_blocked_list_row_text(replies.locale, replies.utf8, text), false));
      continue;
    }
    auto row = protocol::encode_client_text_owned(text + " ", command.utf8);
    if (!row) continue;
    if (auto built = protocol::encode_frame_bytes(kFilenameBlockListType, *row, replies.recipient.max_payload)) {
      frames.push_back(std::move(*built));
    }
  }
  if (command.notice_target) {
    append_blocklist_frame(frames, replies.notice(protocol_text::render_items_listed_text(replies.locale, replies.utf8,
                                                                                texts.size()),
                                        false));
  } else if (auto end = protocol::encode_frame_bytes(kFilenameBlockListType, "", replies.recipient.max_payload)) {
    frames.push_back(std::move(*end));
  }
  return frames;
}

// Adds or removes one rule on the blocking pool and writes what went wrong.
rt::Awaitable<void> change_filename_block_rule(ExecutionFrame frame, filename_blocklist::FilenameBlockList list,
                                               std::string rule, bool add) {
  auto change = [list = std::move(list), rule = std::move(rule), add] {
    return add ? filename_blocklist::add_filename_block_rule(list, rule)
               : filename_blocklist::remove_filename_block_rule(list, rule);
  };
  auto changed = co_await rt::run_blocking(std::move(change));
  if (changed) co_return;
  using Kind = filename_blocklist::FilenameBlockListError::Kind;
  if (add && changed.error().kind == Kind::RuleTooShort) {
    write_execution_line(frame, "KORVANE_FILENAME_BLOCKLIST_REJECTED add single-character-rule");
    co_return;
  }
  write_execution_line(frame, std::string(add ? "KORVANE_FILENAME_BLOCKLIST_DEGRADED add error="
                                              : "KORVANE_FILENAME_BLOCKLIST_DEGRADED remove error=") +
                                  changed.error().display());
}

// An unreadable registry releases the slot; a session that is gone gets the empty answer.
FramesAnswer answer_without_actor(ActingSessionMissing missing) {
  if (missing == ActingSessionMissing::Failed) return std::nullopt;
  return FrameList{};
}

}  // namespace

ExecutionAnswer run_client_blocklist(ExecutionFrame frame, SessionCommand command) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor) co_return answer_without_actor(actor.error());
  const BlocklistReplies replies = blocklist_replies(frame, command);
  if (actor->identity.level < kClientBlocklistLevel) {
    FrameList frames;
    if (!actor->identity.hides_error) {
      append_blocklist_frame(frames, replies.notice(protocol_text::render_permission_denied_body_text(replies.locale,
                                                                                            replies.utf8),
                                          false));
    }
    co_return std::move(frames);
  }
  co_return list_client_block_rules(frame, command, replies);
}

ExecutionAnswer run_filename_blocklist(ExecutionFrame frame, SessionCommand command) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor) co_return answer_without_actor(actor.error());
  const BlocklistReplies replies = blocklist_replies(frame, command);
  const bool hides_error = actor->identity.hides_error;
  if (actor->identity.level < kFilenameBlocklistLevel) {
    FrameList frames;
    append_blocklist_frame(frames, replies.notice(protocol_text::render_permission_denied_body_text(replies.locale,
                                                                                          replies.utf8),
                                        hides_error));
    co_return std::move(frames);
  }
  const auto& list = frame.runtime().filename_blocklist;
  if (!list) {
    write_execution_line(frame, "KORVANE_FILENAME_BLOCKLIST_DEGRADED command runtime-unavailable");
    co_return FrameList{};
  }
  const std::uint16_t type = command.message_type;
  if (type == kFilenameBlockListType) {
    co_return list_filename_block_rules(*list, command, replies);
  }
  if (type != kFilenameBlockAddType && type != kFilenameBlockRemoveType) {
    co_return FrameList{};
  }
  if (command.payload.empty()) {
    FrameList frames;
    append_blocklist_frame(frames,
                 replies.notice(protocol_text::render_wrong_number_of_arguments_text(replies.locale, replies.utf8),
                                hides_error));
    co_return std::move(frames);
  }
  std::optional<std::string> rule = protocol::decode_wire_text(command.payload.view(), command.utf8);
  if (rule) co_await change_filename_block_rule(frame, *list, std::move(*rule), type == kFilenameBlockAddType);
  co_return FrameList{};
}

}  // namespace korvane::command_execution
