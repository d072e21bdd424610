#include "messages/transfers/direct_browse.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(DirectBrowse, DecodesAllThreeKinds) {
  const std::vector<std::pair<std::uint16_t, DirectBrowseKind>> kinds = {
      {640, DirectBrowseKind::Request},
      {641, DirectBrowseKind::Accept},
      {642, DirectBrowseKind::Error}};
  for (const auto& [type, kind] : kinds) {
    const auto decoded = decode_direct_browse_message(msg(type, "bob 1 2"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->kind, kind);
    EXPECT_EQ(decoded->user, "bob");
    EXPECT_EQ(decoded->payload, "bob 1 2");
    EXPECT_TRUE(decode_direct_browse_message(msg(type, "")).refused());
  }
}

TEST(DirectBrowseLinked, OriginIsAFullArgument) {
  const auto linked = decode_linked_direct_browse(msg(641, "srv1 bob"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->origin, "srv1");
  EXPECT_EQ(linked->record.user, "bob");
  EXPECT_EQ(linked->record.kind, DirectBrowseKind::Accept);
  const auto quoted = decode_linked_direct_browse(msg(640, "Qsrv 1Q bob 5"));
  EXPECT_EQ(quoted->origin, "srv 1");
  EXPECT_EQ(quoted->record.payload, "bob 5");
  EXPECT_TRUE(decode_linked_direct_browse(msg(641, "srv1")).not_this_message());
  EXPECT_TRUE(decode_linked_direct_browse(msg(642, "srv1 bob")).not_this_message());
}

TEST(DirectBrowseEncoders, WriteTheirLayouts) {
  EXPECT_EQ(encode_direct_browse_error("bob", "not sharing"), msg(642, "bob Qnot sharingQ"));
  EXPECT_EQ(encode_direct_browse_error("bob", ""), msg(642, "bob QQ"));
  EXPECT_EQ(encode_direct_browse_address("bob", DirectBrowseAddress{16777343, 6699}, false),
            msg(640, "bob 16777343 6699"));
  EXPECT_EQ(encode_direct_browse_address("bob", std::nullopt, true), msg(641, "bob"));
  EXPECT_EQ(encode_direct_browse_text("a", "b", true), msg(641, "a b"));
  EXPECT_EQ(encode_direct_browse_text("a", "b", false), msg(640, "a b"));
}

}  // namespace
}  // namespace korvane::protocol
