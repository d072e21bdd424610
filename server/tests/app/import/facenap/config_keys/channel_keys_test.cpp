#include "app/import/facenap/config_keys/channel_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;

const ChannelListenerValues kListener{300, 4, {8888, 8889}};

ConfigValueResult<ChannelKeys> read_channels(std::initializer_list<std::string> lines,
                                    const ChannelListenerValues& listener = kListener) {
  return read_channel_keys(config_of(lines), open_nap_settings::OpenNapSettings{}, channel::ChannelRuntimePolicy{},
                           listener);
}

TEST(ChannelKeys, AbsentKeysKeepTheBase) {
  const auto keys = read_channels({"[Channels]"});
  ASSERT_TRUE(keys.has_value());
  const open_nap_settings::OpenNapSettings base;
  EXPECT_EQ(keys->prepend_channel_hash, base.prepend_channel_hash);
  EXPECT_EQ(keys->chat_flood_window_seconds, 60u);
  EXPECT_EQ(keys->chat_flood_total_message_count, 60u);
  EXPECT_EQ(keys->max_channels_per_user, 10);
  EXPECT_EQ(keys->max_channels_total, 100);
  EXPECT_EQ(keys->extended_report_port, 1228);
  EXPECT_TRUE(keys->force_enter_channels.empty());
}

TEST(ChannelKeys, ReadsEveryKey) {
  const auto keys = read_channels({
      "[Channels]",                     // line 1
      "ShowOperators=1",                // line 2
      "TimeStamp=0",                    // line 3
      "rtf_enable=1",                   // line 4
      "SaveChannelLog=0",               // line 5
      "FloodEnabled=1",                 // line 6
      "FloodRepeat=5",                  // line 7
      "FloodSame=3",                    // line 8
      "ForceEnterFuriwake=0",           // line 9
      "ChannelsFuriwakeText=\x83\x4c",  // line 10: katakana KI (CP932 83 4C)
      "IRCStyle=1",                     // line 11
      "ForceEnter=1",                   // line 12
      "ForceEnterChannel=lobby",        // line 13
      "ForceEnter_0=0",                 // line 14
      "ForceEnter_1=1",                 // line 15
      "ForceEnter_2=1",                 // line 16
      "ForceEnter_3=0",                 // line 17
      "ForceEnter_4=0",                 // line 18
      "AllowCreate=1",                  // line 19
      "MaxChannels=15",                 // line 20
      "MaxChannelsTotal=0",             // line 21
      "MaxChatMessage=512",             // line 22
      "NoLeechSecret=0",                // line 23
      "[Other]",                        // line 24
      "DengonEnabled=0",                // line 25
      "KankinEnabled=1",                // line 26
      "[Other2]",                       // line 27
      "KankinEnabled=1",                // line 28
      "[Share]",                        // line 29
      "AllBlock_NotJoinChannel=1",      // line 30
      "AllBlock_ExceptForceChannel=1",  // line 31
      "[NewReport]",                    // line 32
      "Enabled=1",                      // line 33
      "Port=8888",                      // line 34: a listen port, so refused while the report is on
  });
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error(), (FaceNapConfigValueError{34, ConfigValueProblem::naming(Kind::ConflictsWith, {"Server", "Ports"}),
                                                   {"NewReport", "Port"}}));

  // The same port with the report off passes.
  const auto off = read_channels({"[Channels]", "FloodRepeat=5", "FloodSame=3", "ForceEnterChannel=lobby", "ForceEnter_0=0",
                         "ForceEnter_1=1", "ForceEnter_2=1", "ForceEnter_3=0", "ForceEnter_4=0", "MaxChannels=15",
                         "MaxChannelsTotal=0", "ChannelsFuriwakeText=\x83\x4c", "[NewReport]", "Enabled=0", "Port=8888",
                         "HideHub=0"});
  ASSERT_TRUE(off.has_value()) << config_value_error_text(off.error());
  EXPECT_EQ(off->chat_flood_window_seconds, 10u);
  EXPECT_EQ(off->chat_flood_total_message_count, 5u);
  EXPECT_EQ(off->chat_flood_same_message_count, 3u);
  EXPECT_EQ(off->flood_repeat_line, 2u);
  EXPECT_EQ(off->keyword_file_autojoin_prefix, "\xe3\x82\xad");
  EXPECT_EQ(off->max_channels_per_user, 15);
  EXPECT_EQ(off->max_channels_line, 10u);
  EXPECT_EQ(off->max_channels_total, 0);
  EXPECT_EQ(off->extended_report_port, 8888);
  EXPECT_FALSE(off->extended_report_hide_small_or_hub);
  ASSERT_EQ(off->force_enter_channels.size(), 1u);
  EXPECT_EQ(off->force_enter_channels[0].registered.name, "#lobby");  // the base puts "#" first
  EXPECT_EQ(off->force_enter_channels[0].registered.member_limit, 300);
}

TEST(ChannelKeys, RefusesBadValues) {
  const auto flags = [](std::string channel_key, std::string flag_prefix, std::string name) {
    std::vector<std::string> lines = {channel_key + "=" + name};
    for (int i = 0; i < 5; ++i) lines.push_back(flag_prefix + std::to_string(i) + (i == 1 ? "=1" : "=0"));
    return lines;
  };
  std::vector<std::string> two_channels = {"[Channels]"};  // line 1
  for (const auto& line : flags("ForceEnterChannel", "ForceEnter_", "lobby")) two_channels.push_back(line);   // 2-7
  for (const auto& line : flags("ForceEnterChannel2", "ForceEnter2_", "lobby")) two_channels.push_back(line); // 8-13

  const struct {
    const char* name;
    std::vector<std::string> lines;
    ChannelListenerValues listener = kListener;
    FaceNapConfigValueError error;
  } cases[] = {
      {"IRCStyle 0", {"[Channels]", "IRCStyle=0"}, kListener,
       {2, ConfigValueProblem::of(Kind::OnlyOneAccepted), {"Channels", "IRCStyle"}}},
      {"IRCStyle yes", {"[Channels]", "IRCStyle=yes"}, kListener,
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Channels", "IRCStyle"}}},
      {"FloodSame not below FloodRepeat", {"[Channels]", "FloodRepeat=5", "FloodSame=5"}, kListener,
       {3, ConfigValueProblem::naming(Kind::ConflictsWith, {"Channels", "FloodRepeat"}), {"Channels", "FloodSame"}}},
      {"FloodRepeat 0", {"[Channels]", "FloodRepeat=0"}, kListener,
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Channels", "FloodRepeat"}}},
      {"Kankin differs", {"[Other]", "KankinEnabled=1", "[Other2]", "KankinEnabled=0"}, kListener,
       {4, ConfigValueProblem::naming(Kind::DiffersFrom, {"Other", "KankinEnabled"}), {"Other2", "KankinEnabled"}}},
      {"MaxChannels 16", {"[Channels]", "MaxChannels=16"}, kListener,
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Channels", "MaxChannels"}}},
      {"MaxChannelsTotal 1024", {"[Channels]", "MaxChannelsTotal=1024"}, kListener,
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Channels", "MaxChannelsTotal"}}},
      {"MaxChatMessage 0", {"[Channels]", "MaxChatMessage=0"}, kListener,
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Channels", "MaxChatMessage"}}},
      {"a tab in the prefix", {"[Channels]", "ChannelsFuriwakeText=a\tb"}, kListener,
       {2, ConfigValueProblem::of(Kind::ControlCharacter), {"Channels", "ChannelsFuriwakeText"}}},
      {"a session limit above 65535", {"[Channels]"}, ChannelListenerValues{70000, 4, {8888}},
       {4, ConfigValueProblem::of(Kind::Rejected), {"Server", "MaxConnections"}}},
      {"the same channel twice", two_channels, kListener,
       {8, ConfigValueProblem::naming(Kind::ConflictsWith, {"Channels", "ForceEnterChannel"}),
        {"Channels", "ForceEnterChannel2"}}},
      {"the base report port on a listen port", {"[NewReport]", "Enabled=1"}, ChannelListenerValues{300, 4, {1228}},
       {std::nullopt, ConfigValueProblem::naming(Kind::ConflictsWith, {"Server", "Ports"}), {"NewReport", "Port"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    for (const auto& line : c.lines) bytes += line + "\r\n";
    const auto config = parse_facenap_config(bytes);
    ASSERT_TRUE(config.has_value());
    const auto keys = read_channel_keys(*config, open_nap_settings::OpenNapSettings{}, channel::ChannelRuntimePolicy{},
                                        c.listener);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error(), c.error);
  }
}

}  // namespace
}  // namespace korvane::facenap
