// The operator kinds the moderation module carries out, through the dispatch: where their
// answers go, a session gone before its command ran, and the link hand-over of kind 47.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../moderation/moderation_test_support.hpp"
#include "execution_test_support.hpp"

namespace korvane::command_execution::testing {
namespace moderation_command_tests {

class ModerationCommandTest : public ExecutionFixture {
 protected:
  SessionCommand register_command(const session_registry::SessionHandle& by, std::string user) {
    auto command = command_of(SessionCommandKind::RegisterUser, by);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of(user)}, 0, false};
    command.secret_payload = protocol::SecretBytes(user);
    return command;
  }

  std::shared_ptr<moderation::testing::RecordingLinkBroadcaster> links =
      std::make_shared<moderation::testing::RecordingLinkBroadcaster>();
};

TEST_F(ModerationCommandTest, ARefusalGoesToTheChannelTheCommandWasTypedInElseAsA404) {
  const auto user = online("plain", 1, SessionOptions{.level = 1, .utf8 = true});
  online("bob", 2);
  auto typed = register_command(user, "bob");
  typed.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#chat"});
  EXPECT_EQ(frames_of(std::move(typed)), std::vector<std::string>{"403 #chat Server permission denied"});
  EXPECT_EQ(frames_of(register_command(user, "bob")), std::vector<std::string>{"404 permission denied"});
}

TEST_F(ModerationCommandTest, ACommandWhoseSessionIsGoneAnswersNothing) {
  const auto gone = session_registry::SessionHandle{};
  auto ban = command_of(SessionCommandKind::BanCommand, gone);
  ban.message_type = 612;
  ban.payload = protocol::Bytes::copy_of("bob spam 3600");
  EXPECT_EQ(frames_of(std::move(ban)), std::vector<std::string>{});
}

TEST_F(ModerationCommandTest, AnAppliedSpeedChangeIsHandedToTheLinks) {
  (void)context->handlers.links.slot->with(
      [this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
  const auto mod = online("mod", 1, SessionOptions{.level = 2, .utf8 = true});
  online("bob", 2);
  auto change = command_of(SessionCommandKind::AlterUserSetting, mod);
  change.request = open_nap_session::CommandRequest{
      {protocol::Bytes::copy_of("bob"), protocol::Bytes::copy_of("7"), protocol::Bytes::copy_of("bob 7")}, 1, false};
  EXPECT_EQ(frames_of(std::move(change)), std::vector<std::string>{});
  // The hand-over runs on a task of its own.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (links->target_changes.load() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The speed itself, as a speed change (625), not the word the operation packs it in.
  EXPECT_EQ(links->relayed, std::vector<std::string>{"target|mod|bob|7|1"});
}

TEST_F(ModerationCommandTest, ALevelChangeAnswersAlongItsRouteWhateverTheErrorMode) {
  const auto plain = online("lplain", 1, SessionOptions{.level = 1, .utf8 = true});
  const auto quiet = online("lquiet", 2, SessionOptions{.level = 1, .utf8 = true, .hides_error = true});
  online("lbob", 3);
  const auto level_change = [](const session_registry::SessionHandle& by, bool routed) {
    auto command = command_of(SessionCommandKind::SetUserLevel, by);
    command.utf8 = true;
    command.request = open_nap_session::CommandRequest{
        {protocol::Bytes::copy_of("lbob"), protocol::Bytes::copy_of("2"), protocol::Bytes::copy_of("lbob 2")}, 0,
        false};
    if (routed) command.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#ops"});
    return command;
  };
  EXPECT_EQ(frames_of(level_change(plain, false)), std::vector<std::string>{"404 permission denied"});
  EXPECT_EQ(frames_of(level_change(quiet, false)), std::vector<std::string>{});
  EXPECT_EQ(frames_of(level_change(quiet, true)), std::vector<std::string>{"403 #ops Server permission denied"});
}

TEST_F(ModerationCommandTest, ALevelChangeOfAnOnlineRegisteredUserReachesItsSession) {
  const auto admin = online("ladmin", 1, SessionOptions{.level = 3, .utf8 = true});
  const auto id = add_account("lcarol", "pw", 1);
  const auto carol = online("lcarol", 2, SessionOptions{.level = 1, .utf8 = true, .account = id});
  auto command = command_of(SessionCommandKind::SetUserLevel, admin);
  command.utf8 = true;
  command.request = open_nap_session::CommandRequest{
      {protocol::Bytes::copy_of("lcarol"), protocol::Bytes::copy_of("2"), protocol::Bytes::copy_of("lcarol 2")}, 0,
      false};
  EXPECT_EQ(frames_of(std::move(command)), std::vector<std::string>{});
  auto snapshot = registry->snapshot_session(carol);
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_EQ((*snapshot)->identity.level, 2);
  EXPECT_EQ(written(), std::vector<std::string>{});
}

}  // namespace moderation_command_tests
}  // namespace korvane::command_execution::testing
