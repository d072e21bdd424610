#pragma once
// The end frames and the notice-then-frames answer that the share executor's steps and its
// gates build their replies from.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "commands/execution/reply_slot.hpp"
#include "frame.hpp"
#include "shares/search/share_command_replies.hpp"
#include "wire_message.hpp"

namespace korvane::command_execution {

// A 404 notice with the rendered text (left out when it has no form for the session), then the
// frames that follow it.
inline FrameList share_notice_then(const std::optional<std::string>& text, std::size_t limit, FrameList after) {
  FrameList frames;
  if (text) {
    if (auto notice = protocol::encode_error_message(*text, limit)) frames.push_back(std::move(*notice));
  }
  for (auto& frame : after) frames.push_back(std::move(frame));
  return frames;
}

inline FrameList share_search_end(std::size_t limit) {
  FrameList frames;
  if (auto end = shares::build_search_end_frame(limit)) frames.push_back(std::move(*end));
  return frames;
}

inline FrameList share_browse_end(const protocol::WireMessage& request, std::size_t limit) {
  FrameList frames;
  if (auto end = shares::build_browse_end_echo_frame(request, limit)) frames.push_back(std::move(*end));
  return frames;
}

}  // namespace korvane::command_execution
