#include "messages/channels/channel_public.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::msg;
using testing::parts;
using testing::q;

constexpr std::size_t kLimit = 2048;

struct PublicCase {
  std::string payload;
  std::optional<std::pair<std::string, std::string>> record;  // channel, text; none: refused
};

TEST(PublicMessage, ChannelEndsAtFirstSpaceAndTextIsRaw) {
  const std::vector<PublicCase> cases = {
      {"chat hello there", {{"chat", "hello there"}}},
      {"chat  hi", {{"chat", " hi"}}},
      {"chat QquotedQ", {{"chat", q("QquotedQ")}}},
      {"chat", std::nullopt},
      {" chat hi", std::nullopt},
      {"chat ", std::nullopt},
      {"chat \t", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_public_message(msg(402, c.payload));
    ASSERT_EQ(decoded.ok(), c.record.has_value()) << c.payload;
    if (!c.record) {
      EXPECT_TRUE(decoded.refused()) << c.payload;
      continue;
    }
    EXPECT_EQ(decoded->channel, c.record->first);
    EXPECT_EQ(decoded->text, c.record->second);
    EXPECT_EQ(decoded->kind, PublicMessageKind::FromClient);
  }
  EXPECT_EQ(decode_public_message(msg(403, "chat hi"))->kind, PublicMessageKind::Relayed);
  EXPECT_TRUE(decode_public_message(msg(404, "chat hi")).not_this_message());
}

struct TextCase {
  std::uint16_t type;
  std::string payload;
  std::optional<std::pair<std::string, std::string>> record;
};

TEST(ChannelText, EmoteAndOperatorEmoteComeOutQuoted) {
  const std::vector<TextCase> cases = {
      {824, "chat", {{"chat", "QQ"}}},
      {824, "chat waves hello", {{"chat", "Qwaves helloQ"}}},
      {824, "chat QwavesQ", {{"chat", "QwavesQ"}}},
      {824, "chat Qwaves helloQ", {{"chat", "Qwaves helloQ"}}},
      {824, "", std::nullopt},
      {8118, "chat smiles", {{"chat", "QsmilesQ"}}},
      {8118, "chat", std::nullopt},
      {8118, "QQ smiles", std::nullopt},
      {8118, "chat QQ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = c.type == 824 ? decode_channel_emote(msg(c.type, c.payload))
                                       : decode_channel_operator_emote(msg(c.type, c.payload));
    ASSERT_EQ(decoded.ok(), c.record.has_value()) << c.type << " " << c.payload;
    if (!c.record) {
      EXPECT_TRUE(decoded.refused());
      continue;
    }
    EXPECT_EQ(decoded->channel, c.record->first);
    EXPECT_EQ(decoded->text, q(c.record->second));
  }
  EXPECT_TRUE(decode_channel_emote(msg(8118, "chat x")).not_this_message());
}

TEST(ChannelWallop, TakesTheRestAsItStands) {
  const auto decoded = decode_channel_wallop(msg(10208, "chat be quiet"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->channel, "chat");
  EXPECT_EQ(decoded->text, "be quiet");
  for (const std::string payload : {"chat", "QQ text", "chat QQ", ""}) {
    EXPECT_TRUE(decode_channel_wallop(msg(10208, payload)).refused()) << payload;
  }
}

TEST(ChannelOpChange, ListsEveryFurtherArgumentAsAUser) {
  const auto give = decode_channel_op_change(msg(10204, "chat bob alice"));
  ASSERT_TRUE(give.ok());
  EXPECT_EQ(give->kind, ChannelOpChangeKind::Give);
  EXPECT_EQ(give->channel, "chat");
  ASSERT_EQ(give->users.size(), 2u);
  EXPECT_EQ(give->users[0], "bob");
  EXPECT_EQ(give->users[1], "alice");
  EXPECT_EQ(decode_channel_op_change(msg(10205, "chat bob"))->kind, ChannelOpChangeKind::Take);
  EXPECT_TRUE(decode_channel_op_change(msg(10204, "chat")).refused());
  EXPECT_TRUE(decode_channel_op_change(msg(10204, "QQ bob")).refused());
}

TEST(PrivateMessage, TextIsTheRestAndMayBeEmpty) {
  const auto alone = decode_private_message(msg(205, "bob"));
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->target, "bob");
  EXPECT_EQ(alone->text, "");
  const auto text = decode_private_message(msg(205, "bob hi there"));
  EXPECT_EQ(text->text, "hi there");
  EXPECT_EQ(text->payload, "bob hi there");
  EXPECT_TRUE(decode_private_message(msg(205, "")).refused());
  // A quoted target, and a text whose quotes and spacing stay as sent.
  const auto quoted = decode_private_message(msg(205, "\"bob smith\" say \"hi\"  twice"));
  EXPECT_EQ(quoted->target, "bob smith");
  EXPECT_EQ(quoted->text, "say \"hi\"  twice");
  EXPECT_FALSE(decode_private_message(msg(206, "bob hi")).ok());

  EXPECT_FALSE(decode_anonymous_message_payload(Bytes::copy_of("")).has_value());
  EXPECT_EQ(decode_anonymous_message_payload(Bytes::copy_of("bob hi"))->text, "hi");
}

TEST(LinkChannelMember, NeedsFiveNonEmptyArgumentsAndReadsFlagsExactly) {
  const auto decoded = decode_link_channel_member(msg(8010, "chan nick 5 1 0"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->channel, "chan");
  EXPECT_EQ(decoded->user, "nick");
  EXPECT_EQ(decoded->server_id, "5");
  EXPECT_TRUE(decoded->flag_a);
  EXPECT_FALSE(decoded->flag_b);
  EXPECT_FALSE(decode_link_channel_member(msg(8010, "chan nick 5 01 1 extra"))->flag_a);
  for (const std::string payload : {"chan nick 5 1", "chan QQ 5 1 0", ""}) {
    EXPECT_TRUE(decode_link_channel_member(msg(8010, payload)).not_this_message()) << payload;
  }
  EXPECT_EQ(encode_link_channel_member("chan", "nick", -5, true, false).payload,
            "chan nick -5 1 0");
}

TEST(ChannelPublicEncoders, WriteTheirLayouts) {
  EXPECT_EQ(parts(encode_public_message("lobby", "Server", "hi", kLimit)),
            frame_of(403, "lobby Server hi"));
  EXPECT_EQ(parts(encode_channel_emote("chat", "bob", q("QwavesQ"), kLimit)),
            frame_of(824, "chat bob QwavesQ"));
  EXPECT_EQ(parts(encode_private_message("MsgServ", "hello", kLimit)),
            frame_of(205, "MsgServ hello"));
  EXPECT_EQ(encode_wallop_message("op", "text here"), msg(627, "op text here"));
  EXPECT_EQ(encode_announcement_message("", ""), msg(628, " "));
  EXPECT_EQ(parts(encode_error_message_bytes("oops", kLimit)), frame_of(404, "oops"));
  EXPECT_EQ(parts(encode_ban_list_end(kLimit)), frame_of(615, ""));
  EXPECT_EQ(parts(encode_ban_list_entry("bob", "admin", "spam", 1700000000, 0, kLimit)),
            frame_of(616, "bob admin QspamQ 1700000000 0"));
  const __int128 huge = -(static_cast<__int128>(1) << 100);
  EXPECT_EQ(parts(encode_ban_list_entry("b", "a", "", 1, huge, kLimit)),
            frame_of(616, "b a QQ 1 -1267650600228229401496703205376"));
}

TEST(ChannelPublicEncoders, PassFrameErrorsThrough) {
  EXPECT_EQ(encode_private_message("a", "b", 65536).error().kind,
            FrameErrorKind::MaxPayloadExceedsWireLimit);
  EXPECT_EQ(encode_private_message("abc", "def", 6).error().kind,
            FrameErrorKind::PayloadTooLarge);
}

}  // namespace
}  // namespace korvane::protocol
