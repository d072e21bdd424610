#pragma once
// A hook world for the tests: a remote-user directory, a channel registry with local members
// filled by hand, captured channel notices and a recording announcer.

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../state/channels/membership/registry_fixture.hpp"
#include "../../../state/session_registry/registry_test_support.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "links/sync/inbound/inbound_sync_services.hpp"
#include "state/channels/membership/linked_channels.hpp"

namespace korvane::link_sync_inbound::testing {

struct RecordingAnnouncer final : RemotePresenceAnnouncer {
  std::vector<std::string> arrived;
  std::vector<std::pair<std::string, bool>> departed;  // nickname, quiet
  void user_arrived(std::string_view nickname, std::uint8_t) override {
    arrived.emplace_back(nickname);
    told.push_back("arrived " + std::string(nickname));
  }
  void user_departed(std::string_view nickname, std::uint8_t, bool quiet) override {
    departed.emplace_back(nickname, quiet);
    told.push_back("departed " + std::string(nickname));
  }
  void user_changed(std::string_view nickname) override { told.push_back("changed " + std::string(nickname)); }
  // Arrivals, departures, changes and channel moves in the order they were told, as "joined bob #a".
  std::vector<std::string> told;
  void channel_membership_changed(std::string_view nickname, std::string_view channel, bool joined) override {
    told.push_back((joined ? "joined " : "parted ") + std::string(nickname) + " " + std::string(channel));
  }
};

struct HookWorld : channel_membership::testing::RegistryFixture {
  std::shared_ptr<session_registry::SessionRegistry> sessions = session_registry::SessionRegistry::create();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(sessions->login_ownership_lock());
  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
  std::vector<ChannelNotification> delivered;
  std::ostringstream lines;

  InboundSyncServices services() {
    InboundSyncServices s;
    s.registry = sessions;
    s.directory = directory;
    s.database = database;
    s.channels = registry;
    s.announcer = announcer;
    s.deliver_notifications = [this](std::vector<ChannelNotification> notices) {
      for (auto& n : notices) delivered.push_back(std::move(n));
    };
    s.diagnostics = &lines;
    return s;
  }

  // A remote user of link session `generation` on server `server`, sitting in `channels`.
  void remote(std::string nickname, remote_user_directory::LinkId generation, remote_user_directory::ServerId server,
              std::vector<std::string> channels = {}) {
    remote_user_directory::RemoteUser user;
    user.nickname = nickname;
    user.link = generation;
    user.server_id = server;
    user.level = 1;
    ASSERT_TRUE(directory->record_remote_user(std::move(user)));
    for (const auto& channel : channels) {
      ASSERT_EQ(directory->add_remote_user_channel(generation, nickname, channel),
                remote_user_directory::MembershipChange::Changed);
      ASSERT_TRUE(channel_membership::track_linked_channel_member(registry, generation, channel, true));
    }
  }

  // A migrated main.sqlite for the steps that write it.
  void open_database() { database = db::schema::open_main_database(temp.path()).value(); }

  std::uint64_t linked_count(std::string_view channel, std::uint64_t generation) {
    return read([&](channel_membership::ChannelRegistryState& state) -> std::uint64_t {
      auto found = state.channels.find(std::string(channel));
      if (found == state.channels.end()) return 0;
      auto count = found->second.linked_member_counts.find(generation);
      return count == found->second.linked_member_counts.end() ? 0 : count->second;
    });
  }

  void poison_channels() {
    try {
      (void)registry.state->with([](channel_membership::ChannelRegistryState&) -> int {
        throw std::runtime_error("poisoned for a test");
      });
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace korvane::link_sync_inbound::testing
