// A channel registered while a user's join creates the same channel ad hoc, round after round on
// two threads: whichever wins, one channel record remains, the store holds the row exactly when
// the registration answered Registered, the registry agrees and the joiner is a member. Meant to
// run under ThreadSanitizer too (KORVANE_TSAN=1 bash scripts/test.sh, with 10,000 rounds); the
// rounds come from KORVANE_RACE_ROUNDS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "../../../storage/db/temp_database.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel_membership::ChannelRegistryState;

int race_rounds() {
  const char* text = std::getenv("KORVANE_RACE_ROUNDS");
  const int rounds = text == nullptr ? 0 : std::atoi(text);
  return rounds > 0 ? rounds : 200;
}

TEST(RegistrationRace, ARegistrationAndAnAdHocJoinOfOneNameLeaveOneChannel) {
  db::testing::TempDatabase db;
  auto opened = db::schema::open_main_database(db.path());
  ASSERT_TRUE(opened.has_value());
  auto connection = db.connect();
  db::testing::exec(connection, "UPDATE channel_runtime_policy SET allow_dynamic_create = 1");
  auto started = start_channel_list_service(ChannelListStart{*opened, 2048, protocol_text::ProtocolLocale::En,
                                                             nullptr, nullptr, accounts::UserNameMode::Ascii});
  ASSERT_TRUE(started.has_value());
  const ChannelListService service = std::move(*started);
  const auto policy = channel::load_channel_runtime_policy(service.policy_database);
  ASSERT_TRUE(policy.has_value());

  const int rounds = race_rounds();
  int registered_first = 0;
  for (int round = 0; round < rounds; ++round) {
    channel_membership::ChannelMember joiner;
    joiner.nickname = "racer";
    joiner.session.id.bytes[15] = 1;
    joiner.session.generation = static_cast<std::uint64_t>(round) + 1;
    ASSERT_TRUE(channel_membership::register_session_channel_index(service.registry, joiner.session).has_value());
    const auto stored_before = channel::load_registered_channels(service.database);
    ASSERT_TRUE(stored_before.has_value());

    std::latch start(2);
    std::expected<ChannelRegistration, ChannelMembershipError> registration =
        std::unexpected(ChannelMembershipError::Storage);
    std::expected<channel_membership::MembershipOutcome, ChannelMembershipError> joined =
        std::unexpected(ChannelMembershipError::Storage);
    std::thread registering([&] {
      start.arrive_and_wait();
      registration = register_channel(service, "#race", false);
    });
    std::thread joining([&] {
      channel_membership::JoinChannelRequest request;
      request.name = "#race";
      request.member = joiner;
      start.arrive_and_wait();
      joined = channel_membership::join_channel(service.registry, &*stored_before, *policy, std::move(request));
    });
    registering.join();
    joining.join();

    ASSERT_TRUE(registration.has_value()) << round;
    ASSERT_TRUE(joined.has_value()) << round;
    const bool registered = registration->outcome == RegistrationOutcome::Registered;
    registered_first += registered ? 1 : 0;
    ASSERT_TRUE(registered || registration->outcome == RegistrationOutcome::AlreadyExists) << round;
    const auto stored = channel::load_registered_channels(service.database);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->channels.size(), registered ? 1u : 0u) << round;
    const auto live = service.registry.state->with([&](ChannelRegistryState& state) {
      const auto found = state.channels.find("#race");
      EXPECT_NE(found, state.channels.end());
      if (found == state.channels.end()) return std::pair(false, std::size_t{0});
      return std::pair(found->second.locally_registered, found->second.members.size());
    });
    ASSERT_TRUE(live.has_value());
    ASSERT_EQ(live->first, registered) << round;
    ASSERT_EQ(live->second, 1u) << round;

    // Back to no channel for the next round.
    ASSERT_TRUE(channel::replace_registered_channels(service.database, stored->revision, {}).has_value());
    ASSERT_TRUE(service.registry.state->with([&](ChannelRegistryState& state) {
      state.channels.erase("#race");
      state.session_channels.erase(joiner.session);
    }));
  }
  RecordProperty("registered_first", registered_first);
}

}  // namespace
}  // namespace korvane::channel_list
