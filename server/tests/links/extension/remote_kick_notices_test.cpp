#include "links/extension/remote_kick_notices.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "frame.hpp"

namespace korvane::link_extension {
namespace {

session_registry::SessionHandle handle(std::uint64_t generation) {
  return session_registry::SessionHandle{session_registry::SessionId{}, generation};
}

std::string frame_text(const protocol::Bytes& frame) {
  const std::string_view bytes = frame.view();
  return std::string(bytes.substr(protocol::kFrameHeaderSize));
}

TEST(RemoteKickNotices, EachSessionIsToldWhichServerEndedItInOrder) {
  const std::vector<KickedSession> sessions = {{handle(1), true}, {handle(2), false}};
  const auto notices =
      render_remote_kick_notices(sessions, std::string_view("hub"), protocol_text::ProtocolLocale::En, 2048);
  ASSERT_EQ(notices.size(), 2u);
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i].handle, sessions[i].handle);
    ASSERT_TRUE(notices[i].frame);
    EXPECT_EQ(frame_text(*notices[i].frame), "You were killed by server hub.");
  }
}

TEST(RemoteKickNotices, NoFrameForAnUnknownServerOrOneThatDoesNotFit) {
  const std::vector<KickedSession> sessions = {{handle(1), true}};
  const auto unknown = render_remote_kick_notices(sessions, std::nullopt, protocol_text::ProtocolLocale::En, 2048);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_FALSE(unknown[0].frame);
  const auto too_long = render_remote_kick_notices(sessions, std::string_view("hub"), protocol_text::ProtocolLocale::En, 5);
  ASSERT_EQ(too_long.size(), 1u);
  EXPECT_EQ(too_long[0].handle, handle(1));
  EXPECT_FALSE(too_long[0].frame);
}

}  // namespace
}  // namespace korvane::link_extension
