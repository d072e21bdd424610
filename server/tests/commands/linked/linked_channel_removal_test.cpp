// A linked server's clear (820), drop (10207) and channel creation (8114), and its users' own
// updates (700, 8112), through the entry of relayed commands: this server has the channels
// #music (made by its members), #elite (level 4) and #reg (registered here), local members in
// them, and carol (Elite) and mod (Moderator) of the linked servers as actors.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../links/privileged_broadcast/recording_link_broadcaster.hpp"
#include "commands/linked/relayed/relayed_user_commands.hpp"
#include "linked_channels_fixture.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class LinkedChannelRemoval : public LinkedChannelsTest {
 protected:
  void SetUp() override {
    LinkedChannelsTest::SetUp();
    add_channel("#music", 1);
    add_channel("#elite", 4);
    add_channel("#top", 5);
    remote_user("mod", 2, kB);
    install_broadcaster(links);
  }

  void add_channel(std::string_view name, std::uint64_t level) {
    ASSERT_TRUE(channel_registry().state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.min_level = level;
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }

  // Local session n of `nick`, joined to the channel at a level enough for every channel here.
  void member(const std::string& nick, std::uint8_t n, std::string_view channel) {
    ASSERT_NO_FATAL_FAILURE(join(local(nick, n, 1), nick, channel, 5));
    (void)frames_of(n);
  }

  std::optional<channel_membership::ChannelSettingsSnapshot> channel_named(std::string_view name) {
    auto found = channel_membership::snapshot_channel_settings(channel_registry(), name);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }

  // The relayed command of `sender` (carol is of C, the others of B) on the broadcast route.
  LinkEventDisposition relayed(std::string sender, std::uint16_t type, std::string arguments) {
    const std::int32_t server = sender == "carol" ? kC : kB;
    const auto event = event_of(type, sender + " " + arguments, LinkEventRoute::Broadcast, server);
    return run(&apply_link_ban_or_channel_text, event);
  }

  std::vector<std::string> parts_told() {
    std::vector<std::string> parts;
    for (const auto& line : links->relayed) {
      if (line.starts_with("membership|")) parts.push_back(line);
    }
    return parts;
  }

  std::vector<std::string> channels_of(const std::string& nick) {
    auto found = directory->remote_user_channels(nick);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::vector<std::string>{};
  }

  std::shared_ptr<privileged_link_broadcast::testing::RecordingLinkBroadcaster> links =
      std::make_shared<privileged_link_broadcast::testing::RecordingLinkBroadcaster>();
};

TEST_F(LinkedChannelRemoval, AClearOrDropTakesTheMembersOutAndTellsTheLinksInOrder) {
  const std::vector<std::string> nicks{"ann", "cid", "dan"};
  std::vector<session_registry::SessionHandle> sessions;
  for (std::size_t i = 0; i < nicks.size(); ++i) sessions.push_back(local(nicks[i], static_cast<std::uint8_t>(i + 1), 1));
  local("op", 4, 4);
  // The members a clear removed are handed to the guild in order, those here and then the linked
  // ones; a drop tells the guild nothing.
  std::vector<std::pair<std::vector<std::string>, std::string>> guild_parts;
  context.guild_channel_parts = [&](std::vector<std::string> members, std::string channel) {
    guild_parts.emplace_back(std::move(members), std::move(channel));
  };
  // Both leave the channel made by its members gone: the clear because it is left empty.
  for (const std::uint16_t type : {std::uint16_t{820}, std::uint16_t{10207}}) {
    SCOPED_TRACE(type);
    guild_parts.clear();
    for (std::size_t i = 0; i < nicks.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(join(sessions[i], nicks[i], "#music", 1));
      (void)frames_of(static_cast<std::uint8_t>(i + 1));
    }
    ASSERT_EQ(directory->add_remote_user_channel(kSession, "bob", "#music"),
              remote_user_directory::MembershipChange::Changed);
    links->relayed.clear();

    EXPECT_EQ(relayed("carol", type, "#music enough"), LinkEventDisposition::Applied);

    for (std::uint8_t n = 1; n <= 3; ++n) {
      const auto got = frames_of(n);
      EXPECT_NE(std::ranges::find(got, Sent{401, "#music"}), got.end()) << "member " << int(n);
    }
    EXPECT_EQ(parts_told(), (std::vector<std::string>{"membership|0|#music|ann|00", "membership|0|#music|cid|00",
                                                      "membership|0|#music|dan|00"}));
    EXPECT_FALSE(channel_named("#music"));
    EXPECT_TRUE(channels_of("bob").empty());
    if (type == 820) {
      const std::vector<std::string> leavers{"ann", "cid", "dan", "bob"};
      EXPECT_EQ(guild_parts, (std::vector<std::pair<std::vector<std::string>, std::string>>{{leavers, "#music"}}));
    } else {
      EXPECT_TRUE(guild_parts.empty());
    }
    // The operator here reads who did it and why.
    const auto told = frames_of(4);
    ASSERT_EQ(told.size(), 1U);
    EXPECT_NE(told.front().payload.find("carol"), std::string::npos) << told.front().payload;
    EXPECT_NE(told.front().payload.find("enough"), std::string::npos) << told.front().payload;
  }
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(LinkedChannelRemoval, WhatAClearOrDropLeavesDependsOnTheChannelAndTheActorsLevel) {
  struct Case {
    const char* what;
    std::string sender;
    std::uint16_t type;
    std::string channel;
    LinkEventDisposition disposition;
    bool member_left;
    bool channel_stays;
  };
  const std::vector<Case> cases{
      {"a clear of a registered channel keeps it", "carol", 820, "#reg", LinkEventDisposition::Applied, true, true},
      {"a clear of a channel at the actor's own level is refused", "carol", 820, "#elite",
       LinkEventDisposition::Applied, false, true},
      {"a clear of a level-5 channel is refused", "carol", 820, "#top", LinkEventDisposition::Applied, false, true},
      {"a drop of a level-5 channel by a Moderator is made", "mod", 10207, "#top", LinkEventDisposition::Applied,
       true, false},
      {"a drop at the actor's own level is refused", "carol", 10207, "#elite", LinkEventDisposition::Applied, false,
       true},
      {"a drop of a channel registered here", "carol", 10207, "#reg", LinkEventDisposition::Applied, true, false},
      {"a User may not clear", "bob", 820, "#music", LinkEventDisposition::Rejected, false, true},
      {"a User may not drop", "bob", 10207, "#music", LinkEventDisposition::Rejected, false, true},
  };
  std::uint8_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    member(std::string(1, static_cast<char>('e' + n)) + "user", n, c.channel);
    links->relayed.clear();
    EXPECT_EQ(relayed(c.sender, c.type, c.channel + " because"), c.disposition);
    const auto got = frames_of(n);
    EXPECT_EQ(std::ranges::find(got, Sent{401, c.channel}) != got.end(), c.member_left);
    EXPECT_EQ(!parts_told().empty(), c.member_left);
    EXPECT_EQ(channel_named(c.channel).has_value(), c.channel_stays);
    if (!c.channel_stays) {
      // A dropped channel may be made again by its members; the store has forgotten it too.
      auto stored = channel::load_registered_channels(*database_);
      ASSERT_TRUE(stored.has_value());
      EXPECT_TRUE(std::ranges::none_of(stored->channels, [&](const auto& s) { return s.name == c.channel; }));
    }
  }
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(LinkedChannelRemoval, ARemovalWhoseFieldsDoNotDecodeIsRejectedAndChangesNothing) {
  member("ann", 1, "#music");
  EXPECT_EQ(relayed("carol", 10207, "#music \x81"), LinkEventDisposition::Rejected);
  EXPECT_EQ(relayed("carol", 820, "#music\x81 reason"), LinkEventDisposition::Rejected);
  EXPECT_TRUE(channel_named("#music"));
  EXPECT_TRUE(frames_of(1).empty());
  EXPECT_TRUE(parts_told().empty());
  // Nothing to clear is no fault.
  EXPECT_EQ(relayed("carol", 820, "#nowhere reason"), LinkEventDisposition::Applied);
}

TEST_F(LinkedChannelRemoval, AChannelMadeOnALinkedServerExistsHereAndTheOperatorsAreToldOnce) {
  local("op", 1, 4);
  EXPECT_EQ(relayed("mod", 8114, "#fresh"), LinkEventDisposition::Applied);
  const auto made = channel_named("#fresh");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->topic, "Welcome to the #fresh channel.");
  EXPECT_FALSE(made->locally_registered);
  const auto told = frames_of(1);
  ASSERT_EQ(told.size(), 1U);
  EXPECT_NE(told.front().payload.find("#fresh"), std::string::npos);
  EXPECT_NE(told.front().payload.find("mod"), std::string::npos);

  EXPECT_EQ(relayed("carol", 8114, "#fresh"), LinkEventDisposition::Applied);
  EXPECT_TRUE(frames_of(1).empty()) << "an existing channel is no news";

  const struct {
    const char* what;
    std::string sender;
    std::string name;
  } refused[] = {
      {"a name of 33 bytes", "mod", "#" + std::string(32, 'a')},
      {"a name with a line feed", "mod", "#a\nb"},
      {"a name that does not decode", "mod", "#a\x81"},
      {"a User's channel", "bob", "#bobs"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(relayed(c.sender, 8114, c.name), LinkEventDisposition::Rejected);
  }
  EXPECT_TRUE(frames_of(1).empty());
  EXPECT_FALSE(channel_named("#bobs"));
}

TEST_F(LinkedChannelRemoval, ARemoteUsersOwnSpeedAndTransferCountersAreKeptAsTheTextSays) {
  const auto entry = [&] { return **directory->find_remote_user("bob"); };
  const struct {
    const char* what;
    std::string text;
    std::uint8_t speed;
  } speeds[] = {
      {"white space around it", " 7 ", 7}, {"too fast", "11", 7},  {"negative", "-1", 7},
      {"a word", "fast", 7},               {"a sign", "+10", 10}, {"the slowest", "0", 0},
  };
  for (const auto& c : speeds) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(relayed("bob", 700, c.text), LinkEventDisposition::Applied);
    EXPECT_EQ(entry().speed, c.speed);
  }

  EXPECT_EQ(relayed("bob", 8112, "1 2"), LinkEventDisposition::Applied);
  EXPECT_EQ(entry().update_values, (std::array<std::int64_t, 7>{}));
  EXPECT_EQ(relayed("bob", 8112, "1  2 word 4 ignored"), LinkEventDisposition::Applied);
  const auto counted = entry().update_values;
  EXPECT_EQ((std::array<std::int64_t, 4>{counted[3], counted[2], counted[4], counted[5]}),
            (std::array<std::int64_t, 4>{1, 2, -1, 4}));
  EXPECT_EQ(relayed("bob", 8112, "- x 3 4"), LinkEventDisposition::Applied);
  EXPECT_EQ(entry().update_values[3], 0);
  EXPECT_EQ(entry().update_values[2], 0);

  // Both need the broadcast route.
  EXPECT_EQ(run(&apply_link_ban_or_channel_text, event_of(700, "bob 3")), LinkEventDisposition::Rejected);
  EXPECT_EQ(entry().speed, 0);
}

}  // namespace
}  // namespace korvane::linked_commands::testing
