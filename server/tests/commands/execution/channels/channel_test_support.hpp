#pragma once
// The execution fixture with a channel list service on its main database, and what the channel
// arm tests do with it: a member's channel text, and what a session's queue received.

#include <string>
#include <string_view>
#include <vector>

#include "../execution_test_support.hpp"
#include "state/channels/list/channel_list_service.hpp"

namespace korvane::command_execution::testing {

class ChannelExecutionFixture : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        db(), 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    runtime_context.channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
    rebuild();
  }

  // Kind 57 as a client's 402 makes it.
  std::optional<std::vector<std::string>> say(session_registry::SessionHandle handle, std::string_view channel,
                                              std::string_view text) {
    auto command = command_of(SessionCommandKind::ChannelPublic, handle);
    command.request =
        open_nap_session::CommandRequest{{protocol::Bytes::copy_of(channel), protocol::Bytes::copy_of(text)}};
    command.payload = protocol::Bytes::copy_of(std::string(channel) + " " + std::string(text));
    command.message_type = 402;
    return frames_of(std::move(command));
  }

  // What the n-th online session's queue received so far.
  std::vector<std::string> queued(std::size_t n) {
    std::vector<std::string> out;
    while (auto message = receivers.at(n).try_take()) {
      for (const auto& frame : message->frames) out.push_back(frame_text(frame));
    }
    return out;
  }
};

}  // namespace korvane::command_execution::testing
