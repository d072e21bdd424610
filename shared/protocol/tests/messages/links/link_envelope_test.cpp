#include "messages/links/link_envelope.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;
using Refusal = LinkEnvelopeRefusal;

constexpr std::size_t kMax = 2048;

// "ok", "not this message" or the refusal's name, for tables.
template <class Record>
std::string outcome(const Decoded<Record, LinkEnvelopeRefusal>& decoded) {
  if (decoded.ok()) return "ok";
  if (decoded.not_this_message()) return "not this message";
  switch (*decoded.refusal()) {
    case Refusal::TooLong:
      return "too long";
    case Refusal::Malformed:
      return "malformed";
    case Refusal::EmptyText:
      return "empty text";
  }
  return "?";
}

struct Case {
  std::uint16_t type;
  std::string payload;
  std::string outcome;
};

TEST(RoutedMessage, ReadsTypeRouteAndInnerPayload) {
  const auto routed = decode_link_routed_message(msg(8003, "205 7 bob hello"), kMax);
  ASSERT_TRUE(routed.ok());
  EXPECT_EQ(routed->inner_type, 205);
  EXPECT_EQ(routed->route, 7);
  EXPECT_EQ(routed->inner_payload, "bob hello");
  EXPECT_EQ(routed->message, msg(8003, "205 7 bob hello"));
  EXPECT_EQ(decode_link_routed_message(msg(8003, "205 7 "), kMax)->inner_payload, "");

  const std::vector<Case> cases = {
      {8003, "205 7", "malformed"},   {8003, "0205 7 x", "malformed"},
      {8003, "205 07 x", "malformed"}, {8003, "205 0 x", "malformed"},
      {8003, "70000 7 x", "malformed"}, {8003, " 7 x", "malformed"},
      {8003, "0 7 x", "ok"},           {8007, "205 7 x", "not this message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(decode_link_routed_message(msg(c.type, c.payload), kMax)), c.outcome)
        << c.payload;
  }
  EXPECT_EQ(outcome(decode_link_routed_message(msg(8003, "205 7 x"), 6)), "too long");
  EXPECT_EQ(outcome(decode_link_routed_message(msg(8003, "205 7 x"), 7)), "ok");
}

TEST(RoutedMessage, PeekFindsTheTargetOfAnOversizedInnerType) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"70000 9 x", 9},          {"70000 9", 9},
      {"205 9 x", std::nullopt}, {"2147483648 9 x", std::nullopt},
      {"070000 9 x", std::nullopt}, {"70000 09 x", std::nullopt},
      {"2147483647 1", 1},       {"99999999999999999999 9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [payload, target] : cases) {
    EXPECT_EQ(peek_routed_message_target(msg(8003, payload), kMax), target) << payload;
  }
  EXPECT_EQ(peek_routed_message_target(msg(8007, "70000 9 x"), kMax), std::nullopt);
}

TEST(RelayEnvelope, ReadsRoutesTypeAndPayload) {
  const auto relay = decode_link_relay_envelope(msg(8007, "3 5 205 bob hi"), kMax);
  ASSERT_TRUE(relay.ok());
  EXPECT_EQ(relay->destination, 3);
  EXPECT_EQ(relay->origin, 5);
  EXPECT_EQ(relay->inner_type, 205);
  EXPECT_EQ(relay->inner_payload, "bob hi");
  EXPECT_EQ(decode_link_relay_envelope(msg(8007, "3 5 0205 x"), kMax)->inner_type, 205);
  for (const std::string payload : {"3 5 205", "-3 5 205 x", "3 0 205 x", "3 5 x y", "3"}) {
    EXPECT_EQ(outcome(decode_link_relay_envelope(msg(8007, payload), kMax)), "malformed")
        << payload;
  }
  EXPECT_EQ(outcome(decode_link_relay_envelope(msg(8003, "3 5 205 x"), kMax)),
            "not this message");
}

TEST(LinkNotice, RoundTripsInsideAnEnvelope) {
  const auto notice = encode_link_notice(7, "hello", kMax);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(*notice, msg(8015, "404 7 hello"));
  const auto routed = encode_link_routed_message(2, *notice, kMax);
  EXPECT_EQ(*routed, msg(8003, "8015 2 404 7 hello"));
  const auto decoded = decode_link_notice(*routed, kMax);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->category, 7);
  EXPECT_EQ(decoded->text, "hello");
  EXPECT_EQ(decoded->route, 2);
  EXPECT_EQ(decoded->message, *routed);
}

TEST(LinkNotice, RefusesBadCategoriesAndEmptyText) {
  const std::vector<Case> cases = {
      {8003, "8015 2 404 23 x", "malformed"}, {8003, "8015 2 404 07 x", "malformed"},
      {8003, "8015 2 404 0 x", "ok"},         {8003, "8015 2 404 22 x", "ok"},
      {8003, "8015 2 404 7 ", "empty text"},  {8003, "8015 2 405 7 x", "malformed"},
      {8003, "205 2 404 7 x", "malformed"},   {8003, "8015 2 404 7", "malformed"},
      {8003, "8015 2 404", "malformed"},      {8003, "8015 0 404 7 x", "malformed"},
      {8015, "404 7 x", "not this message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(decode_link_notice(msg(c.type, c.payload), kMax)), c.outcome) << c.payload;
  }
  EXPECT_EQ(outcome(decode_link_notice(msg(8003, "8015 2 404 7 x"), 5)), "too long");
}

TEST(LinkUserMessage, ReadsTypeUserAndPayload) {
  const auto user = decode_link_user_message(msg(8100, "205 bob hello there"), kMax);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->inner_type, 205);
  EXPECT_EQ(user->user, "bob");
  EXPECT_EQ(user->inner_payload, "hello there");
  EXPECT_EQ(decode_link_user_message(msg(8100, "205 bob "), kMax)->inner_payload, "");
  EXPECT_EQ(decode_link_user_message(msg(8100, "0205 bob x"), kMax)->inner_type, 205);
  for (const std::string payload : {"205 bob", "205  x", "70000 bob x", "", "x bob y"}) {
    EXPECT_EQ(outcome(decode_link_user_message(msg(8100, payload), kMax)), "malformed")
        << payload;
  }
}

TEST(LinkEnvelopeEncoders, WriteLayoutsAndCheckLimits) {
  const auto inner = msg(205, "bob hi");
  EXPECT_EQ(*encode_link_relay_envelope(-1, 5, inner, kMax), msg(8007, "-1 5 205 bob hi"));
  EXPECT_EQ(*encode_link_user_message("bob", inner, kMax), msg(8100, "205 bob bob hi"));
  EXPECT_EQ(*encode_link_user_message("bob", msg(1, ""), kMax), msg(8100, "1 bob "));
  EXPECT_EQ(encode_link_user_message("a b", inner, kMax).error(), LinkEncodeError::Invalid);
  EXPECT_EQ(encode_link_user_message("", inner, kMax).error(), LinkEncodeError::Invalid);
  EXPECT_EQ(encode_link_routed_message(7, inner, 11).error(), LinkEncodeError::TooLong);
  EXPECT_TRUE(encode_link_routed_message(7, inner, 12).has_value());
  EXPECT_EQ(encode_link_notice(1, "x", 6).error(), LinkEncodeError::TooLong);
}

TEST(LinkEnvelopeHelpers, SplitParseAndRange) {
  EXPECT_EQ(split_first_word("a b c"), (std::pair<std::string_view, std::string_view>{"a", "b c"}));
  EXPECT_EQ(split_first_word(" x"), (std::pair<std::string_view, std::string_view>{"", "x"}));
  EXPECT_EQ(split_first_word("abc"), std::nullopt);
  EXPECT_EQ(parse_decimal_u16("00080"), 80);
  EXPECT_EQ(parse_decimal_u16("65535"), 65535);
  for (const std::string_view bad : {"65536", "", "+1", " 1", "1a"}) {
    EXPECT_EQ(parse_decimal_u16(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(to_positive_i32(1), 1);
  EXPECT_EQ(to_positive_i32(2147483647), 2147483647);
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{2147483648}, std::int64_t{-1},
                                 std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(to_positive_i32(bad), std::nullopt) << bad;
  }
}

TEST(LinkRecordTail, AppendsTheFixedFields) {
  std::string plain = "x";
  append_link_record_tail(plain, false);
  EXPECT_EQ(plain, "x 0 0 0 0 0");
  std::string flagged;
  append_link_record_tail(flagged, true);
  EXPECT_EQ(flagged, testing::q(" 1 0 0 QQ 0"));
}

}  // namespace
}  // namespace korvane::protocol
