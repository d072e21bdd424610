#include "../operator_notices/operator_notices_test_support.hpp"
#include "commands/replies/service_replies.hpp"

namespace korvane::command_replies::channel_ban_notice_tests {
namespace {

using operator_notices::NoticeField;
using operator_notices::NoticeKind;
using operator_notices::testing::OnlineSessions;

constexpr std::uint64_t kChannelCategory = 0x100000;

class ChannelBanNoticeTest : public OnlineSessions {};

TEST_F(ChannelBanNoticeTest, EachChangeReachesTheOperatorsWatchingChannels) {
  struct Case {
    ChannelBanChange change;
    std::optional<std::string_view> ban;
    std::string text;
    NoticeKind kind;
    std::string target;
  };
  const Case cases[] = {
      {ChannelBanChange::Added, "bob!*", "op banned bob!* on #chat", NoticeKind::channelBanAdd, "bob!*"},
      {ChannelBanChange::Removed, "bob!*", "op unbanned bob!* on #chat", NoticeKind::channelBanRemove, "bob!*"},
      {ChannelBanChange::Added, std::nullopt, "op banned  on #chat", NoticeKind::channelBanAdd, ""},
      {ChannelBanChange::Cleared, std::nullopt, "op cleared the ban list on #chat", NoticeKind::channelBanClear,
       "#chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    registry = session_registry::SessionRegistry::create();
    receivers.clear();
    log->events.clear();
    online("user", 1, {.level = 1});
    online("mod", 2, {.level = 2});
    online("hider", 3, {.level = 3, .hidden = kChannelCategory});
    send_channel_ban_notice(context(), c.change, "op", c.ban, "#chat");
    EXPECT_TRUE(taken(1).empty());
    EXPECT_EQ(taken(2), std::vector<std::string>{c.text});
    EXPECT_TRUE(taken(3).empty());
    ASSERT_EQ(log->events.size(), 1u);
    EXPECT_EQ(log->events[0].category, kChannelCategory);
    ASSERT_TRUE(log->events[0].notice);
    const auto& notice = *log->events[0].notice;
    EXPECT_EQ(notice.kind, c.kind);
    EXPECT_TRUE(notice.actor_is_user);
    EXPECT_EQ(notice.target, c.target);
    EXPECT_EQ(notice.fields, (std::vector<std::pair<NoticeField, std::string>>{{NoticeField::channel, "#chat"}}));
  }
  log->events.clear();
  send_channel_ban_notice(context(), ChannelBanChange::None, "op", "bob", "#chat");
  EXPECT_TRUE(log->events.empty());
  EXPECT_TRUE(taken(2).empty());
}

}  // namespace
}  // namespace korvane::command_replies::channel_ban_notice_tests
