// The operator notice as the operation log shows it, and its attribution to the server when the
// actor is also the target.

#include "commands/operator_notices/operator_notice.hpp"

#include <gtest/gtest.h>

namespace korvane::operator_notices {
namespace {

OperatorNotice notice_of(NoticeKind kind, bool actor_is_user, std::string actor, std::string target) {
  return OperatorNotice{kind, actor_is_user, std::move(actor), std::move(target), {}};
}

TEST(OperatorNoticeJson, WritesItsFiveKeysInOrderWithTheVocabularyNames) {
  auto empty = notice_of(NoticeKind::channelBanRemove, true, "op", "");
  EXPECT_EQ(operator_notice_json(empty),
            R"({"kind":"channelBanRemove","sourceKind":"actor","sourceName":"op","target":"","details":[]})");

  auto detailed = notice_of(NoticeKind::linkDuplicateHandle, false, "srv", "peer");
  add_notice_field(detailed, NoticeField::client, "nap");
  add_notice_field(detailed, NoticeField::reason, "   ");  // blank: left out
  add_notice_field(detailed, NoticeField::ip, "10.0.0.1");
  EXPECT_EQ(operator_notice_json(detailed),
            R"({"kind":"linkDuplicateHandle","sourceKind":"server","sourceName":"srv","target":"peer",)"
            R"("details":[{"field":"client","value":"nap"},{"field":"ip","value":"10.0.0.1"}]})");
}

TEST(OperatorNoticeAttribution, ASelfTargetedNoticeComesFromTheServer) {
  struct Case {
    OperatorNotice notice;
    std::string server;
    bool actor_is_user;
    std::string actor;
  };
  const std::vector<Case> cases = {
      {notice_of(NoticeKind::kill, true, "Alice", "alice"), "korvane", false, "korvane"},
      {notice_of(NoticeKind::kill, true, "Alice", "Bob"), "korvane", true, "Alice"},
      {notice_of(NoticeKind::kill, true, "Alice", "alice"), "", true, "Alice"},
      {notice_of(NoticeKind::banAdd, false, "korvane", "korvane"), "other", false, "korvane"},
      {notice_of(NoticeKind::cloak, true, "\xC3\x84ni", "\xC3\xA4ni"), "korvane", false, "korvane"},  // Äni / äni
  };
  for (Case c : cases) {
    attribute_notice_actor(c.notice, c.server);
    EXPECT_EQ(c.notice.actor_is_user, c.actor_is_user) << c.actor;
    EXPECT_EQ(c.notice.actor, c.actor);
  }
}

}  // namespace
}  // namespace korvane::operator_notices
