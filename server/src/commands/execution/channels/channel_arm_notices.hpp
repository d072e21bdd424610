#pragma once
// How the channel arms answer the acting user: a rendered text as a notice to the command's
// notice target, or as a 404 without one, left out when the user hides errors; and the display
// name of a level that the operators' notices show. Internal to the channel arms of command
// execution.

#include <initializer_list>
#include <string>
#include <utility>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/replies/execution_replies.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::command_execution {

struct ChannelArmNotices {
  const ExecutionFrame& frame;
  const SessionCommand& command;
  bool hides_error = false;

  FrameList text(std::string rendered) const {
    FrameList frames;
    const protocol::NoticeRecipient recipient{static_cast<std::size_t>(frame.runtime().frame_limit), command.utf8};
    if (auto reply = command_replies::reply_notice_message(std::move(rendered), hides_error, command.notice_target,
                                                           recipient)) {
      frames.push_back(std::move(*reply));
    }
    return frames;
  }
  FrameList key(protocol_text::Key key, std::initializer_list<protocol_text::NamedArgument> args = {}) const {
    return text(protocol_text::render_protocol_text(key, frame.runtime().protocol_locale, args));
  }
};

// The configured display name of the level, else its number.
inline std::string level_name_of(const ExecutionFrame& frame, std::uint64_t level) {
  const auto& names = frame.runtime().cells.level_names;
  if (names) return user_lookup::level_display_name(*names, static_cast<std::uint8_t>(level));
  return std::to_string(level);
}

}  // namespace korvane::command_execution
