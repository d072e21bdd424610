#pragma once
// The linked command bench with channels: a channel list service over a temporary main.sqlite
// (one channel registered here, #reg), and local sessions joined to channels.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../storage/db/temp_database.hpp"
#include "linked_fixture.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::linked_commands::testing {

class LinkedChannelsTest : public LinkedCommandsTest {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    auto registered = *channel::new_registered_channel("#reg", "stored topic", false, 1, 100);
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{registered}).has_value());
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        *database_, 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    context.server.channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
  }

  const channel_membership::ChannelRegistry& channel_registry() { return context.server.channels->registry; }

  // The local session joins the channel at the level (a channel nobody knows is made).
  void join(const session_registry::SessionHandle& handle, const std::string& nick, std::string_view channel,
            std::uint8_t level) {
    const auto snapshot = registry->snapshot_session(handle);
    ASSERT_TRUE(snapshot && *snapshot);
    channel_membership::ChannelMember joiner;
    joiner.nickname = nick;
    joiner.level = level;
    joiner.session = handle;
    joiner.egress = std::make_shared<const session_registry::UserEgress>((*snapshot)->egress);
    ASSERT_TRUE(channel_membership::register_session_channel_index(channel_registry(), handle).has_value());
    channel_membership::JoinChannelRequest request;
    request.name = channel;
    request.member = std::move(joiner);
    channel::ChannelRuntimePolicy policy;
    policy.allow_dynamic_create = true;
    ASSERT_TRUE(
        channel_membership::join_channel(channel_registry(), nullptr, policy, std::move(request)).has_value());
  }

  // The link broadcaster the branches hand their link messages to.
  void install_broadcaster(std::shared_ptr<privileged_link_broadcast::ServerLinkBroadcaster> broadcaster) {
    (void)context.server.link_broadcaster->with(
        [&](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = std::move(broadcaster); });
  }

  db::testing::TempDatabase db_;
  std::optional<db::MainDatabase> database_;
};

}  // namespace korvane::linked_commands::testing
