#include "links/propagation/state_pushers.hpp"

#include <gtest/gtest.h>

#include "../sessions/commit/recording_sync_hook.hpp"
#include "propagation_fixture.hpp"

namespace korvane::server_link {
namespace {

using testing::kOwnId;
using RecordState = std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId>;

class StatePushersTest : public testing::PropagationFixture {
 protected:
  // Runs one pusher over the changes until its queue is drained.
  template <class Run>
  void push(Run run, std::vector<std::string> names, LinkPush::Kind kind = LinkPush::Kind::Change) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkPushMessage>();
    for (auto& name : names) push_link_change(sender, std::move(name), kind);
    {
      auto closed = std::move(sender);
    }
    rt::block_on(threads, run(std::move(receiver)));
  }
  void consent(std::vector<std::string> names) {
    push([&](LinkPushReceiver r) { return run_consent_pusher(std::move(r), runtime, log_sink()); }, std::move(names));
  }
  void points(std::vector<std::string> names) {
    push([&](LinkPushReceiver r) { return run_points_pusher(std::move(r), runtime, directory, log_sink()); },
         std::move(names));
  }
  void account(std::vector<std::string> names, LinkPush::Kind kind = LinkPush::Kind::Change) {
    push([&](LinkPushReceiver r) { return run_registered_account_pusher(std::move(r), runtime, log_sink()); },
         std::move(names), kind);
  }
  // The inner types and the start of each envelope's payload queued for a session.
  std::vector<std::string> heads(const std::string& name, std::size_t length = 14) {
    std::vector<std::string> out;
    for (auto& payload : sent(name)) out.push_back(payload.substr(0, length));
    return out;
  }

  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
};

TEST_F(StatePushersTest, AConsentChangeReachesOnlyKorvaneLinks) {
  link("[facenap]:1", 13, 3);
  source->online = RecordState(std::optional<OnlineUserRecord>(testing::unregistered_user("alice")));
  consent({"alice"});
  EXPECT_TRUE(source->reads.empty());  // no Korvane link: not even read
  link("[korvane]:1", 11, 1);
  consent({"alice"});
  EXPECT_EQ(source->reads, std::vector<std::string>{"online alice"});
  const auto frames = sent("[korvane]:1");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].starts_with("8013 7 alice ")) << frames[0];
  EXPECT_NE(frames[0].find("korvane-ext1"), std::string::npos) << frames[0];
  EXPECT_TRUE(sent("[facenap]:1").empty());
  EXPECT_EQ(lines, "");
}

TEST_F(StatePushersTest, AConsentChangeOfAnAbsentOrUnreadableUser) {
  link("[korvane]:1", 11, 1);
  struct Case {
    const char* what;
    RecordState answer;
    std::string lines;
  };
  const Case cases[] = {
      {"not online", RecordState(std::optional<OnlineUserRecord>{}), ""},
      {"read error", std::unexpected(LinkSyncErrorId("online-user-points")),
       "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=online-user-points\nKORVANE_SERVER_LINK_CONSENT_DEGRADED\n"},
  };
  for (const auto& c : cases) {
    lines.clear();
    source->online = c.answer;
    consent({"bob"});
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_TRUE(sent("[korvane]:1").empty()) << c.what;
  }
}

TEST_F(StatePushersTest, APointsChangeGoesToKorvaneAndFaceNapLinksInTheirForms) {
  link("[s24]:1", 10, 0);
  link("[s23]:1", 12, 2);
  source->online = RecordState(std::optional<OnlineUserRecord>(testing::unregistered_user("alice")));
  points({"alice"});
  EXPECT_TRUE(source->reads.empty());  // SlavaNap links carry no points
  link("[korvane]:1", 11, 1);
  link("[facenap]:1", 13, 3);
  points({"alice"});
  const auto korvane = sent("[korvane]:1");
  const auto facenap = sent("[facenap]:1");
  ASSERT_EQ(korvane.size(), 1u);
  ASSERT_EQ(facenap.size(), 1u);
  EXPECT_TRUE(korvane[0].starts_with("8013 7 alice ")) << korvane[0];
  EXPECT_TRUE(facenap[0].starts_with("8013 7 alice ")) << facenap[0];
  EXPECT_NE(korvane[0], facenap[0]);
  EXPECT_TRUE(sent("[s24]:1").empty());
  EXPECT_TRUE(sent("[s23]:1").empty());
}

TEST_F(StatePushersTest, APointsChangeOfAUserOfAnotherLinkCarriesThisServersBalance) {
  link("[korvane]:1", 11, 1);
  link("[facenap]:1", 13, 3);
  source->online = RecordState(std::optional<OnlineUserRecord>{});
  // Not known through any link either: nothing to publish.
  points({"carol"});
  EXPECT_EQ(lines, "");
  EXPECT_TRUE(sent("[korvane]:1").empty());

  remote_user_directory::RemoteUser carol;
  carol.nickname = "carol";
  carol.level = 1;
  carol.link = 3;
  carol.server_id = 40;
  carol.credential = std::make_shared<const std::string>("carol-credential");
  ASSERT_TRUE(directory->record_remote_user(std::move(carol)));
  source->balance = std::optional<PointBalance>(PointBalance{250, "2026-01-01"});
  source->reads.clear();
  points({"carol"});
  EXPECT_EQ(source->reads, (std::vector<std::string>{"online carol", "balance carol"}));
  const auto korvane = sent("[korvane]:1");
  const auto facenap = sent("[facenap]:1");
  ASSERT_EQ(korvane.size(), 1u);
  ASSERT_EQ(facenap.size(), 1u);
  EXPECT_TRUE(korvane[0].starts_with("8017 7 carol ")) << korvane[0];
  EXPECT_NE(korvane[0].find(" 250"), std::string::npos) << korvane[0];
  EXPECT_TRUE(facenap[0].starts_with("8017 7 carol ")) << facenap[0];
  const auto stored = directory->find_remote_user("carol");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->point_balance, 250);
  EXPECT_EQ(lines, "");
}

TEST_F(StatePushersTest, ARegisteredAccountChangeNeedsTheSyncSettingAndAKorvaneLink) {
  link("[korvane]:1", 11, 1);
  auto hook = std::make_shared<testing::RecordingSyncHook>();
  runtime->install_sync_hook(hook);
  RegisteredNotice notice;
  notice.account.username = "alice";
  notice.account.level = 1;
  notice.recovery_address = "alice@example.com";
  notice.credential = protocol::SecretBytes("cred");
  source->notice = std::optional<RegisteredNotice>(notice);
  account({"alice"});
  EXPECT_TRUE(source->reads.empty());  // registered accounts are not synchronised
  LinkSyncLimits limits = hook->link_sync_limits();
  limits.registered_sync = 1;
  hook->limits = limits;
  struct Case {
    LinkPush::Kind kind;
    std::string tail;
  };
  const Case cases[] = {{LinkPush::Kind::Change, " korvane-ext1"},
                        {LinkPush::Kind::PasswordNotice, " korvane-ext1 alice@example.com"}};
  for (const auto& c : cases) {
    source->notice = std::optional<RegisteredNotice>(notice);
    account({"alice"}, c.kind);
    const auto frames = sent("[korvane]:1");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].starts_with("8020 7 alice ")) << frames[0];
    EXPECT_TRUE(frames[0].ends_with(c.tail)) << frames[0];
  }
  source->notice = std::unexpected(LinkSyncErrorId("registered-notice"));
  account({"alice"});
  EXPECT_EQ(lines,
            "KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error_id=registered-notice\n"
            "KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED\n");
}

TEST_F(StatePushersTest, APusherWhoseRuntimeIsGoneEndsAtItsNextChange) {
  auto [sender, receiver] = rt::mpsc::unbounded<LinkPushMessage>();
  push_link_change(sender, "alice");
  std::weak_ptr<LinkRuntime> gone;
  // The queue stays open: only the missing runtime ends the task.
  rt::block_on(threads, run_consent_pusher(std::move(receiver), gone, log_sink()));
  EXPECT_TRUE(source->reads.empty());
}

}  // namespace
}  // namespace korvane::server_link
