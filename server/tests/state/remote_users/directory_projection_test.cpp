#include <gtest/gtest.h>

#include "directory_test_support.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::remote_user_directory {
namespace {

using testing::nicknames;
using testing::user;

constexpr LinkId kSession = 7;

std::vector<std::string> names_of(const std::vector<ProjectedUser>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.user.nickname);
  return names;
}

// Runs the projection, keeps what it prepared and installs or drops the copy.
PreparedDirectoryProjection project(RemoteUserDirectory& d, std::vector<RemoteUser> batch,
                                    ProjectionDecision decision = ProjectionDecision::Commit,
                                    std::vector<RemoteServer> servers = {}) {
  PreparedDirectoryProjection seen;
  auto result = d.project_inbound_sync(kSession, std::move(batch), std::move(servers),
                                       [&](PreparedDirectoryProjection& prepared) {
                                         seen = prepared;
                                         return decision;
                                       });
  EXPECT_TRUE(result.has_value());
  return seen;
}

TEST(DirectoryProjection, NameKnownOnAnotherServerCollidesAndNeitherEntryStays) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 3, 30)));
  ASSERT_EQ(d.add_remote_user_channel(3, "alice", "#jazz"), MembershipChange::Changed);

  auto prepared = project(d, {user("Alice", 0, 10), user("bob", 0, 10)});

  EXPECT_EQ(prepared.collided_names, std::vector<std::string>{"Alice"});
  ASSERT_EQ(prepared.collided.size(), 1u);
  EXPECT_EQ(prepared.collided[0].user.nickname, "alice");
  EXPECT_EQ(prepared.collided[0].channels, std::vector<std::string>{"#jazz"});
  EXPECT_EQ(names_of(prepared.displaced), std::vector<std::string>{"alice"});
  EXPECT_FALSE(d.find_remote_user("alice")->has_value());
  EXPECT_TRUE(d.collect_remote_channel_members("#jazz")->empty());
  EXPECT_EQ(nicknames(*d.remote_users_of_link(kSession)), std::vector<std::string>{"bob"});
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(DirectoryProjection, UserReportedAgainBySameSessionKeepsItsPreviousEntryAside) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("carol", kSession, 10, 1)));
  ASSERT_EQ(d.add_remote_user_channel(kSession, "carol", "#pop"), MembershipChange::Changed);

  auto prepared = project(d, {user("Carol", 0, 10, 2)});

  EXPECT_TRUE(prepared.collided_names.empty());
  EXPECT_TRUE(prepared.displaced.empty());
  ASSERT_TRUE(prepared.previous.contains("carol"));
  EXPECT_EQ(prepared.previous["carol"].user.level, 1u);
  EXPECT_EQ(prepared.previous["carol"].channels, std::vector<std::string>{"#pop"});
  const auto stored = d.find_remote_user("carol")->value();
  EXPECT_EQ(stored.level, 2u);
  EXPECT_EQ(stored.link, kSession);
  // A stored user starts without channels; the commit joins it again.
  EXPECT_TRUE(d.remote_user_channels("carol")->empty());
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(DirectoryProjection, UserOfAnOlderSessionOfTheSameServerMovesToTheNewSession) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("dave", 2, 10)));
  ASSERT_TRUE(d.record_remote_user(user("erin", 2, 10)));

  auto prepared = project(d, {user("dave", 0, 10)});

  EXPECT_EQ(names_of(prepared.displaced), std::vector<std::string>{"dave"});
  EXPECT_TRUE(prepared.previous.contains("dave"));
  EXPECT_EQ(nicknames(*d.remote_users_of_link(kSession)), std::vector<std::string>{"dave"});
  EXPECT_EQ(nicknames(*d.remote_users_of_link(2)), std::vector<std::string>{"erin"});
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(DirectoryProjection, NicknameTwiceInOneBatchKeepsTheLaterEntry) {
  RemoteUserDirectory d;
  auto prepared = project(d, {user("frank", 0, 10, 1), user("FRANK", 0, 10, 3)});
  EXPECT_TRUE(prepared.collided_names.empty());
  const auto stored = d.find_remote_user("frank")->value();
  EXPECT_EQ(stored.nickname, "FRANK");
  EXPECT_EQ(stored.level, 3u);
  EXPECT_EQ(d.count_remote_users().value(), 1u);
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(DirectoryProjection, EmptyBatchForgetsTheSessionsUsersAndServersAndRaisesTheRevisionOnce) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("gina", kSession, 10)));
  ASSERT_TRUE(d.record_remote_user(user("hank", 4, 40)));
  ASSERT_TRUE(d.record_remote_server({10, "ten.example", "", kSession, 1}));
  const auto before = d.read_directory_revision().value();

  project(d, {});

  EXPECT_TRUE(d.remote_users_of_link(kSession)->empty());
  EXPECT_FALSE(d.find_remote_server_by_id(10)->has_value());
  EXPECT_TRUE(d.find_remote_user("hank")->has_value());
  EXPECT_EQ(d.read_directory_revision().value(), before + 1);
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(DirectoryProjection, DiscardLeavesTheDirectoryAsItWasAndCommitRecordsTheServers) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("ivan", kSession, 10)));
  const auto before = d.read_directory_revision().value();

  project(d, {user("judy", 0, 10)}, ProjectionDecision::Discard, {{10, "ten.example", "", kSession, 1}});
  EXPECT_EQ(d.read_directory_revision().value(), before);
  EXPECT_EQ(nicknames(*d.remote_users_of_link(kSession)), std::vector<std::string>{"ivan"});
  EXPECT_FALSE(d.find_remote_server_by_id(10)->has_value());

  project(d, {user("judy", 0, 10)}, ProjectionDecision::Commit, {{10, "ten.example", "", kSession, 1}});
  EXPECT_EQ(nicknames(*d.remote_users_of_link(kSession)), std::vector<std::string>{"judy"});
  EXPECT_EQ(d.find_remote_server_by_id(10)->value().name, "ten.example");
}

TEST(DirectoryProjection, PoisonedDirectoryNeverCallsTheCommitStep) {
  RemoteUserDirectory d;
  d.poison_for_test();
  bool called = false;
  auto result = d.project_inbound_sync(kSession, {user("kim", 0, 10)}, {}, [&](PreparedDirectoryProjection&) {
    called = true;
    return ProjectionDecision::Commit;
  });
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace korvane::remote_user_directory
