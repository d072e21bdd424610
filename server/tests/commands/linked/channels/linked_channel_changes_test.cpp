// Channel changes and channel commands from linked servers, over a temporary main.sqlite with one
// registered channel (#Reg) and one made by its members (#Music): who may change what, what
// the channel keeps afterwards, and what each relayed command answers.
#include "commands/linked/channels/linked_channel_changes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "commands/linked/channels/relayed_channel_commands.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::linked_channels {
namespace {

using channel_membership::kModeModerated;
using channel_membership::kModePrivate;
using channel_membership::kModeRegistered;
using channel_membership::kModeTopic;
using link_events::LinkEventDisposition;

constexpr std::uint64_t kLink = 7;

// What the channel commands hand the guild, as "sender|line|emote" and "joined|nick|channel".
class RecordingGuildHooks final : public link_services::GuildLinkHooks {
 public:
  bool relay_link_private_message_to_guild(std::string_view, std::string_view, std::string_view) const override {
    return false;
  }
  bool relay_link_transfer_failure_to_guild(std::string_view, std::uint16_t, std::string_view) const override {
    return false;
  }
  bool relay_link_transfer_accept_to_guild(std::string_view, std::string_view) const override { return false; }
  bool relay_link_notice_to_guild(std::string_view, std::string_view, std::uint16_t, const std::optional<std::string>&,
                                  bool) const override {
    return false;
  }
  void relay_link_channel_membership_to_guild(bool joined, std::string_view nickname,
                                              std::string_view channel) const override {
    told.push_back(std::string(joined ? "joined|" : "parted|") + std::string(nickname) + "|" + std::string(channel));
  }
  void relay_link_channel_text_to_guild(std::string_view sender, std::string_view line, bool emote) const override {
    told.push_back(std::string(sender) + "|" + std::string(line) + (emote ? "|emote" : "|text"));
  }
  mutable std::vector<std::string> told;
};

class LinkedChannelChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    auto registered = *channel::new_registered_channel("#Reg", "stored topic", false, 1, 100);
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{registered}).has_value());
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        *database_, 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    service_ = std::make_shared<channel_list::ChannelListService>(std::move(*started));
    add_ad_hoc("#Music", 1);
    add_ad_hoc("#Elite", 4);
    remote("dave", 1, {"#music"});
    remote("mod", 2, {"#music"});
  }

  void add_ad_hoc(std::string_view name, std::uint64_t level) {
    ASSERT_TRUE(service_->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.min_level = level;
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }

  // A user of the linked server, in the channels its server reported.
  void remote(std::string name, std::uint64_t level, std::vector<std::string> channels,
              std::optional<std::uint32_t> ipv4 = std::nullopt) {
    remote_user_directory::RemoteUser user;
    user.nickname = name;
    user.level = level;
    user.link = kLink;
    user.server_id = 10;
    user.ipv4 = ipv4;
    ASSERT_TRUE(directory_->record_remote_user(user).has_value());
    for (const auto& channel : channels) {
      ASSERT_EQ(directory_->add_remote_user_channel(kLink, name, channel), remote_user_directory::MembershipChange::Changed);
    }
  }

  LinkChannelContext context() {
    LinkChannelContext made;
    made.channels = service_;
    made.directory = directory_;
    made.write_line = [this](std::string_view line) { lines_.emplace_back(line); };
    made.guild = guild_;
    return made;
  }

  channel_membership::ChannelSettingsSnapshot settings(std::string_view channel) {
    return **channel_membership::snapshot_channel_settings(service_->registry, channel);
  }

  LinkEventDisposition relay(std::string sender, std::uint64_t level, std::uint16_t type, std::string payload,
                             bool utf8 = false) {
    link_events::BroadcastSender from{level, std::move(sender), kLink, 10};
    return rt::block_on(runtime_,
                        apply_relayed_channel_command(context(), std::move(from), type, std::move(payload), utf8));
  }

  db::testing::TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::shared_ptr<channel_list::ChannelListService> service_;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory_ =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  std::vector<std::string> lines_;
  std::shared_ptr<RecordingGuildHooks> guild_ = std::make_shared<RecordingGuildHooks>();
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(LinkedChannelChangesTest, ModeWordsChangeOnlyWhatTheActorMayAndNeverTheRegistrationHere) {
  struct Case {
    const char* name;
    std::uint64_t level;
    std::string channel;
    std::vector<std::string> words;
    std::uint64_t before;  // the bits the channel has first
    std::uint64_t after;
  };
  const std::vector<Case> cases{
      {"a capital letter counts", 2, "#Music", {"+M"}, 0, kModeModerated},
      {"the long words", 2, "#Music", {"+private", "+TOPIC"}, 0, kModePrivate | kModeTopic},
      {"a word it does not know is passed over", 2, "#Music", {"+x", "-m"}, kModeModerated, 0},
      {"set then cleared: as it was", 2, "#Music", {"+p", "-p"}, 0, 0},
      {"no words", 2, "#Music", {}, kModeTopic, kModeTopic},
      {"a User changes nothing", 1, "#Music", {"+m"}, 0, 0},
      {"below the channel's level", 3, "#Elite", {"+m"}, 0, 0},
      {"a channel registered here stays registered", 3, "#Reg", {"-r", "+m"}, kModeRegistered,
       kModeRegistered | kModeModerated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        channel_list::set_channel_mode(*service_, c.channel, c.before, channel_list::RegistrationRequest::Keep));
    const auto answered = rt::block_on(
        runtime_, apply_link_channel_mode_words(context(), {"mod", c.level, false}, c.channel, c.words));
    ASSERT_TRUE(answered && *answered);
    EXPECT_EQ((*answered)->old_mode, c.before);
    EXPECT_EQ((*answered)->new_mode, c.after);
    EXPECT_EQ(settings(c.channel).mode & 15, c.after);
  }
  EXPECT_TRUE(settings("#Reg").locally_registered);
  const auto missing = rt::block_on(runtime_, apply_link_channel_mode_words(context(), {"mod", 5, false}, "#none", {"+m"}));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(LinkedChannelChangesTest, ALimitNeedsAModeratorAtTheChannelsLevel) {
  const auto refused = rt::block_on(runtime_, apply_link_channel_limit(context(), {"mod", 3, false}, "#Elite", 25));
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ((*refused)->old_limit, (*refused)->new_limit);
  EXPECT_NE(settings("#Elite").member_limit, 25);
  const auto changed = rt::block_on(runtime_, apply_link_channel_limit(context(), {"mod", 2, false}, "#Music", 25));
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ((*changed)->new_limit, 25);
  EXPECT_EQ(settings("#Music").member_limit, 25);
}

TEST_F(LinkedChannelChangesTest, ALevelChangeFollowsTheLocalRules) {
  using channel_list::LevelOutcome;
  struct Case {
    const char* name;
    std::uint64_t actor;
    std::uint64_t level;
    LevelOutcome outcome;
  };
  const std::vector<Case> cases{
      {"a User", 1, 2, LevelOutcome::Refused},
      {"above the actor's own", 2, 3, LevelOutcome::Refused},
      {"the level it has", 2, 1, LevelOutcome::Unchanged},
      {"a Moderator raises it to its own", 2, 2, LevelOutcome::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answered = rt::block_on(runtime_, apply_link_channel_level(context(), {"mod", c.actor, false}, "#Music", c.level));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->outcome, c.outcome);
  }
  EXPECT_EQ(settings("#Music").min_level, 2u);
}

TEST_F(LinkedChannelChangesTest, WhoMayChangeATopicFromALink) {
  remote("op", 1, {"#music"});
  remote("outsider", 1, {});
  remote("modout", 2, {});
  ASSERT_TRUE(service_->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#music").operators.push_back("op");
  }));
  struct Case {
    const char* name;
    std::string actor;
    std::uint64_t level;
    std::uint64_t mode;
    bool changed;
  };
  const std::vector<Case> cases{
      {"a member who is no operator", "dave", 1, 0, false},
      {"a member in a TOPIC channel", "dave", 1, kModeTopic, true},
      {"a channel operator", "op", 1, 0, true},
      {"a User not in the channel", "outsider", 1, kModeTopic, false},
      {"a Moderator not in the channel, quietly", "modout", 2, 0, true},
      {"a Moderator in the channel", "mod", 2, 0, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(channel_list::set_channel_mode(*service_, "#Music", c.mode, channel_list::RegistrationRequest::Keep));
    const std::string topic = "topic " + std::to_string(++round);
    const std::string before = settings("#Music").topic;
    ASSERT_TRUE(rt::block_on(runtime_, apply_link_channel_topic(context(), {c.actor, c.level, false}, "#Music", topic)));
    EXPECT_EQ(settings("#Music").topic, c.changed ? topic : before);
  }
  EXPECT_TRUE(rt::block_on(runtime_, apply_link_channel_topic(context(), {"mod", 2, false}, "#none", "x")));
}

TEST_F(LinkedChannelChangesTest, WhatEachRelayedChannelCommandAnswers) {
  struct Case {
    const char* name;
    std::string sender;
    std::uint64_t level;
    std::uint16_t type;
    std::string payload;
    LinkEventDisposition disposition;
  };
  const std::vector<Case> cases{
      {"text in a channel the sender is reported in", "dave", 1, 403, "#music hello", LinkEventDisposition::Applied},
      {"text in a channel the sender's server did not report", "dave", 1, 402, "#Reg hello",
       LinkEventDisposition::Rejected},
      {"text in a channel whose name is too long", "dave", 1, 402, "#" + std::string(32, 'a') + " hi",
       LinkEventDisposition::Rejected},
      {"text without a channel", "dave", 1, 402, "", LinkEventDisposition::Rejected},
      {"a topic question", "mod", 2, 410, "#Music", LinkEventDisposition::Applied},
      {"a limit of 1", "mod", 2, 826, "#Music 1", LinkEventDisposition::Applied},
      {"a limit with a letter", "mod", 2, 826, "#Music 2a", LinkEventDisposition::Applied},
      {"a level word it does not know", "mod", 2, 823, "#Music nolevel", LinkEventDisposition::Applied},
      {"a limit from a User", "dave", 1, 826, "#Music 40", LinkEventDisposition::Applied},
  };
  const auto before = settings("#Music");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relay(c.sender, c.level, c.type, c.payload), c.disposition);
  }
  const auto after = settings("#Music");
  EXPECT_EQ(after.topic, before.topic);
  EXPECT_EQ(after.member_limit, before.member_limit);
  EXPECT_EQ(after.min_level, before.min_level);

  EXPECT_EQ(relay("mod", 2, 826, "#Music 25"), LinkEventDisposition::Applied);
  EXPECT_EQ(settings("#Music").member_limit, 25);
  EXPECT_EQ(relay("mod", 3, 823, "#Music admin"), LinkEventDisposition::Applied);
  EXPECT_EQ(settings("#Music").min_level, 3u);
  // A mode word that has no CP932 form is left out; the words around it still count.
  EXPECT_EQ(relay("mod", 3, 10209, "#Music +m \x81 +t"), LinkEventDisposition::Applied);
  EXPECT_EQ(settings("#Music").mode & 15, kModeModerated | kModeTopic);
}

// A linked user's line that reached the members here goes on to the guild in UTF-8, whatever
// the link's encoding; one that was refused, or that does not decode, does not.
TEST_F(LinkedChannelChangesTest, ADeliveredLinkLineGoesOnToTheGuildInUtf8) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::string payload;
    bool utf8;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases{
      {"text", 402, "#music hello", false, {"dave|#music hello|text"}},
      {"an emote keeps its quotes", 824, "#music \"waves\"", false, {"dave|#music \"waves\"|emote"}},
      {"CP932 text", 402, "#music \x82\xa0", false, {"dave|#music \xe3\x81\x82|text"}},
      {"UTF-8 text", 402, "#music \xe3\x81\x82", true, {"dave|#music \xe3\x81\x82|text"}},
      {"text that is not CP932", 402, "#music \x81", false, {}},
      {"a channel the sender's server did not report", 402, "#Reg hello", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    guild_->told.clear();
    (void)relay("dave", 1, c.type, c.payload, c.utf8);
    EXPECT_EQ(guild_->told, c.told);
  }
}

TEST_F(LinkedChannelChangesTest, ChannelBansFromALinkChangeTheListAsTheSameUserHereCould) {
  remote("FarUser", 1, {}, 0xC0000207);  // 192.0.2.7
  struct Case {
    const char* name;
    std::string sender;
    std::uint64_t level;
    std::uint16_t type;
    std::string payload;
    std::vector<std::string> bans;  // the list afterwards
  };
  const std::vector<Case> cases{
      {"a bare nickname", "mod", 2, 422, "#Music eve", {"eve!*"}},
      {"an address pattern", "mod", 2, 422, "#Music 10.0.*", {"eve!*", "*!10.0.*"}},
      {"four star groups", "mod", 2, 422, "#Music bob!*.*.*.*", {"eve!*", "*!10.0.*", "bob!*"}},
      {"a removal without a target", "mod", 2, 423, "#Music", {"eve!*", "*!10.0.*", "bob!*"}},
      {"a removal", "mod", 2, 423, "#Music eve!*", {"*!10.0.*", "bob!*"}},
      {"a removal naming a bare nickname", "mod", 2, 423, "#Music BOB", {"*!10.0.*"}},
      {"the nickname banned again", "mod", 2, 422, "#Music bob", {"*!10.0.*", "bob!*"}},
      {"a user's address, folded", "mod", 2, 8111, "#Music FarUser", {"*!10.0.*", "bob!*", "faruser!192.0.2.7"}},
      {"a user nobody knows", "mod", 2, 8111, "#Music ghost", {"*!10.0.*", "bob!*", "faruser!192.0.2.7"}},
      {"a User who does not operate the channel", "dave", 1, 424, "#Music", {"*!10.0.*", "bob!*", "faruser!192.0.2.7"}},
      {"a Moderator clears the list", "mod", 2, 424, "#Music", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relay(c.sender, c.level, c.type, c.payload), LinkEventDisposition::Applied);
    EXPECT_EQ(settings("#Music").bans, c.bans);
  }
  EXPECT_EQ(relay("mod", 2, 422, ""), LinkEventDisposition::Rejected);
}

}  // namespace
}  // namespace korvane::linked_channels
