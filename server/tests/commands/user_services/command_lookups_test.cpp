// The lookups for commands: the folded nickname lookup, the one-hour invitations, the topology
// lookups, the flagged-element pick, the recipient exclusion and the voice targets.

#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/user_services/lookups/command_lookups.hpp"

namespace korvane::user_services {
namespace command_lookup_tests {

using namespace session_registry::testing;
using session_registry::SessionHandle;

class CommandLookupTest : public RegistryFixture {
 protected:
  // A session whose display name keeps its capitals; the key is its fold.
  SessionHandle spelled(std::string display, std::string key, std::uint8_t n, std::uint8_t level = 1) {
    auto handle = registry->reserve_additional_session(key, session_id(n)).value();
    auto identity = identity_of(key, level);
    identity.display_name = std::move(display);
    EXPECT_TRUE(registry->commit_session(handle, commit_of(std::move(identity))).has_value());
    return handle;
  }
};

TEST_F(CommandLookupTest, OnlineSessionIsFoundUnderTheFold) {
  const auto alice = spelled("Alice", "alice", 1);
  (void)online("bob", 3);
  for (std::string_view typed : {"alice", "ALICE", "aLiCe"}) {
    SCOPED_TRACE(std::string(typed));
    auto found = find_online_session_by_nick(*registry, typed);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->share_key, alice);
    EXPECT_EQ((*found)->identity.display_name, "Alice");
  }
  auto nobody = find_online_session_by_nick(*registry, "carol");
  ASSERT_TRUE(nobody.has_value());
  EXPECT_FALSE(nobody->has_value());
  registry->poison_state_for_test();
  EXPECT_FALSE(find_online_session_by_nick(*registry, "alice").has_value());
}

TEST(PendingInvitations, TakenOnceAndExpireAfterAnHour) {
  using Clock = PendingInvitationStore::Clock;
  const Clock::time_point t0{std::chrono::hours(10)};
  const struct {
    std::chrono::nanoseconds age;
    bool kept;
  } cases[] = {
      {std::chrono::seconds(0), true},
      {std::chrono::seconds(3600), true},                                        // exactly an hour stays
      {std::chrono::seconds(3600) + std::chrono::nanoseconds(1), false},         // a sub-second more is over
      {std::chrono::seconds(3601), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    PendingInvitationStore store;
    store.store("Bob", "#music alice", t0);
    auto taken = take_pending_invitation(store, "BOB", t0 + c.age);
    EXPECT_EQ(taken.has_value(), c.kept);
    EXPECT_FALSE(take_pending_invitation(store, "bob", t0 + c.age).has_value()) << "taken twice";
  }
}

TEST(PendingInvitations, ReplacedForgottenAndPoisoned) {
  using Clock = PendingInvitationStore::Clock;
  const Clock::time_point t0{std::chrono::hours(10)};
  PendingInvitationStore store;
  store.store("bob", "#one", t0);
  store.store("BOB", "#two", t0);
  EXPECT_EQ(take_pending_invitation(store, "bob", t0), "#two");
  store.store("carol", "#three", t0);
  EXPECT_TRUE(store.forget("Carol"));
  EXPECT_FALSE(take_pending_invitation(store, "carol", t0).has_value());
  store.store("dave", "#four", t0);
  store.poison_for_test();
  EXPECT_FALSE(take_pending_invitation(store, "dave", t0).has_value());
}

TEST(TopologyLookups, NamesAliasesAndRoots) {
  const std::vector<ServerTopologyEntry> servers = {
      {"hub.example", "hub", std::nullopt},
      {"leaf.example", "leaf", std::string("hub.example")},
      {"other.example", "", std::nullopt},
  };
  EXPECT_EQ(count_root_servers(servers, 0), 2u);
  EXPECT_EQ(count_root_servers(servers, 5), 7u);
  EXPECT_EQ(count_root_servers({}, 1), 1u);
  const struct {
    std::string_view name;
    std::optional<std::string> host;
  } cases[] = {
      {"leaf.example", "leaf.example"},
      {"leaf", "leaf.example"},
      {"LEAF.example", std::nullopt},  // byte for byte, no case folding
      {"", "other.example"},           // an empty alias matches an empty name
      {"none", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto found = find_server_by_name_or_alias(servers, c.name);
    EXPECT_EQ(found ? std::optional<std::string>(found->host_name) : std::nullopt, c.host);
  }
}

TEST(SmallLookups, FirstFlaggedAndFoldedName) {
  struct Row {
    std::uint8_t flag = 0;
    int id = 0;
  };
  EXPECT_EQ(first_flagged(std::vector<Row>{{2, 1}, {3, 2}, {1, 3}})->id, 2);
  EXPECT_FALSE(first_flagged(std::vector<Row>{{2, 1}, {4, 2}}).has_value());
  const std::vector<std::string> names = {"Alice", "ALICE", "bob"};
  EXPECT_EQ(find_folded_name(names, "alice"), "Alice");
  EXPECT_FALSE(find_folded_name(names, "Alice").has_value()) << "the key is already folded";
}

TEST_F(CommandLookupTest, ExcludedSessionsAreLeftOutInOrder) {
  const auto a = online("a", 1);
  const auto b = online("b", 2);
  const auto c = online("c", 3);
  std::vector<session_registry::RecipientSnapshot> entries;
  for (const auto& handle : {a, b, c}) {
    auto snapshot = registry->snapshot_session(handle).value().value();
    entries.push_back({snapshot.identity, snapshot.session_open, snapshot.egress, snapshot.share_key});
  }
  // Same id, other generation: not the same session.
  const SessionHandle stale_b{b.id, b.generation + 1};
  std::vector<session_registry::RecipientSnapshot> output;
  exclude_sessions(entries, std::vector<SessionHandle>{stale_b, a}, output);
  ASSERT_EQ(output.size(), 2u);
  EXPECT_EQ(output[0].share_key, b);
  EXPECT_EQ(output[1].share_key, c);
}

TEST_F(CommandLookupTest, VoiceTargetsLocalRemoteOrAsTyped) {
  (void)spelled("Alice", "alice", 1, 2);
  remote_user_directory::RemoteUserDirectory directory;
  remote_user_directory::RemoteUser remote;
  remote.nickname = "Carol";
  remote.level = 3;
  remote.link = 1;
  ASSERT_TRUE(directory.record_remote_user(remote).has_value());
  remote.nickname = "ALICE";  // known on a link too: the local session wins
  (void)directory.record_remote_user(remote);
  const std::vector<std::string> names = {"alice", "carol", "Zed"};
  auto targets = resolve_voice_targets(*registry, &directory, names);
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(*targets, (std::vector<VoiceTarget>{{"Alice", 2}, {"Carol", 3}, {"Zed", -1}}));
  directory.poison_for_test();
  EXPECT_EQ(resolve_voice_targets(*registry, &directory, names).error(), VoiceLookupError::DirectoryPoisoned);
}

}  // namespace command_lookup_tests
}  // namespace korvane::user_services
