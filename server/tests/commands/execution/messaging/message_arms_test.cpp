// Kinds 69 to 72 through the dispatch: a private message to a user, to a service nickname and to
// a user who is nowhere (stored by MsgServ), the consent reply, the anonymous message, and the
// wallop and announcement with their level checks.

#include <gtest/gtest.h>

#include "../execution_test_support.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "storage/offline_messages/offline_message_store.hpp"

namespace korvane::command_execution::testing {
namespace message_arm_tests {

using Lines = std::vector<std::string>;

constexpr std::uint64_t kAnnounceOff = 0x4;
constexpr std::uint64_t kWallopOff = 0x4000;

class MessageArmTest : public ExecutionFixture {
 protected:
  // The frames queued on the n-th session made by online().
  Lines queued(std::size_t n) {
    Lines lines;
    while (auto message = receivers[n - 1].try_take()) {
      for (const auto& frame : message->frames) lines.push_back(frame_text(frame));
    }
    return lines;
  }

  SessionCommand private_message(const session_registry::SessionHandle& sender, std::string_view target,
                                 std::string_view text) {
    auto command = command_of(SessionCommandKind::PrivateMessage, sender);
    command.request = open_nap_session::CommandRequest{
        {protocol::Bytes::copy_of(target), protocol::Bytes::copy_of(text)}, 0, false};
    command.payload = protocol::Bytes::copy_of(std::string(target) + " " + std::string(text));
    return command;
  }

  SessionCommand with_payload(SessionCommandKind kind, const session_registry::SessionHandle& sender,
                              std::string_view payload) {
    auto command = command_of(kind, sender);
    command.payload = protocol::Bytes::copy_of(payload);
    return command;
  }
};

TEST_F(MessageArmTest, APrivateMessageReachesTheUserAndAnswersTheSenderWithNothing) {
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  EXPECT_EQ(frames_of(private_message(alice, "Bob", "hello there")), Lines{});
  EXPECT_EQ(queued(2), Lines{"205 alice hello there"});
}

TEST_F(MessageArmTest, AServiceNicknameInAnyCaseGoesToTheServiceNotToAUser) {
  const auto alice = online("alice", 1);
  (void)online("nickserv", 2);  // a session of that name never gets it
  for (const std::string target : {"NICKSERV", "nickserv", "NickServ"}) {
    SCOPED_TRACE(target);
    const auto reply = frames_of(private_message(alice, target, "help"));
    ASSERT_TRUE(reply.has_value());
    for (const auto& line : *reply) EXPECT_TRUE(line.starts_with("205 NickServ ")) << line;
  }
  EXPECT_EQ(queued(2), Lines{});
}

TEST_F(MessageArmTest, AMessageToAUserWhoIsNowhereIsStoredWithMsgServOn) {
  runtime_context.database = db();
  rebuild();
  const auto alice = online("alice", 1);
  EXPECT_EQ(frames_of(private_message(alice, "carol", "see you")),
            (Lines{"404 user carol is not online", "205 MsgServ Message stored."}));
  auto rows = msgserv_store::list_offline_messages(db(), "carol", false, 10);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0].sender, "alice");
  EXPECT_EQ((*rows)[0].body, "see you");

  runtime_context.cells.msgserv_enabled->store(false);
  EXPECT_EQ(frames_of(private_message(alice, "carol", "again")), Lines{"404 user carol is not online"});
  EXPECT_EQ(msgserv_store::list_offline_messages(db(), "carol", false, 10)->size(), 1U);
}

TEST_F(MessageArmTest, AReplyToTheConsentNoticeIsRecordedAndStillAPrivateMessage) {
  runtime_context.consent.settings.enabled = true;
  runtime_context.consent.settings.accept_phrase = "I agree";
  runtime_context.consent.store = std::make_shared<login_consent::ConsentStore>(login_consent::ConsentStore{db(), {}});
  rebuild();
  const auto alice = online("alice", 1);
  const auto settings = open_nap_session::consent_store_settings(runtime_context.consent.settings);
  const auto& store = *runtime_context.consent.store;
  EXPECT_EQ(login_consent::load_login_consent_state(store, settings, "alice", login_consent::consent_now()),
            login_consent::ConsentState::Required);
  const auto reply = frames_of(private_message(alice, "loginimbot", "i agree"));
  EXPECT_EQ(reply, Lines{"404 user loginimbot is not online"});
  EXPECT_EQ(login_consent::load_login_consent_state(store, settings, "alice", login_consent::consent_now()),
            login_consent::ConsentState::Approved);
}

TEST_F(MessageArmTest, TheAnonymousMessageComesFromServer) {
  const auto elite = online("top", 1, {.level = 4});
  const auto admin = online("boss", 2, {.level = 3});
  (void)online("bob", 3);
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::AnonymousMessage, admin, "bob hi")),
            Lines{"404 permission denied"});
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::AnonymousMessage, elite, "bob hi")), Lines{});
  EXPECT_EQ(queued(3), Lines{"205 Server hi"});
}

TEST_F(MessageArmTest, WallopsReachOperatorsAndAnnouncementsEveryoneWhoWantsThem) {
  const auto user = online("alice", 1);
  const auto moderator = online("mod", 2, {.level = 2});
  const auto admin = online("boss", 3, {.level = 3});
  (void)online("leech", 4, {.level = 0});
  (void)online("quiet", 5, {.level = 2, .hidden = kWallopOff | kAnnounceOff});
  const struct {
    std::string name;
    SessionCommandKind kind;
    session_registry::SessionHandle sender;
    Lines reply;
    std::vector<std::size_t> reached;
  } cases[] = {
      {"wallop by a user", SessionCommandKind::Wallop, user, {"404 permission denied"}, {}},
      {"wallop by a moderator", SessionCommandKind::Wallop, moderator, {}, {2, 3}},
      {"announcement by a moderator", SessionCommandKind::Announcement, moderator, {"404 permission denied"}, {}},
      {"announcement by an admin", SessionCommandKind::Announcement, admin, {}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_of(with_payload(c.kind, c.sender, "all hands")), c.reply);
    for (std::size_t n = 1; n <= 5; ++n) {
      const bool wanted = std::ranges::find(c.reached, n) != c.reached.end();
      EXPECT_EQ(queued(n).size(), wanted ? 1U : 0U) << "session " << n;
    }
  }
  (void)frames_of(with_payload(SessionCommandKind::Announcement, admin, "all hands"));
  EXPECT_EQ(queued(4), Lines{"628 boss all hands"});
  for (std::size_t n = 1; n <= 3; ++n) (void)queued(n);
  // Not valid CP932: nobody hears it and the sender's reply is empty.
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::Announcement, admin, "bad \x82")), Lines{});
  for (std::size_t n = 1; n <= 5; ++n) EXPECT_EQ(queued(n), Lines{});
}

TEST_F(MessageArmTest, APoisonedRegistryReleasesTheReplyUnanswered) {
  const auto alice = online("alice", 1);
  registry->poison_state_for_test();
  EXPECT_EQ(frames_of(private_message(alice, "bob", "hi")), std::nullopt);
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::Wallop, alice, "x")), std::nullopt);
}

}  // namespace message_arm_tests
}  // namespace korvane::command_execution::testing
