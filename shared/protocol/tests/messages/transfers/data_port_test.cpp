#include "messages/transfers/data_port.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(PortNumber, ReadsDecimalAndHexForms) {
  const std::vector<std::pair<std::string_view, std::optional<std::uint16_t>>> cases = {
      {"6699", 6699},          {"0", 0},             {"65535", 65535},
      {"-0", 0},               {"+80", 80},          {"0x1A0B", 6667},
      {"$ffff", 65535},        {"x10", 16},          {"X1f", 31},
      {"00080", 80},           {"65536", std::nullopt}, {"", std::nullopt},
      {"abc", std::nullopt},   {"-1", std::nullopt}, {"66 99", std::nullopt},
      {"0x", std::nullopt},    {"$", std::nullopt},  {"-", std::nullopt},
      {"+", std::nullopt},     {"$10000", std::nullopt}, {"-$0", 0},
      {"999999999999999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_port_number(text), port) << text;
}

TEST(DataPortChange, WholePayloadIsThePort) {
  EXPECT_EQ(decode_change_data_port(msg(703, "6699"))->port, 6699);
  EXPECT_TRUE(decode_change_data_port(msg(703, "")).refused());
  EXPECT_TRUE(decode_change_data_port(msg(703, "66 99")).refused());
  EXPECT_TRUE(decode_change_data_port(msg(704, "1")).not_this_message());

  const auto linked = decode_linked_change_data_port(msg(703, "bob 6699"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->origin, "bob");
  EXPECT_EQ(linked->record.port, 6699);
  for (const std::string payload : {"bob", "bob x", "bob ", " 1"}) {
    EXPECT_TRUE(decode_linked_change_data_port(msg(703, payload)).not_this_message()) << payload;
  }
}

TEST(PortOrSpeed, NeverRefused) {
  const auto port = decode_set_user_port_or_speed(msg(613, "bob 6699"));
  EXPECT_EQ(port->target, "bob");
  EXPECT_EQ(port->value, "6699");
  EXPECT_EQ(port->kind, PortOrSpeedKind::Port);
  const auto speed = decode_set_user_port_or_speed(msg(625, "bob"));
  EXPECT_EQ(speed->value, "");
  EXPECT_EQ(speed->kind, PortOrSpeedKind::Speed);
  const auto empty = decode_set_user_port_or_speed(msg(613, ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->target, "");

  const auto linked = decode_linked_set_user_port_or_speed(msg(625, "op1 bob 3"));
  EXPECT_EQ(linked->origin, "op1");
  EXPECT_EQ(linked->record.target, "bob");
  EXPECT_EQ(linked->record.value, "3");
  const auto bare = decode_linked_set_user_port_or_speed(msg(625, "op1 "));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->record.target, "");
  EXPECT_TRUE(decode_linked_set_user_port_or_speed(msg(625, "op1")).not_this_message());
}

TEST(DataPortError, UserAndOptionalText) {
  const auto bare = decode_data_port_error(msg(626, "bob"));
  EXPECT_EQ(bare->user, "bob");
  EXPECT_FALSE(bare->text.has_value());
  EXPECT_EQ(*decode_data_port_error(msg(626, "bob can not reach"))->text, "can not reach");
  EXPECT_TRUE(decode_data_port_error(msg(626, "")).refused());
  EXPECT_EQ(encode_data_port_error("bob", std::nullopt), msg(626, "bob"));
  EXPECT_EQ(encode_data_port_error("bob", "can not"), msg(626, "bob can not"));
}

TEST(LinkedDataPortEncoder, WritesThePortTextAsGiven) {
  EXPECT_EQ(*encode_linked_change_data_port("bob", "6699"), msg(703, "bob 6699"));
  EXPECT_EQ(*encode_linked_change_data_port("bob", "0x10"), msg(703, "bob 0x10"));
  EXPECT_FALSE(encode_linked_change_data_port("bob smith", "6699"));
  EXPECT_FALSE(encode_linked_change_data_port("", "6699"));
  EXPECT_FALSE(encode_linked_change_data_port("bob", "70000"));
}

}  // namespace
}  // namespace korvane::protocol
