#pragma once
// The execution fixture with a channel list service on its main database, and what the channel
// arm tests do with it: a member's channel text, and what a session's queue received; over it
// the fixture with a recording link broadcaster, channels made in the registry, joins, users of
// linked servers and the commands of worded requests.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../moderation/moderation_test_support.hpp"
#include "../execution_test_support.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/remote_users/remote_user_directory.hpp"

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

class ChannelArmsFixture : public ChannelExecutionFixture {
 protected:
  void SetUp() override {
    ChannelExecutionFixture::SetUp();
    (void)context->handlers.links.slot->with(
        [this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
  }

  void open_channel(std::string_view name, std::uint64_t mode = 0, std::uint64_t level = 1) {
    ASSERT_TRUE(runtime_context.channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.mode = mode;
      record.min_level = level;
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }

  // Joins; what the join handed to the links is dropped unless kept.
  void join(session_registry::SessionHandle handle, std::string_view channel, bool keep_relayed = false) {
    auto command = command_of(SessionCommandKind::JoinChannel, handle);
    command.payload = protocol::Bytes::copy_of(channel);
    const auto joined = frames_of(std::move(command));
    ASSERT_TRUE(joined && !joined->empty());
    ASSERT_EQ(joined->front(), "405 " + std::string(channel));
    if (!keep_relayed) links->relayed.clear();
  }

  // The command of the kind with the words as its request's fields and, joined, its payload.
  static SessionCommand worded(SessionCommandKind kind, session_registry::SessionHandle actor,
                               const std::vector<std::string>& words, std::uint8_t request_kind = 0) {
    auto command = command_of(kind, actor);
    open_nap_session::CommandRequest request{{}, request_kind, false};
    std::string payload;
    for (const auto& word : words) {
      request.fields.push_back(protocol::Bytes::copy_of(word));
      payload += (payload.empty() ? "" : " ") + word;
    }
    command.request = std::move(request);
    command.payload = protocol::Bytes::copy_of(payload);
    return command;
  }

  // A User of a linked server as the directory records it.
  void record_linked_user(std::string name, remote_user_directory::LinkId link, remote_user_directory::ServerId server,
                          std::uint8_t speed = 0, bool cloaked = false) {
    remote_user_directory::RemoteUser user;
    user.nickname = std::move(name);
    user.level = 1;
    user.link = link;
    user.server_id = server;
    user.speed = speed;
    user.cloak_copy = cloaked ? 1 : 0;
    ASSERT_TRUE(runtime_context.remote_users->record_remote_user(std::move(user)).has_value());
  }

  void drain() {
    for (std::size_t n = 0; n < receivers.size(); ++n) (void)queued(n);
  }
  std::vector<std::string> take_relayed() { return std::exchange(links->relayed, {}); }

  std::shared_ptr<moderation::testing::RecordingLinkBroadcaster> links =
      std::make_shared<moderation::testing::RecordingLinkBroadcaster>();
};

}  // namespace korvane::command_execution::testing
