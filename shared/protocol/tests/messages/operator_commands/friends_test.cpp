#include "messages/operator_commands/friends.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;
using testing::refusal_of;

struct FriendCase {
  std::string payload;
  std::string outcome;  // "add <user>", "remove <user>", "list", "missing", "unknown"
};

std::string describe(const Decoded<FriendCommand, FriendRefusal>& decoded) {
  if (decoded.refused()) {
    return refusal_of(decoded) == FriendRefusal::MissingArgument ? "missing" : "unknown";
  }
  switch (decoded->action) {
    case FriendAction::Add:
      return "add " + decoded->user.to_string();
    case FriendAction::Remove:
      return "remove " + decoded->user.to_string();
    case FriendAction::List:
      return "list";
  }
  return "?";
}

TEST(FriendCommand, ReadsVerbAndTrimmedArgument) {
  const std::vector<FriendCase> cases = {
      {"add bob", "add bob"},
      {"ADD bob", "add bob"},
      {"Add bob", "add bob"},
      {"  add   bob  ", "add bob"},
      {"add bob smith", "add bob smith"},
      {"add\tbob\r\n", "add bob"},
      {"add", "missing"},
      {"remove bob", "remove bob"},
      {"remove", "missing"},
      {"remove   ", "missing"},
      {"list", "list"},
      {"list bob", "list"},
      {"LIST", "list"},
      {"", "missing"},
      {"   ", "missing"},
      {"show bob", "unknown"},
      {"show", "unknown"},
      {"adds bob", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(decode_friend_command(msg(8115, c.payload))), c.outcome) << c.payload;
  }
  EXPECT_TRUE(decode_friend_command(msg(8116, "list")).not_this_message());
}

TEST(FriendCommand, UserIsAnOwnedCopy) {
  const auto message = msg(8115, "add bob");
  const auto decoded = decode_friend_command(message);
  EXPECT_NE(decoded->user.data(), message.payload.data() + 4);
}

TEST(LoginError, WritesMessageZero) {
  const auto frame = encode_login_error("Invalid password", 1024);
  EXPECT_EQ(testing::parts(frame), testing::frame_of(0, "Invalid password"));
  EXPECT_EQ(encode_login_error("x", 65536).error().kind,
            FrameErrorKind::MaxPayloadExceedsWireLimit);
}

}  // namespace
}  // namespace korvane::protocol
