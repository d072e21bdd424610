#include <gtest/gtest.h>

#include <set>

#include "online_sessions_support.hpp"
#include "registry_test_support.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class LinkQueriesTest : public OnlineSessionQueues {
 protected:
  // A session whose transfer totals were observed, as every login reports them.
  SessionHandle commit(std::uint8_t n, std::string name, std::uint8_t level = 1,
                       std::optional<AccountId> user_id = std::nullopt, std::uint16_t data_port = 0,
                       PeerAddress address = ipv4(192, 0, 2, 1)) {
    auto identity = identity_of(std::move(name), level, user_id);
    identity.transfer_totals_observed = true;
    identity.data_port = data_port;
    identity.display_name[0] = static_cast<char>(std::toupper(identity.display_name[0]));
    return commit_online(n, std::move(identity), protocol::SecretBytes(std::string_view("pw")), address, 6400);
  }
};

// A frame of the payload under a zero header.
protocol::Bytes frame_of(std::string_view payload) {
  return protocol::Bytes::joined({std::string_view("\0\0\0\0", 4), payload});
}

std::vector<std::string> names_of(const std::vector<SessionLinkRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.display_name);
  return names;
}

TEST_F(LinkQueriesTest, OnlinePrimariesAreOnePerUserSortedAsBytesWithinTheLimit) {
  commit(1, "carol");
  commit(2, "al");
  commit(3, "alice", 1, account(3));
  // A second terminal with a data port is alice's primary session.
  commit(4, "alice", 1, account(3), 6699);
  registry->reserve_session("dan", session_id(5)).value();

  auto records = registry->snapshot_online_primaries(3).value();
  EXPECT_EQ(names_of(records), (std::vector<std::string>{"Al", "Alice", "Carol"}));
  EXPECT_EQ(records[1].data_port, 6699);
  // A registered session announces no password of its own; an unregistered one its encoded form.
  EXPECT_TRUE(records[1].link_credential.empty());
  EXPECT_FALSE(records[0].link_credential.empty());
  EXPECT_NE(records[0].link_credential, "pw");

  EXPECT_EQ(registry->snapshot_online_primaries(2).error(), SessionRegistryError::SnapshotLimitExceeded);
}

TEST_F(LinkQueriesTest, OneSessionWithoutObservedTotalsFailsTheWholeSnapshot) {
  commit(1, "ann");
  auto identity = identity_of("bob");
  commit_online(2, identity, std::nullopt, ipv4(192, 0, 2, 2), 6400);
  EXPECT_EQ(registry->snapshot_online_primaries(10).error(), SessionRegistryError::TransferCountersUnavailable);
  // The one user's own record is still there.
  EXPECT_TRUE(registry->snapshot_primary_session_by_name("ANN").value().has_value());
}

TEST_F(LinkQueriesTest, PrimaryByNameFoldsTheNameAndSkipsReservations) {
  commit(1, "ann", 2);
  registry->reserve_session("dan", session_id(2)).value();
  auto ann = registry->snapshot_primary_session_by_name("aNN").value();
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->display_name, "Ann");
  EXPECT_EQ(ann->level, 2);
  EXPECT_FALSE(registry->snapshot_primary_session_by_name("dan").value().has_value());
  EXPECT_FALSE(registry->snapshot_primary_session_by_name("eve").value().has_value());
}

TEST_F(LinkQueriesTest, UserHidesCategoryOnlyWhenEveryOpenSessionDoes) {
  constexpr std::uint64_t kHidden = category::kWallop;
  struct Case {
    const char* what;
    std::vector<std::uint64_t> masks;  // one open session each
    bool hides;
  };
  const Case cases[] = {
      {"not online", {}, false},
      {"one session hiding it", {kHidden}, true},
      {"one of two sessions not hiding it", {kHidden, category::kAnnounce}, false},
      {"two sessions sharing a bit", {kHidden | category::kAnnounce, kHidden}, true},
  };
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    registry = SessionRegistry::create();
    receivers.clear();
    n = 0;
    for (const auto mask : c.masks) {
      auto identity = identity_of("ann", 1, account(1));
      identity.set_hidden_categories(mask);
      ++n;
      commit_online(n, std::move(identity), std::nullopt, ipv4(192, 0, 2, n), 6400);
    }
    EXPECT_EQ(registry->user_hides_category("ann", kHidden).value(), c.hides) << c.what;
  }
}

TEST_F(LinkQueriesTest, ClosedSessionsDoNotCountForHiddenCategories) {
  auto identity = identity_of("ann", 1, account(1));
  identity.set_hidden_categories(category::kWallop);
  commit_online(1, identity, std::nullopt, ipv4(192, 0, 2, 1), 6400);
  auto open = commit_online(2, identity_of("ann", 1, account(1)), std::nullopt, ipv4(192, 0, 2, 1), 6400);
  ASSERT_FALSE(registry->user_hides_category("ann", category::kWallop).value());
  ASSERT_TRUE(registry->withdraw_from_index(open).value());
  EXPECT_TRUE(registry->user_hides_category("ann", category::kWallop).value());
}

TEST_F(LinkQueriesTest, MappedAndPlainIpv4CountTogetherAndModeratorsNever) {
  commit(1, "ann", 1, std::nullopt, 0, ipv4(192, 0, 2, 7));
  commit(2, "bob", 1, std::nullopt, 0, mapped_ipv4(192, 0, 2, 7));
  commit(3, "mod", kLevelModerator, account(3), 0, ipv4(192, 0, 2, 7));
  EXPECT_TRUE(registry->source_address_limit_reached(ipv4(192, 0, 2, 7), 2).value());
  EXPECT_TRUE(registry->source_address_limit_reached(mapped_ipv4(192, 0, 2, 7), 2).value());
  EXPECT_FALSE(registry->source_address_limit_reached(ipv4(192, 0, 2, 7), 3).value());
  EXPECT_FALSE(registry->source_address_limit_reached(ipv4(192, 0, 2, 8), 1).value());
  EXPECT_TRUE(registry->source_address_limit_reached(ipv4(192, 0, 2, 8), 0).value());
}

TEST_F(LinkQueriesTest, FrameToSessionKeepsTheBudgetButAnEmptyQueueTakesAnyFrame) {
  auto ann = commit_online(1, identity_of("ann"), std::nullopt, ipv4(192, 0, 2, 1), 200);
  const std::string big(300, 'x');
  EXPECT_TRUE(registry->try_send_frame_to_session(ann, frame_of("big")));
  EXPECT_FALSE(registry->try_send_frame_to_session(ann, frame_of(big)));
  ASSERT_EQ(taken(1), (std::vector<std::string>{"big"}));
  EXPECT_TRUE(registry->try_send_frame_to_session(ann, frame_of(big)));

  const SessionHandle stale{ann.id, ann.generation + 1};
  EXPECT_FALSE(registry->try_send_frame_to_session(stale, frame_of("x")));
  auto reserved = registry->reserve_session("dan", session_id(2)).value();
  EXPECT_FALSE(registry->try_send_frame_to_session(reserved, frame_of("x")));
}

TEST_F(LinkQueriesTest, FriendNoticesReachOpenOperatorsThatDoNotHideThem) {
  commit(1, "user");
  commit(2, "mod", kLevelModerator, account(2));
  auto hiding = identity_of("admin", 3, account(3));
  hiding.set_hidden_categories(category::kMfriend);
  commit_online(3, hiding, std::nullopt, ipv4(192, 0, 2, 3), 6400);
  auto closed = commit(4, "elite", 4, account(4));
  ASSERT_TRUE(registry->withdraw_from_index(closed).value());
  auto recipients = registry->collect_friend_notice_recipients().value();
  ASSERT_EQ(recipients.size(), 1U);
  EXPECT_EQ(recipients[0].identity.name_key, "mod");
}

TEST_F(LinkQueriesTest, ByHandleReadersAnswerNothingOnceTheSessionIsGone) {
  auto identity = identity_of("ann");
  identity.utf8_text = true;
  auto ann = commit_online(1, identity, std::nullopt, ipv4(192, 0, 2, 1), 6400);
  EXPECT_EQ(registry->display_name_of_session(ann), std::optional<std::string>("ann"));
  EXPECT_EQ(registry->protocol_encoding_of_session(ann), std::optional<bool>(true));
  auto view = registry->presence_view_of_session(ann).value();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->share_key, ann);

  // Withdrawn: no presence any more, but the session is still committed.
  ASSERT_TRUE(registry->withdraw_from_index(ann).value());
  EXPECT_FALSE(registry->presence_view_of_session(ann).value().has_value());
  EXPECT_TRUE(registry->display_name_of_session(ann).has_value());

  ASSERT_TRUE(registry->unregister_session(ann, false).has_value());
  EXPECT_FALSE(registry->display_name_of_session(ann).has_value());
  EXPECT_FALSE(registry->protocol_encoding_of_session(ann).has_value());

  registry->poison_state_for_test();
  EXPECT_FALSE(registry->display_name_of_session(ann).has_value());
  EXPECT_EQ(registry->presence_view_of_session(ann).error(), SessionRegistryError::LockPoisoned);
}

TEST_F(LinkQueriesTest, LocalUsersByNameInKeyOrderOnlyWhileOnline) {
  commit(1, "carol", 2);
  commit(2, "ann");
  registry->reserve_session("dan", session_id(3)).value();
  auto closed = commit(4, "eve");
  ASSERT_TRUE(registry->withdraw_from_index(closed).value());

  EXPECT_TRUE(registry->list_local_users_by_name({}).value().empty());
  auto users = registry->list_local_users_by_name({"carol", "dan", "eve", "ann", "zed"}).value();
  ASSERT_EQ(users.size(), 2U);
  EXPECT_EQ(users[0].name_key, "ann");
  EXPECT_EQ(users[1].display_name, "Carol");
  EXPECT_EQ(users[1].level, 2);

  registry->poison_state_for_test();
  EXPECT_EQ(registry->list_local_users_by_name({"ann"}).error(), SessionRegistryError::LockPoisoned);
}

}  // namespace
}  // namespace korvane::session_registry
