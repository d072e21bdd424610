#include <gtest/gtest.h>

#include "../query/share_query_fixture.hpp"
#include "shares/query_launch/share_query_launch.hpp"
#include "message_types.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::login_auth::share_query_launch_test {

using namespace shares::query_test_support;

class ShareQueryLaunch : public ShareQueryTest {
 protected:
  void SetUp() override {
    al_ = online({.name = "Al", .n = 1, .address = {1, 2, 3, 4}});
    online({.name = "cy", .n = 2, .level = 2, .cloaked = true});
    spool(al_, "al", {mp3_file("song one.mp3")});
    ASSERT_TRUE(registry_->add_ignored_name(al_, "pest", std::nullopt).has_value());
  }

  ShareQueryLaunchContext context() {
    return ShareQueryLaunchContext{.where = runtime_,
                                   .registry = registry_,
                                   .repository = repository(),
                                   .share_limits = share_limits_,
                                   .search_limits = std::make_shared<open_nap_settings::SearchLimitCell>(),
                                   .worker_permits = nullptr,
                                   .max_payload = 65000,
                                   .write_line = recorder()};
  }

  // Every frame the launched query yields; "(not started)" when it could not start.
  std::vector<std::string> yielded(const ShareQueryLaunchContext& where, ShareQueryRequest request, std::uint16_t type,
                                   const std::string& payload) {
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::string(payload))};
    auto decoded = protocol::decode_share_message(message);
    auto receiver = launch_share_query(where, std::move(request), message, *decoded.record());
    if (!receiver) return {"(not started)"};
    auto all = [&receiver]() -> rt::Awaitable<std::vector<std::string>> {
      std::vector<std::string> frames;
      while (auto next = co_await receiver->recv()) append_frame_texts(*next, frames);
      co_return frames;
    };
    return rt::block_on(runtime_, all());
  }

  session_registry::SessionHandle al_;
  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits_ =
      std::make_shared<rt::Mutex<open_nap_settings::ShareLimits>>();
};

TEST_F(ShareQueryLaunch, WhatEachQueryYields) {
  const std::string row = "212 Al \"song one.mp3\" 00000000000000000000000000000000 100 128 44100 200";
  const std::string found = "201 \"song one.mp3\" 00000000000000000000000000000000 100 128 44100 200 Al 0 7";
  struct LaunchCase {
    std::string name;
    std::uint32_t kind;
    std::string requester;
    std::uint16_t type;
    std::string payload;
    bool paused;
    std::vector<std::string> frames;
  };
  const std::vector<LaunchCase> cases = {
      {"a browse of a user who ignores the requester", 1, "Pest", protocol::kBrowseType, "AL", false, {"213 AL"}},
      {"the same with requester kind 2", 2, "pest", protocol::kBrowseType, "al", false, {row, "213 Al 0"}},
      {"a browse of a user who is not online", 1, "bob", protocol::kBrowseType, "zed", false, {"213 zed"}},
      // A requester from beyond this server does not see a cloaked user.
      {"a browse of a cloaked user", 1, "bob", protocol::kBrowseType, "cy", false, {"213 cy"}},
      {"a search", 1, "bob", protocol::kSearchType, "FILENAME CONTAINS \"song\"", false, {found, "202 "}},
      {"a search whose only word gives no keyword",
       1,
       "bob",
       protocol::kSearchType,
       "FILENAME CONTAINS \"a\"",
       false,
       {}},
      {"a search while paused", 1, "bob", protocol::kSearchType, "FILENAME CONTAINS \"song\"", true, {}},
      {"a browse while paused", 1, "bob", protocol::kBrowseType, "al", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(share_limits_->with([&](auto& limits) { limits.search_paused = c.paused; }).has_value());
    ShareQueryRequest request{.requester_kind = c.kind, .requester_name = c.requester};
    EXPECT_EQ(yielded(context(), request, c.type, c.payload), c.frames);
  }

  auto without_shares = context();
  without_shares.repository.reset();
  EXPECT_EQ(yielded(without_shares, ShareQueryRequest{.requester_name = "bob"}, protocol::kSearchType,
                    "FILENAME CONTAINS \"song\""),
            std::vector<std::string>{});
}

TEST_F(ShareQueryLaunch, BrowseEndMessagesAndTargets) {
  struct EndCase {
    std::string name;
    std::string target;
    std::uint8_t level;
    std::string payload;
  };
  const std::vector<EndCase> cases = {
      {"online, asked below Moderator", "AL", 1, "Al 0"},
      // 1.2.3.4 is 4*2^24 + 3*2^16 + 2*2^8 + 1.
      {"online, asked by a Moderator", "al", 2, "Al 67305985"},
      {"not online", "Zed", 2, "Zed 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = browse_end_message_for_local_user(context(), c.level, c.target);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, protocol::kBrowseEndType);
    EXPECT_EQ(std::string(message->payload.view()), c.payload);
  }
  EXPECT_FALSE(browse_end_message_for_local_user(context(), 1, "\xF0\x9F\x98\x80").has_value());

  remote_user_directory::RemoteUser remote;
  remote.nickname = "far";
  remote.ipv4 = 0x01020304;
  EXPECT_EQ(std::string(browse_end_message_for_remote_user(2, remote)->payload.view()), "far 67305985");
  EXPECT_EQ(std::string(browse_end_message_for_remote_user(1, remote)->payload.view()), "far 0");

  using Kind = LinkedBrowseTarget::Kind;
  EXPECT_EQ(linked_browse_target(context(), "AL", "bob")->kind, Kind::Found);
  EXPECT_EQ(linked_browse_target(context(), "AL", "bob")->display_name, "Al");
  EXPECT_EQ(linked_browse_target(context(), "al", "PEST")->kind, Kind::Ignored);
  EXPECT_EQ(linked_browse_target(context(), "zed", "bob")->kind, Kind::Absent);
  EXPECT_EQ(linked_browse_target(context(), "cy", "bob")->kind, Kind::Absent);
}

TEST_F(ShareQueryLaunch, SessionProfilesAndOriginRows) {
  const auto profile = registry_->read_session_profile(al_).value().value();
  EXPECT_TRUE(session_profile_unchanged(context(), al_, profile));
  EXPECT_EQ(session_origin_rows_of_name(context(), "AL").size(), 1u);
  ASSERT_TRUE(registry_->unregister_session(al_, false).has_value());
  EXPECT_FALSE(session_profile_unchanged(context(), al_, profile));
  EXPECT_TRUE(session_origin_rows_of_name(context(), "al").empty());
}

}  // namespace korvane::login_auth::share_query_launch_test
