#include "app/import/facenap/file_readers/channels_file.hpp"

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

using ChannelKind = FaceNapChannelsErrorKind;
using ChannelField = FaceNapChannelField;
using MessageFiles = std::map<std::string, std::string>;

// name, topic, member limit, level, moderated, private, topic changeable, bans, operators,
// voices, and in the FaceNap layout anonymous, count and anonymous label.
std::string facenap_channel(std::string_view name, std::string_view limit = "100", std::string_view level = "1",
                            std::string_view moderated = "0", std::string_view count = "0",
                            std::string_view lists = "\"\" \"\" \"\"") {
  return std::string(name) + " \"a topic\" " + std::string(limit) + " " + std::string(level) + " " +
         std::string(moderated) + " 1 0 " + std::string(lists) + " 1 " + std::string(count) + " anon\r\n";
}

std::string slavanap_channel(std::string_view name) {
  return std::string(name) + " topic 50 0 1 0 1 \"\" \"\" \"\"\r\n";
}

FaceNapChannelsError channels_error(ChannelKind kind, std::uint64_t line) {
  FaceNapChannelsError error;
  error.file = "channels";
  error.kind = kind;
  error.line = line;
  return error;
}

TEST(ChannelsFile, ReadsBothLayouts) {
  const auto facenap = parse_facenap_channels(
      "; old channels\r\n" +
          // ロビー (CP932), topic, 100 members, level 1, not moderated, private, topic fixed, lists, anonymous, count 0, label
          facenap_channel("\x83\x8d\x83\x72\x81\x5b", "100", "1", "0", "0",
                          "\"Nick 10.0.0.* x!*.*.* Nick\" \"Alice alice BOB\" \"\""),
      {});
  ASSERT_TRUE(facenap.has_value()) << channels_error_text(facenap.error());
  EXPECT_EQ(facenap->layout, FaceNapLayout::FaceNap);
  ASSERT_EQ(facenap->channels.size(), 1u);
  const FaceNapChannelRecord& channel = facenap->channels[0];
  EXPECT_EQ(channel.name, "\u30ed\u30d3\u30fc");
  EXPECT_EQ(channel.topic, "a topic");
  EXPECT_EQ(channel.member_limit, 100);
  EXPECT_EQ(channel.level, 1);
  EXPECT_FALSE(channel.moderated);
  EXPECT_TRUE(channel.is_private);
  EXPECT_FALSE(channel.topic_changeable);
  EXPECT_EQ(channel.bans, (std::vector<std::string>{"nick!*", "*!10.0.0.*", "x!*"}));
  EXPECT_EQ(channel.operators, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(channel.voices.empty());
  EXPECT_TRUE(channel.anonymous);
  EXPECT_EQ(channel.anonymous_label, "anon");
  EXPECT_EQ(channel.message, std::nullopt);
  EXPECT_EQ(channel.line, 2u);

  const auto slavanap = parse_facenap_channels("\r\n  \r\n" + slavanap_channel("Lobby"), {});
  ASSERT_TRUE(slavanap.has_value());
  EXPECT_EQ(slavanap->layout, FaceNapLayout::SlavaNap);
  ASSERT_EQ(slavanap->channels.size(), 1u);
  EXPECT_FALSE(slavanap->channels[0].anonymous);
  EXPECT_EQ(slavanap->channels[0].anonymous_label, "");
  EXPECT_EQ(slavanap->channels[0].line, 3u);

  const auto empty = parse_facenap_channels("", {{"chmotd.x", "m"}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->layout, FaceNapLayout::None);
  EXPECT_EQ(empty->unused_message_files, std::vector<std::string>{"chmotd.x"});
}

TEST(ChannelsFile, Refusals) {
  const std::string ok = facenap_channel("Lobby");
  FaceNapChannelsError mixed = channels_error(ChannelKind::MixedLayout, 5);
  mixed.found = 10;
  mixed.first_line = 1;
  mixed.expected = 13;
  FaceNapChannelsError duplicate = channels_error(ChannelKind::DuplicateChannel, 7);
  duplicate.first_line = 2;
  FaceNapChannelsError one_field = channels_error(ChannelKind::FieldCount, 1);
  one_field.found = 1;
  FaceNapChannelsError eleven = channels_error(ChannelKind::FieldCount, 1);
  eleven.found = 11;
  const auto invalid = [](ChannelField field) {
    FaceNapChannelsError error = channels_error(ChannelKind::InvalidValue, 1);
    error.field = field;
    return error;
  };
  FaceNapChannelsError count = channels_error(ChannelKind::UnsupportedCount, 1);
  count.field = ChannelField::Count;
  const std::string kanji11 = "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf";
  const struct {
    std::string bytes;
    FaceNapChannelsError error;
  } cases[] = {
      {";old\r\n", one_field},
      {"a b c d e f g h i j k\r\n", eleven},
      {ok + "\r\n\r\n\r\n" + slavanap_channel("other"), mixed},
      {"\r\n" + ok + "\r\n\r\n\r\n\r\n" + facenap_channel("LOBBY"), duplicate},
      // a fault of the line ends anywhere is found before any line is read
      {"a b\r\n" + ok + "x\n", channels_error(ChannelKind::BareLineFeed, 3)},
      {facenap_channel("a\rb"), channels_error(ChannelKind::StrayCarriageReturn, 1)},
      {facenap_channel(std::string("a\0b", 3)), channels_error(ChannelKind::NulCharacter, 1)},
      {facenap_channel("\x82"), channels_error(ChannelKind::NotCp932, 1)},
      {facenap_channel(std::string(33, 'c')), invalid(ChannelField::Name)},
      {facenap_channel(kanji11), invalid(ChannelField::Name)},  // 22 bytes in CP932, 33 decoded
      {facenap_channel("\"\""), invalid(ChannelField::Name)},
      {facenap_channel("c", "65536"), invalid(ChannelField::MemberLimit)},
      {facenap_channel("c", "-1"), invalid(ChannelField::MemberLimit)},
      {facenap_channel("c", "+5"), invalid(ChannelField::MemberLimit)},
      {facenap_channel("c", "\"\""), invalid(ChannelField::MemberLimit)},
      {facenap_channel("c", "1", "04"), invalid(ChannelField::Level)},
      {facenap_channel("c", "1", "5"), invalid(ChannelField::Level)},
      {facenap_channel("c", "1", "1", "true"), invalid(ChannelField::Moderated)},
      {facenap_channel("c", "1", "1", "2"), invalid(ChannelField::Moderated)},
      {facenap_channel("c", "1", "1", "0", "1"), count},
      {facenap_channel("c", "1", "1", "0", "00"), count},
      {facenap_channel("c", "1", "1", "0", "0", "\"\" \"\x82\" \"\""), invalid(ChannelField::Operators)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_channels(c.bytes, {});
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes << ": " << channels_error_text(parsed.error());
  }
  EXPECT_EQ(channels_error_text(duplicate), "FaceNap channels line 7 repeats the channel of line 2");
  EXPECT_EQ(channels_error_reason_id(ChannelKind::UnsupportedCount), "unsupported-count");
  EXPECT_EQ(channel_field_id(ChannelField::TopicChangeable), "topic-changeable");
}

TEST(ChannelsFile, AcceptedEdgeValues) {
  const auto parsed = parse_facenap_channels(facenap_channel(std::string(32, 'c'), "65535", "4") +
                                                 facenap_channel("d", "007", "0"),
                                             {});
  ASSERT_TRUE(parsed.has_value()) << channels_error_text(parsed.error());
  EXPECT_EQ(parsed->channels[0].member_limit, 65535);
  EXPECT_EQ(parsed->channels[0].level, 4);
  EXPECT_EQ(parsed->channels[1].member_limit, 7);
}

TEST(ChannelsFile, ChannelMessages) {
  const MessageFiles files{
      {"chmotd.Lobby", "a\r\n\r\nb\r\n\r\n\r\n"},  // trailing empty lines are dropped
      {"chmotd.Music", ""},
      {"chmotd.lobby", "another channel's"},
      {"chmotd.zzz", "\x83\x41"},
  };
  const auto parsed = parse_facenap_channels(facenap_channel("Lobby") + facenap_channel("Music"), files);
  ASSERT_TRUE(parsed.has_value()) << channels_error_text(parsed.error());
  EXPECT_EQ(parsed->channels[0].message, "a\n\nb");
  EXPECT_EQ(parsed->channels[1].message, "");
  EXPECT_EQ(parsed->unused_message_files, (std::vector<std::string>{"chmotd.lobby", "chmotd.zzz"}));

  FaceNapChannelsError bare = channels_error(ChannelKind::BareLineFeed, 2);
  bare.file = "chmotd.Lobby";
  const auto refused = parse_facenap_channels(facenap_channel("Lobby"), {{"chmotd.Lobby", "a\r\n\n"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), bare);
  FaceNapChannelsError undecodable = channels_error(ChannelKind::NotCp932, 2);
  undecodable.file = "chmotd.Lobby";
  EXPECT_EQ(parse_facenap_channels(facenap_channel("Lobby"), {{"chmotd.Lobby", "a\r\n\x82"}}).error(), undecodable);
}

TEST(ChannelsFile, BanEntries) {
  const struct {
    std::string_view entry;
    std::string_view normal;
  } cases[] = {
      {"Nick", "nick!*"},          {"10.0.0.*", "*!10.0.0.*"}, {"x!*.*.*", "x!*"}, {"!10.0.0.1", "*!10.0.0.1"},
      {"Bob!", "bob!*"},           {"a!b!c", "a!b!c"},         {"*", "*!*"},       {"1?.2", "*!1?.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_channel_ban_entry(c.entry), c.normal) << c.entry;
}

}  // namespace
}  // namespace korvane::facenap
