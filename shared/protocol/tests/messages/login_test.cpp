#include "messages/login.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::refusal_of;

WireMessage login(std::string payload, std::uint16_t type = kLoginType) {
  return testing::raw(type, std::move(payload));
}

struct LoginCase {
  std::string payload;
  std::string nick;
  std::string password;
  std::uint16_t port;
  std::string client;
  std::uint8_t speed;
  std::string rest;
};

TEST(DecodeLogin, ReadsFiveArgumentsAndKeepsTheExactRest) {
  const std::vector<LoginCase> cases = {
      {"nick pass 6699 client 3", "nick", "pass", 6699, "client", 3, ""},
      {"nick  pass 6699 client 3 x", "nick", "pass", 6699, "client", 3, " x"},
      {"nick pass 1 c 3 ", "nick", "pass", 1, "c", 3, " "},
      {"   nick pass 0 c 10", "nick", "pass", 0, "c", 10, ""},
      {"nick pass 6699 \"my client 1.0\" 4 extra  words", "nick", "pass", 6699,
       "my client 1.0", 4, " extra  words"},
      {"nick \"\" \"6699\" c \"2\"", "nick", "", 6699, "c", 2, ""},
      {"nick pass 65535 c 0 \"q\"", "nick", "pass", 65535, "c", 0, " \"q\""},
      {"nick pass 00080 c 007", "nick", "pass", 80, "c", 7, ""},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_login(login(c.payload));
    ASSERT_TRUE(decoded.ok()) << c.payload;
    EXPECT_EQ(decoded->nick, c.nick) << c.payload;
    EXPECT_EQ(decoded->password.expose(), c.password) << c.payload;
    EXPECT_EQ(decoded->port, c.port) << c.payload;
    EXPECT_EQ(decoded->client, c.client) << c.payload;
    EXPECT_EQ(decoded->speed, c.speed) << c.payload;
    EXPECT_EQ(decoded->rest, c.rest) << c.payload;
  }
}

struct RefusalCase {
  std::string payload;
  LoginRefusal refusal;
};

TEST(DecodeLogin, RefusesWithKindAndArgument) {
  using K = LoginRefusalKind;
  const std::vector<RefusalCase> cases = {
      {std::string("nick pass 1 c 3 \0", 17), {K::NulByte, 0}},
      {std::string("\0nick \"pass 1 c 3", 17), {K::NulByte, 0}},
      {"", {K::MissingArgument, 1}},
      {"   ", {K::MissingArgument, 1}},
      {"nick pass", {K::MissingArgument, 3}},
      {"nick pass ", {K::MissingArgument, 3}},
      {"nick pass 1 c", {K::MissingArgument, 5}},
      {"nick pass 1 c ", {K::MissingArgument, 5}},
      {"nick \"pass\"", {K::MissingArgument, 3}},
      {"nick pa\"ss 1 c 3", {K::BadQuoting, 2}},
      {"nick \"pass 1 c 3", {K::BadQuoting, 2}},
      {"nick \"pa\"ss 1 c 3", {K::BadQuoting, 2}},
      {"nick pass 1 c \"3", {K::BadQuoting, 5}},
      // Quoting is checked for all five arguments before the numbers are read.
      {"nick pass x c \"3", {K::BadQuoting, 5}},
      {"nick pass 70000 client 3", {K::BadPort, 0}},
      {"nick pass 99999999999999999999 client 3", {K::BadPort, 0}},
      {"nick pass -1 client 3", {K::BadPort, 0}},
      {"nick pass \"\" client 3", {K::BadPort, 0}},
      {"nick pass 6699 client 11", {K::BadSpeed, 0}},
      {"nick pass 6699 client +3", {K::BadSpeed, 0}},
      {"nick pass x client 11", {K::BadPort, 0}},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_login(login(c.payload));
    ASSERT_TRUE(decoded.refused()) << c.payload;
    EXPECT_EQ(refusal_of(decoded), c.refusal) << c.payload;
  }
}

TEST(DecodeLogin, OtherTypesAreNotThisMessage) {
  EXPECT_TRUE(decode_login(login("nick pass 1 c 3", 3)).not_this_message());
}

// The nick and the client name stay with the session, so they must not pin the receive buffer;
// the password is copied out and wiped where it arrived; the rest is read at once, as a slice.
TEST(DecodeLogin, KeptFieldsAreCopiesAndThePasswordIsWipedFromThePayload) {
  const WireMessage message = login("nick pass 1 c 3 rest");
  const auto decoded = decode_login(message);
  ASSERT_TRUE(decoded.ok());
  const auto in_payload = [&](const char* p) {
    return p >= message.payload.data() && p < message.payload.data() + message.payload.size();
  };
  EXPECT_FALSE(in_payload(decoded->nick.data()));
  EXPECT_FALSE(in_payload(decoded->client.data()));
  EXPECT_FALSE(in_payload(decoded->password.expose().data()));
  EXPECT_EQ(decoded->password.expose(), "pass");
  EXPECT_EQ(decoded->rest.data(), message.payload.data() + 15);
  EXPECT_EQ(message.payload.view(), std::string_view("nick \0\0\0\0 1 c 3 rest", 20));
}

TEST(DecodeLogin, PasswordNeverPrints) {
  const auto decoded = decode_login(login("nick hunter2 1 c 3"));
  ASSERT_TRUE(decoded.ok());
  std::ostringstream printed;
  printed << decoded->password;
  EXPECT_EQ(printed.str(), "[REDACTED]");
  EXPECT_EQ(fmt::format("{}", decoded->password), "[REDACTED]");
}

TEST(DecodePasswordCheck, TakesUserNameAndPassword) {
  const auto decoded = decode_password_check(login("alice \"s3cret pw\"", kPasswordCheckType));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->user_name, "alice");
  EXPECT_EQ(decoded->password.expose(), "s3cret pw");

  EXPECT_TRUE(decode_password_check(login("alice", kPasswordCheckType)).refused());
  EXPECT_TRUE(decode_password_check(login("", kPasswordCheckType)).refused());
  EXPECT_TRUE(decode_password_check(login("alice pw")).not_this_message());
}

TEST(EncodePasswordOk, IsAnEmptyType12Frame) {
  const auto frame = encode_password_ok(65535);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->view(), std::string_view("\x00\x00\x0c\x00", 4));
}

}  // namespace
}  // namespace korvane::protocol
