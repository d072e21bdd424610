#include "commands/operator_notices/channels/channel_operator_notices.hpp"

#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace channel_operator_notices_test {

using testing::OnlineSessions;

class ChannelOperatorNoticesTest : public OnlineSessions {};

// Each sender's text, record and failure line; a User, a Moderator and a Moderator who hid the
// channel category are online, and an Admin whose queue holds nothing at all.
TEST_F(ChannelOperatorNoticesTest, EachSenderTellsTheOperatorsWhoWatchChannels) {
  using Fields = std::vector<std::pair<NoticeField, std::string>>;
  struct Case {
    const char* name;
    std::function<void(const NoticeDeliveryContext&)> send;
    std::string text;
    NoticeKind kind;
    std::string target;
    Fields fields;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"created", [](const auto& c) { send_channel_created_notice(c, "Admin", "op", "#new"); },
       "Admin op created channel #new.", NoticeKind::channelCreate, "#new", {},
       "KORVANE_CHANNEL_CREATED_NOTICE_DEGRADED"},
      {"drop", [](const auto& c) { send_channel_drop_notice(c, "op", "#old", "spam"); },
       "op dropped channel #old: spam", NoticeKind::channelDrop, "#old", {{NoticeField::reason, "spam"}},
       "KORVANE_CHANNEL_DROP_NOTICE_DEGRADED"},
      {"clear, blank reason",
       [](const auto& c) { send_channel_clear_notice(c, protocol_text::ProtocolLocale::En, "op", "#c", " "); },
       "op cleared channel #c:  ", NoticeKind::channelClear, "#c", {}, "KORVANE_CHANNEL_CLEAR_NOTICE_DEGRADED"},
      {"mode", [](const auto& c) { send_channel_mode_notice(c, "op", "#m", " +PRIVATE -TOPIC"); },
       "op changed mode on channel #m: +PRIVATE -TOPIC", NoticeKind::channelMode, "#m",
       {{NoticeField::mode, " +PRIVATE -TOPIC"}}, "KORVANE_CHANNEL_MODE_NOTICE_DEGRADED"},
      {"topic", [](const auto& c) { send_channel_topic_notice(c, "Moderator", "op", "#t", "news"); },
       "Moderator op changed topic in channel #t to news", NoticeKind::channelTopic, "#t",
       {{NoticeField::topic, "news"}}, "KORVANE_CHANNEL_TOPIC_NOTICE_DEGRADED"},
      {"opped", [](const auto& c) { send_channel_operator_notice(c, "op", "bob", "#o", false); },
       "op opped bob on channel #o.", NoticeKind::channelOperatorAdd, "bob", {{NoticeField::channel, "#o"}},
       "KORVANE_CHANNEL_OPERATOR_NOTICE_DEGRADED"},
      {"deopped", [](const auto& c) { send_channel_operator_notice(c, "op", "bob", "#o", true); },
       "op deopped bob on channel #o.", NoticeKind::channelOperatorRemove, "bob", {{NoticeField::channel, "#o"}},
       "KORVANE_CHANNEL_OPERATOR_NOTICE_DEGRADED"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    registry = session_registry::SessionRegistry::create();
    receivers.clear();
    log->events.clear();
    lines.clear();
    online("user", 1, {.level = 1});
    online("mod", 2, {.level = 2});
    online("hider", 3, {.level = 2, .hidden = kChannelNoticeCategory});
    online("full", 4, {.level = 3, .byte_limit = 1});
    ASSERT_TRUE(deliver_operator_notice_to_level(context(), 0, "filler", "FILL", std::nullopt));
    (void)taken(2);
    (void)taken(3);

    test.send(context());
    EXPECT_TRUE(taken(1).empty());
    EXPECT_EQ(taken(2), std::vector<std::string>{test.text});
    EXPECT_TRUE(taken(3).empty());
    EXPECT_EQ(lines, std::vector<std::string>{test.failure + " wallop-delivery"});
    ASSERT_EQ(log->events.size(), 2u);
    EXPECT_EQ(log->events[1].category, kChannelNoticeCategory);
    ASSERT_TRUE(log->events[1].notice);
    const OperatorNotice& notice = *log->events[1].notice;
    EXPECT_EQ(notice.kind, test.kind);
    EXPECT_EQ(notice.actor, "op");
    EXPECT_EQ(notice.target, test.target);
    EXPECT_EQ(notice.fields, test.fields);
  }
}

}  // namespace channel_operator_notices_test
}  // namespace korvane::operator_notices
