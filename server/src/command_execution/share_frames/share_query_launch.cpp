#include "command_execution/share_frames/share_query_launch.hpp"

#include "channel_list/channel_list_service.hpp"
#include "command_handlers/channel_joins/keyword_autojoin.hpp"

namespace korvane::command_execution {

rt::Awaitable<bool> launch_share_query(const ExecutionFrame&, const ShareFrameRequest&, protocol::ShareMessage,
                                       session_registry::SessionProfile, ShareAnswerSink&) {
  co_return false;
}

rt::Awaitable<bool> launch_share_hash_find(const ExecutionFrame&, const ShareFrameRequest&, ShareAnswerSink&) {
  co_return false;
}

rt::Awaitable<void> hand_keyword_autojoin(const ExecutionFrame& frame, session_registry::SessionHandle session,
                                          std::vector<std::string> counted_names) {
  // The names are the decoder's canonical CP932 bytes, whatever the session speaks.
  co_await channel_joins::run_keyword_autojoin(frame.runtime(), std::move(session), std::move(counted_names), false,
                                               frame.execution().write_line);
}

const channel_membership::ChannelRegistry* share_frame_channels(const ExecutionFrame& frame) {
  const auto& channels = frame.runtime().channels;
  return channels ? &channels->registry : nullptr;
}

}  // namespace korvane::command_execution
