#include "messages/ping_pong.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::msg;
using testing::parts;

TEST(ServerPing, TakesTheFirstArgument) {
  EXPECT_EQ(decode_server_ping(msg(750, "alpha beta"))->server, "alpha");
  EXPECT_TRUE(decode_server_ping(msg(750, "")).refused());
  EXPECT_EQ(parts(encode_server_ping("alpha", 100)), frame_of(750, "alpha"));
}

TEST(PingPong, UserAndOptionalText) {
  const auto ping = decode_ping_pong(msg(751, "bob"));
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(ping->user, "bob");
  EXPECT_FALSE(ping->text.has_value());
  EXPECT_EQ(ping->kind, PingPongKind::Ping);
  const auto pong = decode_ping_pong(msg(752, "bob are you there"));
  EXPECT_EQ(*pong->text, "are you there");
  EXPECT_EQ(pong->kind, PingPongKind::Pong);
  EXPECT_TRUE(decode_ping_pong(msg(751, "")).refused());
  EXPECT_TRUE(decode_ping_pong(msg(750, "bob")).not_this_message());
}

TEST(PingPong, KeepaliveTestNeedsAPongFromServer) {
  const std::vector<std::tuple<std::uint16_t, std::string, bool>> cases = {
      {752, "SERVER", true},     {752, "Server", true}, {752, "server x", true},
      {752, "servers", false},   {752, "server1", false}, {751, "server", false},
  };
  for (const auto& [type, payload, keepalive] : cases) {
    EXPECT_EQ(is_server_keepalive_pong(*decode_ping_pong(msg(type, payload))), keepalive)
        << type << " " << payload;
  }
}

struct UserRestCase {
  std::uint16_t type;
  std::string payload;
  std::optional<std::string> rest;  // none: refused
};

TEST(RedirectAndCycle, NeedTheirArgumentCounts) {
  const std::vector<UserRestCase> cases = {
      {822, "bob meta 8875", "meta 8875"}, {822, "bob", std::nullopt},
      {822, "", std::nullopt},             {821, "bob host 8888", "host 8888"},
      {821, "bob host", std::nullopt},     {821, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = c.type == 822 ? decode_cycle_user(msg(c.type, c.payload))
                                       : decode_redirect_user(msg(c.type, c.payload));
    ASSERT_EQ(decoded.ok(), c.rest.has_value()) << c.payload;
    if (c.rest) {
      EXPECT_EQ(decoded->user, "bob");
      EXPECT_EQ(decoded->rest, *c.rest);
    } else {
      EXPECT_TRUE(decoded.refused());
    }
  }
  EXPECT_TRUE(decode_cycle_user(msg(821, "bob a b")).not_this_message());
}

TEST(PingPongEncoders, WriteUserAndText) {
  EXPECT_EQ(*encode_ping_pong(751, "bob", std::nullopt), msg(751, "bob"));
  EXPECT_EQ(*encode_ping_pong(752, "bob", "hi there"), msg(752, "bob hi there"));
  EXPECT_FALSE(encode_ping_pong(750, "bob", std::nullopt).has_value());
}

TEST(BoxedNotice, ThreeFramesOrTheFirstError) {
  const auto frames = encode_boxed_notice_frames("maintenance at noon", 100);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ(parts((*frames)[0]), frame_of(404, "--"));
  EXPECT_EQ(parts((*frames)[1]), frame_of(404, "maintenance at noon"));
  EXPECT_EQ(parts((*frames)[2]), frame_of(404, "--"));
  EXPECT_EQ(encode_boxed_notice_frames("maintenance at noon", 10).error().kind,
            FrameErrorKind::PayloadTooLarge);
}

TEST(SpaceJoinedPair, AlwaysOneSpace) {
  EXPECT_EQ(format_space_joined_pair("alice", "bob"), "alice bob");
  EXPECT_EQ(format_space_joined_pair("", ""), " ");
}

}  // namespace
}  // namespace korvane::protocol
