#include "links/transport/link_text_codec.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

std::string message_payload(std::initializer_list<std::string_view> texts, LinkTextMode mode = kLinkTextCp932) {
  LinkMessageBuilder builder(mode);
  for (const auto text : texts) append_link_text_arg(builder, text);
  EXPECT_TRUE(builder.ok());
  return std::string(builder.payload());
}

std::string frame_payload(std::initializer_list<std::string_view> texts) {
  LinkFrameBuilder builder(8012, false);
  for (const auto text : texts) append_link_frame_text_arg(builder, text);
  EXPECT_TRUE(builder.ok());
  return std::string(builder.payload());
}

TEST(LinkTextArgument, MessageAndFrameBuildersQuoteByTheirOwnRules) {
  struct Case {
    std::string_view text;
    std::string_view on_message;
    std::string_view on_frame;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"two words", R"("two words")", R"("two words")"},
      {"   ", R"("")", R"("   ")"},
      {"\t", R"("")", "\t"},
      {"\v", "\v", "\v"},  // VT is not white space here
      {"say\"hi", "say\"hi", "say\"hi"},
      {"a \"b\"", R"("a "b"")", R"("a "b"")"},
      {"plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_payload({c.text}), c.on_message) << c.text;
    EXPECT_EQ(frame_payload({c.text}), c.on_frame) << c.text;
  }
}

TEST(LinkTextArgument, SeparatesArgumentsByOneSpaceAndEncodesCp932) {
  EXPECT_EQ(message_payload({"a", "", "b c"}), R"(a "" "b c")");
  EXPECT_EQ(frame_payload({"a", "", "b c"}), R"(a "" "b c")");
  EXPECT_EQ(message_payload({"\u3042"}), "\x82\xa0");
  EXPECT_EQ(message_payload({"\u3042"}, kLinkTextUtf8), "\u3042");
}

TEST(LinkTextArgument, UnencodableTextMakesTheMessageUnbuildable) {
  LinkMessageBuilder message;
  append_link_text_arg(message, "ok");
  append_link_text_arg(message, "\U0001F600");
  EXPECT_FALSE(message.ok());
  EXPECT_FALSE(std::move(message).finish(8012).has_value());

  LinkFrameBuilder frame(8012, false);
  append_link_frame_text_arg(frame, "\U0001F600");
  append_link_frame_text_arg(frame, "after");
  EXPECT_FALSE(std::move(frame).finish(65535).has_value());

  LinkMessageBuilder utf8(kLinkTextUtf8);
  append_link_text_arg(utf8, "\U0001F600");
  EXPECT_TRUE(utf8.ok());
}

TEST(LinkIntegerArguments, WritePlainDecimalWithOneSeparator) {
  LinkMessageBuilder message;
  append_link_u64_arg(message, 0);
  append_link_u8_arg(message, 7);
  append_link_i32_arg(message, std::numeric_limits<std::int32_t>::min());
  append_link_i64_arg(message, std::numeric_limits<std::int64_t>::min());
  append_link_u16_arg(message, 65535);
  EXPECT_EQ(message.payload(), "0 7 -2147483648 -9223372036854775808 65535");

  LinkFrameBuilder frame(8012, true);
  append_frame_u32_arg(frame, 4294967295u);
  append_frame_i64_arg(frame, -1);
  append_frame_u64_arg(frame, 18446744073709551615u);
  EXPECT_EQ(frame.payload(), "4294967295 -1 18446744073709551615");
}

TEST(LinkFrameBuilder, FinishesTheHeaderInItsByteOrderWithinTheLimit) {
  LinkFrameBuilder big(920, true);
  append_link_frame_text_arg(big, "00");
  EXPECT_EQ(std::move(big).finish(65535)->view(), std::string_view("\x00\x02\x03\x98" "00", 6));

  LinkFrameBuilder little(920, false);
  append_link_frame_text_arg(little, "00");
  EXPECT_EQ(std::move(little).finish(65535)->view(), std::string_view("\x02\x00\x98\x03" "00", 6));

  LinkFrameBuilder over(8012, false);
  append_link_frame_text_arg(over, "abcdef");
  EXPECT_FALSE(std::move(over).finish(5).has_value());
}

TEST(LinkFrameBuilder, BroadcastEnvelopeStartsWithInnerTypeAndOrigin) {
  auto builder = start_broadcast_envelope_frame(8012, 42, true);
  append_link_frame_text_arg(builder, "alice");
  const auto frame = std::move(builder).finish(65535);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->view().substr(2, 2), std::string_view("\x1f\x43", 2));
  EXPECT_EQ(frame->view().substr(4), "8012 42 alice");
}

TEST(DialectTail, FollowsTheKindOfPeer) {
  struct Case {
    LinkDialect dialect;
    std::optional<std::int64_t> balance;
    bool console;
    std::string_view tail;
  };
  const Case cases[] = {
      {LinkDialect::SlavaNap24, 5, false, "x"},
      {LinkDialect::SlavaNap23, 5, true, "x"},
      {LinkDialect::Korvane, std::nullopt, false, "x 0"},
      {LinkDialect::Korvane, -3, true, "x -3"},
      {LinkDialect::FaceNap, 12, true, "x 12 1 0 0 \"\" 0"},
      {LinkDialect::FaceNap, std::nullopt, false, "x 0 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    LinkMessageBuilder message;
    append_link_text_arg(message, "x");
    append_dialect_tail(message, c.dialect, c.balance, c.console);
    EXPECT_EQ(message.payload(), c.tail);
    LinkFrameBuilder frame(8012, false);
    append_link_frame_text_arg(frame, "x");
    append_frame_dialect_tail(frame, c.dialect, c.balance, c.console);
    EXPECT_EQ(frame.payload(), c.tail);
  }
}

TEST(KorvaneExt1Tail, CarriesConsentPlusOneAndTheAddress) {
  Ipv6Bytes address{};
  address[0] = 0x20;
  address[1] = 0x01;
  address[2] = 0x0d;
  address[3] = 0xb8;
  address[15] = 1;
  struct Case {
    std::uint8_t consent;
    std::optional<Ipv6Bytes> address;
    std::string_view tail;
  };
  const Case cases[] = {
      {0, std::nullopt, "korvane-ext1 1 -"},
      {3, address, "korvane-ext1 4 2001:db8::1"},
      {255, std::nullopt, "korvane-ext1 0 -"},
  };
  for (const auto& c : cases) {
    LinkFrameBuilder frame(8012, false);
    append_korvane_ext1_frame_tail(frame, c.consent, c.address);
    EXPECT_EQ(frame.payload(), c.tail);
    LinkMessageBuilder message;
    append_link_text_arg(message, "u");
    append_korvane_ext1_tail(message, c.consent, c.address);
    EXPECT_EQ(message.payload(), "u " + std::string(c.tail));
  }
}

TEST(SplitLinkArguments, DecodesEveryArgumentOrRefusesTheMessage) {
  EXPECT_EQ(split_link_arguments(R"(a "b c" "")", kLinkTextCp932),
            (std::vector<std::string>{"a", "b c", ""}));
  EXPECT_EQ(split_link_arguments("\x82\xa0", kLinkTextCp932), (std::vector<std::string>{"\u3042"}));
  EXPECT_EQ(split_link_arguments("", kLinkTextCp932), std::vector<std::string>{});
  EXPECT_FALSE(split_link_arguments("ok \x82", kLinkTextCp932));
  EXPECT_FALSE(split_link_arguments("\xff\xfe", kLinkTextUtf8));
  EXPECT_EQ(split_link_arguments("\u3042", kLinkTextUtf8), (std::vector<std::string>{"\u3042"}));
}

TEST(EncodeLinkMessageForPeer, WrapsNetworkWideTypesFromTheOwnLinkId) {
  const protocol::WireMessage announcement{8011, protocol::Bytes::copy_of("hub 8888")};
  const auto wrapped = encode_link_message_for_peer(announcement, 77, 65535, false);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->view().substr(2, 2), std::string_view("\x43\x1f", 2));
  EXPECT_EQ(wrapped->view().substr(4), "8011 77 hub 8888");

  const protocol::WireMessage removal{8014, protocol::Bytes::copy_of("alice")};
  const auto plain = encode_link_message_for_peer(removal, 77, 65535, true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), std::string_view("\x00\x05\x1f\x4e" "alice", 9));

  const auto refused = encode_link_message_for_peer(announcement, 77, 12, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, protocol::FrameErrorKind::PayloadTooLarge);
  EXPECT_EQ(refused.error().payload_length, announcement.payload.size() + 16);
  EXPECT_EQ(refused.error().max_payload, 12u);
}

TEST(FindNameInOfferList, MatchesInAsciiCaseAndContinuesAfterTheMatch) {
  const std::vector<std::string> offered = {"Alpha", "beta", "ALPHA"};
  OfferListCursor cursor{&offered};
  EXPECT_TRUE(find_name_in_offer_list(cursor, "alpha"));
  EXPECT_TRUE(find_name_in_offer_list(cursor, "alpha"));
  EXPECT_FALSE(find_name_in_offer_list(cursor, "alpha"));
  OfferListCursor fresh{&offered};
  EXPECT_FALSE(find_name_in_offer_list(fresh, "alph"));
}

}  // namespace
}  // namespace korvane::server_link_transport
