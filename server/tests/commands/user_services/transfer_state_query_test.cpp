// The answer to another user's transfer state (8113): local users first, then users of linked
// servers, cloaked users hidden below Moderator, the not-online reply and its suppression.

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/user_services/transfer_state/transfer_state_query.hpp"

namespace korvane::user_services {
namespace transfer_state_query_tests {

using namespace session_registry::testing;
using session_registry::SessionHandle;
using session_registry::TransferEvent;
using test_helpers::le_frame;

constexpr std::size_t kTransferQueryLimit = 2048;

class TransferStateQueryTest : public RegistryFixture {
 protected:
  void SetUp() override {
    const auto alice = online("alice", 1);
    ASSERT_TRUE(registry
                    ->apply_transfer_event(alice, TransferEvent{.kind = TransferEvent::Kind::CounterReport,
                                                                .downloads_in_progress = 5,
                                                                .uploads_in_progress = 7,
                                                                .limit_a = 2})
                    .has_value());
    (void)online("bob", 2);
    auto hidden = identity_of("carol");
    hidden.cloaked = true;
    const auto carol = registry->reserve_additional_session("carol", session_id(3)).value();
    ASSERT_TRUE(registry->commit_session(carol, commit_of(std::move(hidden))).has_value());
    auto kana = identity_of("ガ");
    const auto ga = registry->reserve_additional_session("ガ", session_id(4)).value();
    ASSERT_TRUE(registry->commit_session(ga, commit_of(std::move(kana))).has_value());

    ASSERT_TRUE(directory.record_remote_user(remote_user_directory::RemoteUser{.nickname = "Rita"}).has_value());
    ASSERT_TRUE(directory.set_remote_user_transfer_values("rita", 1, 2, 3, -1).has_value());
    ASSERT_TRUE(directory
                    .record_remote_user(remote_user_directory::RemoteUser{
                        .nickname = "Ghost", .mode_flags = remote_user_directory::kCloakedModeFlag})
                    .has_value());
  }

  TransferStateQueryContext context() const {
    return TransferStateQueryContext{.registry = registry.get(),
                                     .remote_users = &directory,
                                     .frame_limit = kTransferQueryLimit,
                                     .not_online_prefix = "User ",
                                     .not_online_suffix = " is not online."};
  }

  remote_user_directory::RemoteUserDirectory directory;
};

TEST_F(TransferStateQueryTest, AnswersTable) {
  const struct {
    std::string_view sent;
    bool utf8;
    bool suppress;
    std::uint8_t level;
    std::vector<std::string> expected;
  } cases[] = {
      // The reply keeps the requester's spelling; unset limits are -1.
      {"ALICE", false, false, 1, {le_frame(8113, "ALICE 5 7 2 -1")}},
      {"bob", false, false, 1, {le_frame(8113, "bob 0 0 -1 -1")}},
      // A user of a linked server: the figures in the order the link reported them.
      {"RITA", true, false, 1, {le_frame(8113, "RITA 1 2 3 -1")}},
      {"nobody", false, false, 1, {le_frame(404, "User nobody is not online.")}},
      {"nobody", false, true, 1, {}},
      // Cloaked users are unknown below Moderator, here and on linked servers.
      {"carol", false, false, 1, {le_frame(404, "User carol is not online.")}},
      {"carol", false, false, 2, {le_frame(8113, "carol 0 0 -1 -1")}},
      {"ghost", false, true, 1, {}},
      {"ghost", false, false, 3, {le_frame(8113, "ghost 0 0 0 0")}},
      // CP932 and UTF-8 requesters; a name that does not decode is answered as unknown.
      {"\x83K", false, false, 1, {le_frame(8113, "\x83K 0 0 -1 -1")}},
      {"ガ", true, false, 1, {le_frame(8113, "ガ 0 0 -1 -1")}},
      {"\x81", false, false, 1, {le_frame(404, "User \x81 is not online.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sent) + " level " + std::to_string(c.level));
    auto answer = answer_transfer_state_query(context(), c.sent, c.utf8, c.suppress, c.level);
    ASSERT_TRUE(answer.has_value()) << transfer_state_query_error_text(answer.error());
    std::vector<std::string> frames;
    for (const auto& frame : *answer) frames.emplace_back(frame.view());
    EXPECT_EQ(frames, c.expected);
  }
}

TEST_F(TransferStateQueryTest, LimitsAndFailures) {
  // The not-online name is cut at a character so the payload fits the frame limit.
  auto cut_context = context();
  cut_context.frame_limit = std::string_view("User  is not online.").size() + 3;
  auto cut = answer_transfer_state_query(cut_context, "\x83K\x83K", false, false, 1);
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ(cut->front().view(), le_frame(404, "User \x83K is not online."));

  // A reply above the frame limit is a failure, not a partial frame.
  auto tight = context();
  tight.frame_limit = std::string_view("bob 0 0 -1 -1").size() - 1;
  auto refused = answer_transfer_state_query(tight, "bob", false, false, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TransferStateQueryError::Encoding);

  directory.poison_for_test();
  EXPECT_EQ(answer_transfer_state_query(context(), "nobody", false, false, 1).error(),
            TransferStateQueryError::LockPoisoned);
  registry->poison_state_for_test();
  EXPECT_EQ(answer_transfer_state_query(context(), "alice", false, false, 1).error(),
            TransferStateQueryError::LockPoisoned);
}

}  // namespace transfer_state_query_tests
}  // namespace korvane::user_services
