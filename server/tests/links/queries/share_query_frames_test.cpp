#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame.hpp"
#include "links/queries/share_query_frames.hpp"
#include "message_types.hpp"

namespace korvane::link_queries::share_query_frames_test {

protocol::WireMessage message(std::uint16_t type, std::string_view payload) {
  return protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
}

TEST(ShareQueryFrames, BrowseEndPayloads) {
  struct Case {
    std::string text;
    std::optional<BrowseEndPayload> expected;
  };
  const std::vector<Case> cases = {
      {"alice 567", BrowseEndPayload{"alice", 567}},
      {"alice", BrowseEndPayload{"alice", 0}},
      {" alice 5", BrowseEndPayload{" alice 5", 0}},  // a space first: all of it is the nick
      {"alice 5x", BrowseEndPayload{"alice", 0}},
      {"alice 4294967295", BrowseEndPayload{"alice", 4294967295u}},
      {"alice 4294967296", BrowseEndPayload{"alice", 0}},
      {"alice +7", BrowseEndPayload{"alice", 7}},
      {"alice +", BrowseEndPayload{"alice", 0}},
      {"alice -3", BrowseEndPayload{"alice", 0}},
      {"alice ", BrowseEndPayload{"alice", 0}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_browse_end_payload(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ShareQueryFrames, LinkSearchAnswers) {
  struct Case {
    std::uint16_t type;
    std::string payload;
    std::optional<std::pair<std::string, std::string>> expected;  // key and result
  };
  const std::vector<Case> cases = {
      {kLinkSearchResultType, "Bob \"a b.mp3\" 0 1 2 3 4 Al 0 7", {{"bob", "\"a b.mp3\" 0 1 2 3 4 Al 0 7"}}},
      {kLinkSearchResultType, "   Bob song", {{"bob", "song"}}},
      {kLinkSearchResultType, "Bob", {{"bob", ""}}},
      {kLinkSearchResultType, "    ", std::nullopt},
      {kLinkSearchResultType, "", std::nullopt},
      {kLinkSearchResultType, "\x82 song", std::nullopt},  // a lead byte without its trail byte
      {kLinkSearchEndType, "Bob", {{"bob", ""}}},
      {kLinkSearchEndType, "\x83\x41", {{"\xE3\x82\xA2", ""}}},  // CP932 katakana A
      {kLinkSearchEndType, "", std::nullopt},
      {protocol::kSearchResultType, "Bob song", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_link_search_answer(message(c.type, c.payload));
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.type << " " << c.payload;
    if (!parsed) continue;
    EXPECT_EQ(parsed->requester_key, c.expected->first) << c.payload;
    EXPECT_EQ(parsed->result.view(), c.expected->second) << c.payload;
  }
}

TEST(ShareQueryFrames, SecondArgumentDropped) {
  struct Case {
    std::string payload;
    std::optional<std::pair<std::string, std::string>> expected;  // second argument and the rest
  };
  const std::vector<Case> cases = {
      {"alice bob hello there", {{"bob", "alice hello there"}}},
      {"alice bob", {{"bob", "alice "}}},
      {"alice", std::nullopt},
      {"", std::nullopt},
      {"\"\" bob hi", std::nullopt},
      {"alice \"\" hi", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dropped = drop_second_argument(c.payload);
    ASSERT_EQ(dropped.has_value(), c.expected.has_value()) << c.payload;
    if (!dropped) continue;
    EXPECT_EQ(dropped->second, c.expected->first);
    EXPECT_EQ(dropped->rest.view(), c.expected->second);
  }
}

TEST(ShareQueryFrames, FirstFrameOfBytes) {
  auto one = protocol::encode_frame_bytes(protocol::kSearchResultType, "song", 65535).value();
  auto two = protocol::encode_frame_bytes(protocol::kSearchEndType, "", 65535).value();
  const std::string frame = one.to_string();
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t limit;
    std::optional<std::string> payload;
  };
  const std::vector<Case> cases = {
      {"three bytes after it", frame + "abc", 65535, "song"},
      {"a second frame after it", frame + two.to_string(), 65535, "song"},
      {"cut short", frame.substr(0, frame.size() - 1), 65535, std::nullopt},
      {"header only", frame.substr(0, 3), 65535, std::nullopt},
      {"over the limit", frame, 3, std::nullopt},
      {"a limit no decoder takes", frame, 1u << 20, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_single_frame(c.bytes, c.limit);
    ASSERT_EQ(decoded.has_value(), c.payload.has_value()) << c.name;
    if (!decoded) continue;
    EXPECT_EQ(decoded->type, protocol::kSearchResultType) << c.name;
    EXPECT_EQ(decoded->payload.view(), *c.payload) << c.name;
  }
}

TEST(ShareQueryFrames, NamesAndEndsInTheirEncoding) {
  EXPECT_EQ(prefix_payload_with_name("Bob", "FILENAME CONTAINS \"x\"")->view(), "Bob FILENAME CONTAINS \"x\"");
  EXPECT_EQ(prefix_payload_with_name("\xE3\x82\xA2", "x")->view(), "\x83\x41 x");  // katakana A in CP932
  EXPECT_FALSE(prefix_payload_with_name("\xF0\x9F\x98\x80", "x").has_value());    // no CP932 form
  EXPECT_FALSE(prefix_optional_payload("Bob", std::nullopt).has_value());
  EXPECT_EQ(prefix_optional_payload("Bob", std::string("q"))->view(), "Bob q");

  EXPECT_EQ(make_browse_end_frame("alice", 567, false)->payload.view(), "alice 567");
  EXPECT_EQ(make_browse_end_frame("\xE3\x82\xA2", 0, false)->payload.view(), "\x83\x41 0");
  EXPECT_EQ(make_browse_end_frame("\xE3\x82\xA2", 0, true)->payload.view(), "\xE3\x82\xA2 0");
  EXPECT_FALSE(make_browse_end_frame("\xF0\x9F\x98\x80", 0, false).has_value());
  EXPECT_EQ(make_browse_end_frame("a", 1, false)->type, protocol::kBrowseEndType);
}

TEST(ShareQueryFrames, RemoteUserOnRoute) {
  remote_user_directory::RemoteUserDirectory directory;
  remote_user_directory::RemoteUser alice;
  alice.nickname = "alice";
  alice.server_id = 7;
  alice.link = 3;
  ASSERT_TRUE(directory.record_remote_user(std::move(alice)).has_value());
  EXPECT_TRUE(is_remote_user_on_route(directory, "alice", LinkRoute{7, 3}));
  EXPECT_FALSE(is_remote_user_on_route(directory, "alice", LinkRoute{7, 4}));
  EXPECT_FALSE(is_remote_user_on_route(directory, "alice", LinkRoute{8, 3}));
  EXPECT_FALSE(is_remote_user_on_route(directory, "bob", LinkRoute{7, 3}));
}

}  // namespace korvane::link_queries::share_query_frames_test
