// The channel arms over a channel list service on the fixture's main database: a join and its
// refusal frame, the in-chat interpreter's routes, channel text and its refusal, the member
// list's permission, the channel list at the level of the channel-list word, and the level command.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_test_support.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::command_execution::testing {
namespace channel_arms_tests {

class ChannelArmsTest : public ChannelExecutionFixture {
 protected:
  // An ad hoc channel with a message of the day, as a Moderator's join would make it.
  void open_channel(std::string_view name) {
    ASSERT_TRUE(runtime_context.channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.motd = "line one";
      record.topic = "jazz talk";
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }

  std::optional<std::vector<std::string>> join(session_registry::SessionHandle handle, std::string_view channel) {
    auto command = command_of(SessionCommandKind::JoinChannel, handle);
    command.payload = protocol::Bytes::copy_of(channel);
    return frames_of(std::move(command));
  }
};

TEST_F(ChannelArmsTest, AJoinAnswersTheReplyOrItsRefusalFrame) {
  const auto user = online("alice", 1);
  const auto moderator = online("mona", 2, {.level = 2});
  // Users may not create channels while the policy forbids it; the refusal is the prebuilt 404.
  const auto refused = join(user, "#new");
  ASSERT_TRUE(refused.has_value());
  ASSERT_EQ(refused->size(), 1u);
  EXPECT_TRUE(refused->front().starts_with("404 ")) << refused->front();

  const auto created = join(moderator, "#new");
  ASSERT_TRUE(created.has_value());
  ASSERT_FALSE(created->empty());
  EXPECT_EQ(created->front(), "405 #new");
  EXPECT_EQ(join(user, "#new")->front(), "405 #new");
  const auto told = queued(1);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "406 #new alice 0 0");
}

TEST_F(ChannelArmsTest, TheInterpreterRoutesEachCommandWord) {
  open_channel("#jazz");
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  const auto stranger = online("sam", 3);
  ASSERT_EQ(join(alice, "#jazz")->front(), "405 #jazz");
  ASSERT_EQ(join(bob, "#jazz")->front(), "405 #jazz");
  (void)queued(0);
  (void)queued(1);
  struct Case {
    const char* text;
    session_registry::SessionHandle sender;
    std::vector<std::string> reply;
  };
  const std::vector<Case> cases = {
      {">motd", alice, {"824 #jazz Server \"line one\""}},
      {">MOTD extra", alice, {"824 #jazz Server \"line one\""}},
      {">123 hi", alice, {}},       // digits: ordinary text, not delivered
      {">kw", alice, {}},           // a known word no family takes
      {">raw x", alice, {}},
      {">topic new", alice, {"403 #jazz Server permission denied"}},  // the topic kind's refusal, in the channel
      {">Frobnicate x", stranger, {}},  // unknown, but not a member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(say(c.sender, "#jazz", c.text), c.reply);
  }
  // The empty word belongs to the help family, tried before the message of the day.
  const auto help = say(alice, "#jazz", "> motd");
  ASSERT_TRUE(help.has_value() && !help->empty());
  EXPECT_EQ(help->back(), "403 #jazz Server .");
  const auto unknown = say(alice, "#jazz", ">Frobnicate x");
  ASSERT_TRUE(unknown.has_value());
  ASSERT_EQ(unknown->size(), 1u);
  EXPECT_TRUE(unknown->front().starts_with("403 #jazz Server ")) << unknown->front();
  EXPECT_NE(unknown->front().find("frobnicate"), std::string::npos);
  EXPECT_TRUE(queued(1).empty());  // none of it reached the other member
}

TEST_F(ChannelArmsTest, TextReachesTheMembersAndARefusalIsAnswered) {
  open_channel("#jazz");
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#jazz").mode |= channel_membership::kModeModerated;
  }));
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2, {.hides_error = true});
  const auto mona = online("mona", 3, {.level = 2});
  for (auto who : {alice, bob, mona}) ASSERT_EQ(join(who, "#jazz")->front(), "405 #jazz");
  for (std::size_t n = 0; n < 3; ++n) (void)queued(n);

  EXPECT_EQ(say(mona, "#jazz", "hello"), std::vector<std::string>{});
  EXPECT_EQ(queued(0), (std::vector<std::string>{"403 #jazz mona hello"}));
  EXPECT_EQ(queued(2), (std::vector<std::string>{"403 #jazz mona hello"}));
  // Moderated: a plain member is refused, and told so unless ERROR is hidden.
  const auto refused = say(alice, "#jazz", "hi");
  ASSERT_TRUE(refused.has_value());
  ASSERT_EQ(refused->size(), 1u);
  EXPECT_TRUE(refused->front().starts_with("404 ")) << refused->front();
  EXPECT_EQ(say(bob, "#jazz", "hi"), std::vector<std::string>{});
  EXPECT_TRUE(queued(2).empty());
  // RTF is dropped without a word.
  EXPECT_EQ(say(mona, "#jazz", "x {\\rtf1 y}"), std::vector<std::string>{});
  EXPECT_TRUE(queued(0).empty());
}

TEST_F(ChannelArmsTest, MemberListsAndChannelListsFollowTheRequestersLevel) {
  open_channel("#jazz");
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    auto hidden = channel_membership::new_dynamic_channel("#ops", state.next_serial++);
    hidden.is_private = true;
    channel_membership::ChannelMember someone;
    someone.nickname = "someone";
    hidden.members.push_back(std::move(someone));
    state.channels.emplace("#ops", std::move(hidden));
  }));
  const auto alice = online("alice", 1);
  const auto sam = online("sam", 2);
  const auto mona = online("mona", 3, {.level = 2});
  ASSERT_EQ(join(alice, "#jazz")->front(), "405 #jazz");

  auto names = [&](session_registry::SessionHandle who, std::string_view channel) {
    auto command = command_of(SessionCommandKind::ChannelUserList, who);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of(channel)}};
    return frames_of(std::move(command));
  };
  EXPECT_EQ(names(alice, "#jazz"), (std::vector<std::string>{"825 #jazz alice 0 0", "830 "}));
  EXPECT_EQ(names(mona, "#jazz"), (std::vector<std::string>{"825 #jazz alice 0 0", "830 "}));
  const auto denied = names(sam, "#jazz");
  ASSERT_TRUE(denied.has_value());
  ASSERT_EQ(denied->size(), 1u);
  EXPECT_TRUE(denied->front().starts_with("404 "));
  EXPECT_TRUE(names(sam, "#none")->front().starts_with("404 "));

  auto list = [&](std::uint64_t word) {
    auto command = command_of(SessionCommandKind::ChannelList);
    command.channel_list_word = word;
    return frames_of(std::move(command));
  };
  EXPECT_EQ(list(1), (std::vector<std::string>{"618 #jazz 1 jazz talk", "617 "}));
  EXPECT_EQ(list(2)->size(), 3u);  // the private channel too

  auto full = command_of(SessionCommandKind::FullChannelList);
  full.channel_list_word = 2;
  EXPECT_EQ(frames_of(std::move(full)), (std::vector<std::string>{"404 [1] #jazz", "404 [1] #ops", "404 ."}));
}

}  // namespace channel_arms_tests
}  // namespace korvane::command_execution::testing

namespace korvane::command_execution::testing {
namespace channel_arms_tests {

// A link-extension frame's context is the channel's display name, for a member only.
TEST_F(ChannelArmsTest, TheChannelStringOfAMember) {
  open_channel("#Jazz");
  const auto alice = online("alice", 1, {.level = 2});
  const auto sam = online("sam", 2);
  ASSERT_EQ(join(alice, "#jazz")->front(), "405 #Jazz");
  auto ask = [&](session_registry::SessionHandle who, std::string_view channel) {
    auto command = command_of(SessionCommandKind::LinkExtensionChannel, who);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of(channel)}};
    return answer_of<std::optional<protocol::Bytes>>(std::move(command));
  };
  const auto member = ask(alice, "#JAZZ");
  ASSERT_TRUE(member.has_value());
  ASSERT_TRUE(member->has_value());
  EXPECT_EQ((*member)->view(), "#Jazz");
  const auto stranger = ask(sam, "#jazz");
  ASSERT_TRUE(stranger.has_value());
  EXPECT_FALSE(stranger->has_value());
}

}  // namespace channel_arms_tests
}  // namespace korvane::command_execution::testing

namespace korvane::command_execution::testing {
namespace channel_arms_tests {

TEST_F(ChannelArmsTest, TheLevelCommandFollowsTheActorsLevelAndTellsEveryMember) {
  open_channel("#jazz");
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.emplace("#high", channel_membership::new_dynamic_channel("#high", state.next_serial++));
    state.channels.at("#high").min_level = 3;
  }));
  const auto alice = online("alice", 1);
  const auto mona = online("mona", 2, {.level = 2});
  const auto quiet = online("quiet", 3, {.level = 2, .hides_error = true});
  const auto elle = online("elle", 4, {.level = 4});
  ASSERT_EQ(join(alice, "#jazz")->front(), "405 #jazz");
  for (std::size_t n = 0; n < 4; ++n) (void)queued(n);
  const auto set_level = [&](session_registry::SessionHandle who, std::vector<std::string> fields) {
    auto command = command_of(SessionCommandKind::SetChannelLevel, who);
    open_nap_session::CommandRequest request;
    for (const auto& field : fields) request.fields.push_back(protocol::Bytes::copy_of(field));
    request.malformed = fields.size() < 2;
    command.request = std::move(request);
    return frames_of(std::move(command));
  };
  struct Case {
    const char* what;
    session_registry::SessionHandle who;
    std::vector<std::string> fields;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {"a User, a member", alice, {"#jazz", "2"}, {"404 permission denied"}},
      {"one argument", mona, {"#jazz"}, {"404 wrong number of arguments"}},
      {"no such channel", mona, {"#none", "1"}, {"404 no such channel"}},
      {"a channel above the actor", mona, {"#high", "1"}, {"404 permission denied"}},
      {"an unknown word", mona, {"#jazz", "wizard"}, {"404 Invalid user level: wizard"}},
      {"a digit above 5", mona, {"#jazz", "6"}, {"404 Invalid user level: 6"}},
      {"above the own level", mona, {"#jazz", "admin"}, {"404 permission denied"}},
      {"refused with ERROR hidden", quiet, {"#jazz", "admin"}, {}},
      {"the same level", mona, {"#jazz", "user"}, {}},
  };
  for (const auto& c : cases) {
    const auto reply = set_level(c.who, c.fields);
    ASSERT_TRUE(reply.has_value()) << c.what;
    ASSERT_EQ(reply->size(), c.reply.size()) << c.what;
    for (std::size_t i = 0; i < c.reply.size(); ++i) EXPECT_TRUE((*reply)[i].starts_with(c.reply[i])) << c.what << ": " << (*reply)[i];
  }
  EXPECT_TRUE(queued(0).empty());
  // A non-member Moderator changes the level; the member is told, the level holds.
  EXPECT_EQ(set_level(mona, {"#JAZZ", "MODERATOR"}), std::vector<std::string>{});
  const auto told = queued(0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told.front().starts_with("403 #jazz Server mona changed minimum level on channel #jazz to ")) << told.front();
  EXPECT_EQ(set_level(elle, {"#high", "elite"}), std::vector<std::string>{});
  EXPECT_EQ(*runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    return std::pair(state.channels.at("#jazz").min_level, state.channels.at("#high").min_level);
  }), std::pair(std::uint64_t{2}, std::uint64_t{4}));
}

}  // namespace channel_arms_tests
}  // namespace korvane::command_execution::testing

namespace korvane::command_execution::testing {
namespace channel_arms_tests {

TEST_F(ChannelArmsTest, TheLimitCommandTakesDecimalLimitsFromTwoTo65535) {
  open_channel("#jazz");
  const auto alice = online("alice", 1);
  const auto mona = online("mona", 2, {.level = 2});
  ASSERT_EQ(join(alice, "#jazz")->front(), "405 #jazz");
  (void)queued(0);
  const auto set_limit = [&](session_registry::SessionHandle who, std::string_view limit) {
    auto command = command_of(SessionCommandKind::SetChannelLimit, who);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of("#jazz"), protocol::Bytes::copy_of(limit)}};
    return frames_of(std::move(command));
  };
  const auto limit_now = [&] {
    return *runtime_context.channels->registry.state->with(
        [](channel_membership::ChannelRegistryState& state) { return state.channels.at("#jazz").member_limit; });
  };
  struct Case {
    std::string_view limit;
    bool refused;
    std::uint16_t stored;
  };
  const Case cases[] = {{"0", true, 100},    {"1", true, 100},       {"65536", true, 100}, {"+5", true, 100},
                        {"", true, 100},     {"12a", true, 100},     {"2", false, 2},      {"65535", false, 65535},
                        {"007", false, 7}};
  for (const auto& c : cases) {
    const auto reply = set_limit(mona, c.limit);
    ASSERT_TRUE(reply.has_value()) << c.limit;
    if (c.refused) {
      EXPECT_EQ(*reply, std::vector<std::string>{"404 wrong number of arguments"}) << c.limit;
      EXPECT_TRUE(queued(0).empty()) << c.limit;
    } else {
      EXPECT_EQ(*reply, std::vector<std::string>{}) << c.limit;
      EXPECT_EQ(queued(0), std::vector<std::string>{"403 #jazz Server mona changed limit on channel #jazz to " +
                                                    std::to_string(c.stored) + "."})
          << c.limit;
    }
    EXPECT_EQ(limit_now(), c.stored) << c.limit;
  }
  // The current limit again: nothing said; a User is refused.
  EXPECT_EQ(set_limit(mona, "7"), std::vector<std::string>{});
  EXPECT_TRUE(queued(0).empty());
  EXPECT_EQ(set_limit(alice, "9"), std::vector<std::string>{"404 permission denied"});
}

}  // namespace channel_arms_tests
}  // namespace korvane::command_execution::testing

namespace korvane::command_execution::testing {
namespace channel_arms_tests {

TEST_F(ChannelArmsTest, TheTopicCommandAsksOrChangesByTheOperatorRule) {
  open_channel("#jazz");
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#jazz").operators = {"Bob"};
    state.channels.emplace("#high", channel_membership::new_dynamic_channel("#high", state.next_serial++));
    state.channels.at("#high").min_level = 3;
  }));
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  const auto mona = online("mona", 3, {.level = 2});
  const auto sam = online("sam", 4);
  const auto nina = online("nina", 5, {.level = 2});
  for (auto who : {alice, bob, mona}) ASSERT_EQ(join(who, "#jazz")->front(), "405 #jazz");
  for (std::size_t n = 0; n < 5; ++n) (void)queued(n);
  const auto topic = [&](session_registry::SessionHandle who, std::vector<std::string> fields) {
    auto command = command_of(SessionCommandKind::ChannelTopic, who);
    open_nap_session::CommandRequest request;
    for (const auto& field : fields) request.fields.push_back(protocol::Bytes::copy_of(field));
    request.malformed = fields.empty();
    command.request = std::move(request);
    return frames_of(std::move(command));
  };
  const auto topic_now = [&](const char* key) {
    return *runtime_context.channels->registry.state->with(
        [&](channel_membership::ChannelRegistryState& state) { return state.channels.at(key).topic; });
  };
  const std::string told_prefix = "403 #jazz Server ";
  struct Case {
    const char* what;
    session_registry::SessionHandle who;
    std::vector<std::string> fields;
    std::vector<std::string> reply;
    std::string topic_after;
    std::string told;  // the CHANNEL_TOPIC notice the members got, after the prefix; empty: none
  };
  const Case cases[] = {
      {"a member asks", alice, {"#JAZZ"}, {"410 #jazz jazz talk"}, "jazz talk", ""},
      {"a non-member asks", sam, {"#jazz"}, {}, "jazz talk", ""},
      {"no such channel", alice, {"#none", "x"}, {}, "jazz talk", ""},
      {"no arguments", alice, {}, {"404 wrong number of arguments"}, "jazz talk", ""},
      {"a member who is no operator", alice, {"#jazz", "mine"}, {"404 permission denied"}, "jazz talk", ""},
      {"a User on the operator list", bob, {"#jazz", "bob's"}, {}, "bob's",
       "User bob changed topic in channel #jazz to bob's"},
      {"a Moderator member", mona, {"#jazz", "mona's"}, {}, "mona's",
       "Moderator mona changed topic in channel #jazz to mona's"},
      {"a non-member User", sam, {"#jazz", "sam's"}, {}, "mona's", ""},
      {"a non-member Moderator", nina, {"#jazz", "nina's"}, {}, "nina's", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topic(c.who, c.fields), c.reply) << c.what;
    EXPECT_EQ(topic_now("#jazz"), c.topic_after) << c.what;
    const auto seen = queued(0);
    const bool applied = std::ranges::any_of(seen, [&](const std::string& f) { return f == "410 #jazz " + c.topic_after; });
    std::string told;
    for (const auto& f : seen) {
      if (f.starts_with(told_prefix)) told = f.substr(told_prefix.size());
    }
    EXPECT_EQ(applied, c.topic_after != "jazz talk" && c.who != sam) << c.what;
    EXPECT_EQ(told, c.told) << c.what;
    for (std::size_t n = 1; n < 5; ++n) (void)queued(n);
  }
  // A Moderator below a channel's level is no channel operator there, member or not.
  EXPECT_EQ(topic(nina, {"#high", "down here"}), std::vector<std::string>{});
  EXPECT_EQ(topic_now("#high"), "");
  // With the TOPIC mode any member may change it.
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#jazz").mode |= channel_membership::kModeTopic;
  }));
  EXPECT_EQ(topic(alice, {"#jazz", "open topic"}), std::vector<std::string>{});
  EXPECT_EQ(topic_now("#jazz"), "open topic");
}

TEST_F(ChannelArmsTest, TheModeCommandAppliesKnownWordsAndNamesTheOthers) {
  open_channel("#jazz");
  const auto alice = online("alice", 1);
  const auto mona = online("mona", 2, {.level = 2});
  ASSERT_EQ(join(alice, "#jazz")->front(), "405 #jazz");
  const auto mode = [&](session_registry::SessionHandle who, std::vector<std::string> fields) {
    auto command = command_of(SessionCommandKind::ChannelMode, who);
    open_nap_session::CommandRequest request;
    for (const auto& field : fields) request.fields.push_back(protocol::Bytes::copy_of(field));
    request.malformed = fields.empty();
    command.request = std::move(request);
    command.message_type = 10209;
    return frames_of(std::move(command));
  };
  const auto bits = [&] {
    return *runtime_context.channels->registry.state->with(
        [](channel_membership::ChannelRegistryState& state) { return state.channels.at("#jazz").mode; });
  };
  struct Case {
    session_registry::SessionHandle who;
    std::vector<std::string> fields;
    std::vector<std::string> reply;
    std::uint64_t bits_after;
  };
  using channel_membership::kModeModerated;
  using channel_membership::kModePrivate;
  using channel_membership::kModeTopic;
  const Case cases[] = {
      {alice, {"#jazz", "+m"}, {"404 permission denied"}, 0},
      {mona, {}, {"404 wrong number of arguments"}, 0},
      {mona, {"#none", "+m"}, {"404 no such channel"}, 0},
      {mona, {"#jazz"}, {"404 mode for channel #jazz <empty>"}, 0},
      {mona, {"#jazz", "+m", "-m"}, {"404 mode for channel #jazz <empty>"}, 0},
      {mona, {"#jazz", "+PRIVATE", "+Bogus", "+t"},
       {"404 Unknown channel mode: +Bogus.", "404 mode for channel #jazz +PRIVATE +TOPIC"},
       kModePrivate | kModeTopic},
      {mona, {"#jazz", "-p", "+Moderated"}, {"404 mode for channel #jazz +MODERATED +TOPIC"}, kModeModerated | kModeTopic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode(c.who, c.fields), c.reply) << (c.fields.empty() ? "" : c.fields.back());
    EXPECT_EQ(bits(), c.bits_after) << (c.fields.empty() ? "" : c.fields.back());
  }
  // The operators hear of the change.
  const auto notices = queued(1);
  EXPECT_NE(std::ranges::find(notices, "404 mona changed mode on channel #jazz: -PRIVATE +MODERATED"), notices.end());
}

}  // namespace channel_arms_tests
}  // namespace korvane::command_execution::testing
