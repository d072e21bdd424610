#include <gtest/gtest.h>

#include <tuple>

#include "registry_test_support.hpp"
#include "state/session_registry/operations/wildcard_match.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class CountingProvider final : public ShareCountProvider {
 public:
  std::optional<std::map<SessionHandle, std::uint64_t>> read_share_counts(const std::vector<SessionHandle>&) override {
    return counts;
  }
  std::optional<std::vector<SessionHandle>> read_share_holders(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::map<SessionHandle, std::uint64_t>> counts = std::map<SessionHandle, std::uint64_t>();
};

class OnlineListingsTest : public ::testing::Test {
 protected:
  SessionHandle online(std::string key, std::string display, std::uint8_t n, std::uint8_t level = 1,
                       std::optional<AccountId> user_id = std::nullopt, PeerAddress address = ipv4(192, 0, 2, 1)) {
    auto handle = registry->reserve_additional_session(key, session_id(n)).value();
    auto identity = identity_of(key, level, user_id);
    identity.display_name = std::move(display);
    identity.stored_share_count = 100 + n;
    EXPECT_TRUE(registry->commit_session(handle, commit_of(identity, address)).has_value());
    return handle;
  }

  std::vector<std::string> page_names(const OnlineUserPage& page) {
    std::vector<std::string> names;
    for (const auto& row : page.rows) names.push_back(row.row.display_name);
    return names;
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
};

TEST(WildcardMatchTest, MatchesCaseInsensitivelyWithOneBacktrack) {
  struct Case {
    std::string_view text;
    std::string_view pattern;
    bool matches;
  };
  const Case cases[] = {
      {"Alice", "a*", true},   {"alan", "A*", true},        {"Alice", "?lice", true},   {"lice", "?lice", false},
      {"anything", "*", true}, {"", "*", true},             {"", "", true},             {"a", "", false},
      {"abcbcd", "a*bcd", true}, {"abcbce", "a*bcd", false}, {"ab", "ab**", true},       {"ÄRGER", "ä?ger", true},
      {"Émile", "é*", true},   {"abc", "a?", false},        {"xaby", "*a?y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
}

TEST_F(OnlineListingsTest, PagesFollowTheCursorAndKeepTheTotal) {
  online("alice", "Alice", 1);
  online("alan", "alan", 2);
  online("anna", "Anna", 3);
  online("bob", "Bob", 4);
  auto first = registry->online_user_page(std::nullopt, 2, "a*").value();
  EXPECT_EQ(page_names(first), (std::vector<std::string>{"alan", "Alice"}));
  ASSERT_TRUE(first.next_cursor.has_value());
  EXPECT_EQ(first.total, 3U);
  auto second = registry->online_user_page(*first.next_cursor, 2, "a*").value();
  EXPECT_EQ(page_names(second), std::vector<std::string>{"Anna"});
  EXPECT_FALSE(second.next_cursor.has_value());
  EXPECT_EQ(second.total, 3U);

  auto all = registry->online_user_page(std::nullopt, 3, std::nullopt).value();
  EXPECT_EQ(all.rows.size(), 3U);
  EXPECT_EQ(all.total, 4U);
  EXPECT_TRUE(all.next_cursor.has_value());
  auto rest = registry->online_user_page(*all.next_cursor, 3, std::nullopt).value();
  EXPECT_EQ(page_names(rest), std::vector<std::string>{"Bob"});
  // A limit of 0 gives no rows and no cursor to loop on, only the total.
  auto empty = registry->online_user_page(std::nullopt, 0, std::nullopt).value();
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_FALSE(empty.next_cursor.has_value());
  EXPECT_EQ(empty.total, 4U);
}

TEST_F(OnlineListingsTest, PageShareCountsComeFromTheProviderOnly) {
  auto ann = online("ann", "Ann", 1);
  auto page = registry->online_user_page(std::nullopt, 10, std::nullopt).value();
  EXPECT_EQ(page.rows.at(0).share_count, 0U);  // no provider: not the stored count
  auto provider = std::make_shared<CountingProvider>();
  provider->counts = std::map<SessionHandle, std::uint64_t>{{ann, 7}};
  registry->install_share_count_provider(provider);
  EXPECT_EQ(registry->online_user_page(std::nullopt, 10, std::nullopt).value().rows.at(0).share_count, 7U);
}

TEST_F(OnlineListingsTest, CountsSeeUsersOnceAndLeaveTheConsoleOut) {
  online("ann", "Ann", 1, 1, account(1));
  online("ann", "Ann", 2, 1, account(1));
  (void)registry->reserve_session("res", session_id(9)).value();
  EXPECT_EQ(registry->count_distinct_online_users().value(), 1U);
  EXPECT_EQ(registry->indexed_session_count().value(), 2U);
  EXPECT_EQ(registry->count_indexed_sessions_excluding_console().value(), 2U);

  auto only_console = SessionRegistry::create();
  auto console = create_console_egress();
  auto handle = only_console->reserve_console_session("console", session_id(1)).value();
  ASSERT_TRUE(only_console
                  ->commit_console_session(handle, console.egress, identity_of("console", kLevelConsole), std::nullopt)
                  .has_value());
  EXPECT_EQ(only_console->indexed_session_count().value(), 1U);
  EXPECT_EQ(only_console->count_indexed_sessions_excluding_console().value(), 0U);
}

// The dashboard's users by level: a user once, at its first live session's level, a reserved
// name not at all, a level past the last slot left out; the user's first session gone, its next
// one gives the level.
TEST_F(OnlineListingsTest, UsersByLevelCountEachUserAtItsFirstLiveSession) {
  auto ann = online("ann", "Ann", 1, 1, account(1));
  online("ann", "Ann", 2, 3, account(1));
  online("bob", "Bob", 3, 0);
  online("cyd", "Cyd", 4, 5);
  online("eve", "Eve", 5, 9);
  (void)registry->reserve_session("res", session_id(9)).value();
  EXPECT_EQ(registry->count_users_by_level().value(), (std::array<std::uint64_t, 6>{1, 1, 0, 0, 0, 1}));
  ASSERT_TRUE(registry->unregister_session(ann, false).has_value());
  EXPECT_EQ(registry->count_users_by_level().value(), (std::array<std::uint64_t, 6>{1, 0, 0, 1, 0, 1}));
}

// The count is kept by the registry as sessions enter and leave the index; it stays what a walk
// over the indexed sessions would count through a console session's demotion and removals.
TEST_F(OnlineListingsTest, TheCountFollowsCommitsRemovalsAndAConsoleDemotion) {
  const auto count = [&] { return registry->count_indexed_sessions_excluding_console().value(); };
  auto console = create_console_egress();
  auto console_handle = registry->reserve_console_session("console", session_id(7)).value();
  ASSERT_TRUE(
      registry->commit_console_session(console_handle, console.egress, identity_of("console", kLevelConsole), std::nullopt)
          .has_value());
  auto ann = online("ann", "Ann", 1, 1, account(1));
  auto ann_too = online("ann", "Ann", 2, 1, account(1));
  auto bob = online("bob", "Bob", 3);
  EXPECT_EQ(count(), 3U);
  ASSERT_TRUE(registry->withdraw_from_index(ann_too).value());
  EXPECT_EQ(count(), 2U);
  ASSERT_TRUE(registry->unregister_session(ann_too, false).has_value());
  ASSERT_TRUE(registry->unregister_session(bob, false).has_value());
  EXPECT_EQ(count(), 1U);
  ASSERT_EQ(registry->demote_session_to_leech(console_handle).value(), LeechDemotion::Demoted);
  EXPECT_EQ(count(), 2U);  // the console session counts once it is a Leech
  ASSERT_TRUE(registry->unregister_session(console_handle, false).has_value());
  ASSERT_TRUE(registry->unregister_session(ann, false).has_value());
  EXPECT_EQ(count(), 0U);
  EXPECT_EQ(registry->indexed_session_count().value(), 0U);
}

TEST_F(OnlineListingsTest, ListsShowCommittedPrimarySessions) {
  online("bob", "Bob", 1, 1, account(1), mapped_ipv4(198, 51, 100, 7));
  online("alice", "alice", 2, 1, std::nullopt,
         ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
  (void)registry->reserve_session("res", session_id(9)).value();

  const auto rows = registry->snapshot_online_users().value();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].display_name, "Bob");  // upper case sorts first as bytes
  EXPECT_EQ(rows[1].share_count, 102U);    // no provider: the stored count

  const auto v6 = registry->online_ipv6_addresses().value();
  EXPECT_EQ(v6.size(), 1U);
  EXPECT_TRUE(v6.contains("alice"));
  EXPECT_EQ(registry->registered_online_names_except({}).value(), std::vector<std::string>{"Bob"});
  EXPECT_TRUE(registry->registered_online_names_except({"bob"}).value().empty());
  EXPECT_EQ(registry->primary_muzzle_states().value().size(), 2U);
  EXPECT_EQ(registry->live_session_levels().value().size(), 2U);
  EXPECT_EQ(registry->published_presence_rows().value().size(), 2U);

  const auto [revision, states] = registry->name_presence_states({"Alice", "RES", "nobody"}).value();
  EXPECT_EQ(revision, registry->revision().value());
  EXPECT_EQ(states, (std::vector<NamePresence>{NamePresence::Committed, NamePresence::ReservedOnly,
                                               NamePresence::Absent}));
  EXPECT_GE(registry->users_capacity().value(), 3U);
}

// The snapshot that asks no share store has the same users in the same order, each with the
// count its session holds instead of the store's.
TEST_F(OnlineListingsTest, TheHeldSnapshotIsTheSnapshotWithTheSessionsOwnCounts) {
  const auto bob = online("bob", "Bob", 1);
  const auto alice = online("alice", "alice", 2);
  (void)online("carl", "carl", 4, 4);
  (void)registry->reserve_session("res", session_id(9)).value();
  auto provider = std::make_shared<CountingProvider>();
  provider->counts = std::map<SessionHandle, std::uint64_t>{{bob, 7}, {alice, 8}};
  registry->install_share_count_provider(provider);

  const auto asked = registry->snapshot_online_users().value();
  const auto held = registry->snapshot_online_users_held().value();
  ASSERT_EQ(held.size(), asked.size());
  ASSERT_EQ(held.size(), 3U);
  const std::uint64_t asked_counts[] = {7, 8, 0};
  const std::uint64_t held_counts[] = {101, 102, 104};
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(asked[i].share_count, asked_counts[i]) << i;
    EXPECT_EQ(held[i].share_count, held_counts[i]) << i;
    auto same = held[i];
    same.share_count = asked[i].share_count;
    EXPECT_EQ(std::tie(same.level, same.display_name, same.secondary_text, same.share_count, same.login_time,
                       same.cloaked, same.link_speed),
              std::tie(asked[i].level, asked[i].display_name, asked[i].secondary_text, asked[i].share_count,
                       asked[i].login_time, asked[i].cloaked, asked[i].link_speed))
        << i;
  }
}

TEST_F(OnlineListingsTest, APoisonedLockFailsTheReads) {
  registry->poison_state_for_test();
  EXPECT_EQ(registry->online_user_page(std::nullopt, 1, std::nullopt).error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->snapshot_online_users().error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->snapshot_online_users_held().error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->name_presence_states({"a"}).error(), SessionRegistryError::LockPoisoned);
}

}  // namespace
}  // namespace korvane::session_registry
