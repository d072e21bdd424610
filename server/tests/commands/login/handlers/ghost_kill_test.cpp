#include "commands/login/handlers/ghost_kill.hpp"

#include "cp932.hpp"
#include "login_handlers_test_support.hpp"

namespace korvane::login_handlers {
namespace ghost_kill_test {

using session_registry::EgressMessage;
using testing::LoginHandlerFixture;
using testing::Terminal;

class RecordingOffline : public UserOfflineBroadcaster {
 public:
  rt::Awaitable<bool> broadcast_user_offline(std::string nickname) override {
    announced.push_back(std::move(nickname));
    co_return succeed;
  }
  std::vector<std::string> announced;
  bool succeed = true;
};

class GhostKillTest : public LoginHandlerFixture {
 protected:
  GhostKill local_kill(const session_registry::SessionHandle& target, bool others = false) {
    return GhostKill{.target = LocalGhost{snapshot(target)},
                     .notice = operator_notices::OperatorNotice{.kind = operator_notices::NoticeKind::ghostKill,
                                                                .actor_is_user = false,
                                                                .actor = "hub.example",
                                                                .target = "bob",
                                                                .fields = {}},
                     .actor = "bob",
                     .kill_other_terminals = others,
                     .close_record = std::nullopt};
  }

  GhostKillLinks with_offline() {
    auto slot = std::make_shared<UserOfflineBroadcasterSlot>();
    (void)slot->with([this](std::weak_ptr<UserOfflineBroadcaster>& weak) { weak = offline; });
    return GhostKillLinks{slot};
  }

  // Session n's messages: kind and payloads.
  std::vector<std::pair<EgressMessage::Kind, std::string>> messages(std::uint8_t n) {
    std::vector<std::pair<EgressMessage::Kind, std::string>> seen;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) seen.emplace_back(message->kind, frame.view().substr(4));
    }
    return seen;
  }

  bool stopped(std::uint8_t n) { return receivers[n - 1]->stop_signal().borrow(); }

  std::shared_ptr<RecordingOffline> offline = std::make_shared<RecordingOffline>();
};

TEST_F(GhostKillTest, TheLastTerminalIsKickedAndEverybodyConcernedIsTold) {
  link_up();
  const auto ghost = online("bob", 1);
  online("mod", 2, {.level = 2});
  const auto ctx = context();
  run(execute_ghost_kill(ctx, with_offline(), local_kill(ghost)));
  EXPECT_EQ(messages(1), (std::vector<std::pair<EgressMessage::Kind, std::string>>{
                             {EgressMessage::Kind::FramesThenClose, "killed by bob: ghosting"}}));
  EXPECT_EQ(taken(2), std::vector<std::string>{"bob killed bob: ghosting"});
  EXPECT_EQ(broadcaster->seen(), std::vector<std::string>{"wallop 6 bob killed bob: ghosting"});
  EXPECT_EQ(offline->announced, std::vector<std::string>{"bob"});
  EXPECT_TRUE(written().empty());
}

TEST_F(GhostKillTest, AFullQueueIsStoppedWithoutTheKickText) {
  const auto ghost = online("bob", 1, {.byte_limit = 100});
  ASSERT_TRUE(session_registry::try_send_user_egress(snapshot(ghost).egress,
                                                     EgressMessage::one_frame(protocol::Bytes::copy_of("xxxx"))));
  online("mod", 2, {.level = 2});
  const auto ctx = context();
  run(execute_ghost_kill(ctx, {}, local_kill(ghost)));
  EXPECT_EQ(taken(1).size(), 1u);  // only what filled the queue
  EXPECT_TRUE(stopped(1));
  EXPECT_EQ(taken(2), std::vector<std::string>{"bob killed bob: ghosting"});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_GHOST_DEGRADED target-notice"});
}

TEST_F(GhostKillTest, AReclaimOfOneOfTwoTerminalsKeepsTheUserOnline) {
  const auto ghost = online("bob", 1);
  online("bob", 2);
  const auto ctx = context();
  run(execute_ghost_kill(ctx, with_offline(), local_kill(ghost)));
  EXPECT_EQ(taken(1), std::vector<std::string>{"killed by bob: ghosting"});
  EXPECT_TRUE(taken(2).empty());
  EXPECT_TRUE(offline->announced.empty());
}

TEST_F(GhostKillTest, TheGhostCommandCanEndEveryTerminal) {
  const auto ghost = online("bob", 1);
  online("bob", 2);
  const auto ctx = context();
  run(execute_ghost_kill(ctx, with_offline(), local_kill(ghost, true)));
  EXPECT_EQ(taken(1), std::vector<std::string>{"killed by bob: ghosting"});
  EXPECT_EQ(taken(2), std::vector<std::string>{"killed by bob: ghosting"});
  EXPECT_EQ(offline->announced, std::vector<std::string>{"bob"});
}

// The server's protocol language decides the texts, not the target's encoding.
TEST_F(GhostKillTest, AJapaneseServerKicksInJapaneseWhateverTheTargetsEncoding) {
  struct Case {
    std::string name;
    bool utf8;
  };
  const std::vector<Case> table{{"UTF-8 target", true}, {"CP932 target", false}};
  std::uint8_t n = 1;
  for (const auto& row : table) {
    const auto ghost = online("bob", n, {.utf8 = row.utf8});
    const auto watcher = static_cast<std::uint8_t>(n + 1);
    online("mod", watcher, {.level = 2});
    auto ctx = context();
    ctx.notices.locale = protocol_text::ProtocolLocale::JaJp;
    run(execute_ghost_kill(ctx, {}, local_kill(ghost)));
    const auto kicked = taken(n);
    ASSERT_EQ(kicked.size(), 1u) << row.name;
    const auto shown = row.utf8 ? std::expected<std::string, encoding::Cp932Error>(kicked[0])
                                : encoding::decode_cp932_text(kicked[0]);
    EXPECT_EQ(shown.value_or("<undecodable>"), "<bob> サーバーから切断しました: ゴースト") << row.name;
    EXPECT_EQ(taken(watcher), std::vector<std::string>{"<bob> bobを蹴りました。: ゴースト"}) << row.name;
    ASSERT_TRUE(registry->unregister_session(ghost, false).has_value());
    n = static_cast<std::uint8_t>(n + 2);
  }
}

TEST_F(GhostKillTest, ARemoteGhostGoesOfflineOnlyWhileTheDirectoryListsTheSameEntry) {
  const remote_user_directory::RemoteUser listed{.nickname = "carol", .link = 7, .server_id = 3};
  ASSERT_TRUE(directory->record_remote_user(remote_user_directory::clone_remote_user(listed)).has_value());
  const auto ctx = context();
  auto kill = [&](remote_user_directory::RemoteUser user) {
    return GhostKill{.target = RemoteGhost{std::move(user)},
                     .notice = {},
                     .actor = "op",
                     .kill_other_terminals = false,
                     .close_record = std::nullopt};
  };
  const auto listed_now = [&] { return directory->find_remote_user("carol").value().has_value(); };
  run(execute_ghost_kill(ctx, with_offline(), kill(remote_user_directory::RemoteUser{.nickname = "carol", .link = 8})));
  EXPECT_TRUE(offline->announced.empty());
  EXPECT_TRUE(listed_now()) << "another link's entry was removed";
  offline->succeed = false;
  run(execute_ghost_kill(ctx, with_offline(), kill(remote_user_directory::clone_remote_user(listed))));
  EXPECT_EQ(offline->announced, std::vector<std::string>{"carol"});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_GHOST_DEGRADED offline-broadcast"});
  EXPECT_FALSE(listed_now());
}

}  // namespace ghost_kill_test
}  // namespace korvane::login_handlers
