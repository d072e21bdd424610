#include "links/privileged_broadcast/link_handover.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::privileged_link_broadcast {
namespace link_handover_test {

// Refuses every relay with the configured error and records the calls.
class RefusingBroadcaster : public ServerLinkBroadcaster {
 public:
  explicit RefusingBroadcaster(LinkBroadcastError error) : error_(error) {}
  rt::Awaitable<std::vector<std::string>> list_protected_names() override { co_return std::vector<std::string>{}; }
  rt::Awaitable<LinkBroadcastResult> relay_password_change(std::uint16_t type, std::string user,
                                                           protocol::SecretBytes, bool, bool no_actor) override {
    record("password " + std::to_string(type) + " " + user + (no_actor ? " no-actor" : ""));
    co_return std::unexpected(error_);
  }
  rt::Awaitable<bool> relay_remote_wallop(std::uint8_t category, std::string text) override {
    record("wallop " + std::to_string(category) + " " + text);
    co_return false;
  }
  rt::Awaitable<LinkBroadcastResult> relay_privileged_command(std::uint16_t type, std::string actor, std::string,
                                                              std::uint8_t) override {
    record("command " + std::to_string(type) + " " + actor);
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> relay_privileged_target_change(std::string first, std::string, std::uint32_t,
                                                                    std::uint8_t) override {
    record("target " + first);
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> send_link_request(LinkSendRequest request) override {
    record("send " + std::to_string(request.message_type) + " [" + request.text + "] [" + request.tail + "] " +
           std::to_string(request.mode));
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> relay_registered_account(accounts::LinkAccountRecord account) override {
    record("account " + account.username);
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> broadcast_channel_membership(ChannelMembershipKind kind, std::string channel,
                                                                  std::string nick, bool, bool) override {
    record("membership " + std::to_string(static_cast<int>(kind)) + " " + channel + " " + nick);
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> announce_flooder_muzzle(std::string channel, std::string nick) override {
    record("flooder " + channel + " " + nick);
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> relay_channel_message(std::uint16_t type, std::string first, std::string,
                                                           RelayTargets) override {
    record("channel " + std::to_string(type) + " " + first);
    co_return std::unexpected(error_);
  }
  rt::Awaitable<LinkBroadcastResult> relay_channel_payload(std::uint16_t type, std::string first, std::string,
                                                           bool, std::size_t, RelayTargets) override {
    record("payload " + std::to_string(type) + " " + first);
    co_return std::unexpected(error_);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  LinkBroadcastError error_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class LinkHandover : public ::testing::Test {
 protected:
  LinkHandoverContext context() {
    return LinkHandoverContext{.slot = slot, .diagnostics = [this](std::string_view line) {
                                 std::lock_guard lock(mutex);
                                 lines.emplace_back(line);
                               }};
  }
  void install(const std::shared_ptr<ServerLinkBroadcaster>& broadcaster) {
    (void)slot->with([&](std::weak_ptr<ServerLinkBroadcaster>& weak) { weak = broadcaster; });
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex);
    return lines;
  }

  std::shared_ptr<LinkBroadcasterSlot> slot = std::make_shared<LinkBroadcasterSlot>();
  std::mutex mutex;
  std::vector<std::string> lines;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(LinkHandover, WithoutABroadcasterEveryHandOverEndsSilently) {
  const auto ctx = context();
  rt::block_on(runtime, broadcast_password_change_to_links(ctx, "alice", protocol::SecretBytes("pw"), true));
  rt::block_on(runtime, broadcast_privileged_link_command(ctx, 8116, "op", "bob", 0));
  rt::block_on(runtime, broadcast_remote_wallop(ctx, 3, "text"));
  rt::block_on(runtime, relay_channel_message_to_links(ctx, 402, "bob", "#jazz hi", RelayTargets{{}, true}));
  rt::block_on(runtime, announce_flooder_muzzle_to_links(ctx, "#jazz", "bob"));
  spawn_privileged_target_link_broadcast(ctx, runtime, "bob", "x", 1, 0);
  // A broadcaster that is gone counts as none.
  install(std::make_shared<RefusingBroadcaster>(LinkBroadcastError::RuntimeUnavailable));
  rt::block_on(runtime, broadcast_remote_wallop(ctx, 3, "text"));
  EXPECT_TRUE(written().empty());
}

TEST_F(LinkHandover, EachRefusalWritesItsOneLine) {
  struct Case {
    LinkBroadcastError error;
    std::function<rt::Awaitable<void>(const LinkHandoverContext&)> hand_over;
    std::string call;
    std::string line;
  };
  const std::vector<Case> table{
      {LinkBroadcastError::PayloadTooLarge,
       [](const LinkHandoverContext& c) {
         return broadcast_password_change_to_links(c, "alice", protocol::SecretBytes("pw"), true);
       },
       "password 701 alice", "KORVANE_PASSWORD_CHANGE_LINK_DEGRADED error=PayloadTooLarge"},
      {LinkBroadcastError::RuntimeUnavailable,
       [](const LinkHandoverContext& c) { return broadcast_privileged_link_command(c, 8116, "op", "bob", 0); },
       "command 8116 op", "OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=RuntimeUnavailable message_type=8116"},
      {LinkBroadcastError::EncodingUnavailable,
       [](const LinkHandoverContext& c) { return broadcast_remote_wallop(c, 3, "text"); }, "wallop 3 text",
       "KORVANE_REMOTE_WALLOP_DEGRADED category=3"},
      {LinkBroadcastError::EncodingUnavailable,
       [](const LinkHandoverContext& c) {
         return relay_channel_message_to_links(c, 402, "bob", "#jazz hi", RelayTargets{{7}, false});
       },
       "channel 402 bob", "OPENNAP_CHANNEL_TEXT_LINK_DEGRADED error=EncodingUnavailable message_type=402"},
      {LinkBroadcastError::PayloadTooLarge,
       [](const LinkHandoverContext& c) {
         return relay_channel_payload_to_links(c, 410, "bob", "#jazz topic", true, 5, RelayTargets{{}, true});
       },
       "payload 410 bob", "OPENNAP_CHANNEL_TEXT_LINK_DEGRADED error=PayloadTooLarge message_type=410"},
      {LinkBroadcastError::RuntimeUnavailable,
       [](const LinkHandoverContext& c) {
         return broadcast_channel_membership_event(c, "#jazz", "bob", ChannelMembershipKind::Join, true, false);
       },
       "membership 1 #jazz bob", "OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error=RuntimeUnavailable"},
      {LinkBroadcastError::EncodingUnavailable,
       [](const LinkHandoverContext& c) { return announce_flooder_muzzle_to_links(c, "#jazz", "bob"); },
       "flooder #jazz bob", "OPENNAP_FLOODER_LINK_BROADCAST_DEGRADED error=EncodingUnavailable"},
  };
  for (const auto& row : table) {
    lines.clear();
    auto broadcaster = std::make_shared<RefusingBroadcaster>(row.error);
    install(broadcaster);
    rt::block_on(runtime, row.hand_over(context()));
    EXPECT_EQ(broadcaster->calls(), std::vector<std::string>{row.call});
    EXPECT_EQ(written(), std::vector<std::string>{row.line});
  }
}

TEST_F(LinkHandover, ADetachedTargetHandOverLogsItsRefusal) {
  auto broadcaster = std::make_shared<RefusingBroadcaster>(LinkBroadcastError::EncodingUnavailable);
  install(broadcaster);
  spawn_privileged_target_link_broadcast(context(), runtime, "bob", "carol", 7, 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (written().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(broadcaster->calls(), std::vector<std::string>{"target bob"});
  EXPECT_EQ(written(), std::vector<std::string>{"OPENNAP_PRIVILEGED_TARGET_LINK_BROADCAST_DEGRADED error=EncodingUnavailable"});
}

TEST_F(LinkHandover, TheBroadcasterIsTakenOnlyWhileTheLinkLayerHoldsOne) {
  const auto slot_is_free = [this] { return slot->with([](std::weak_ptr<ServerLinkBroadcaster>&) {}).has_value(); };
  // No slot at all, and a slot before the link layer has installed its broadcaster.
  EXPECT_EQ(upgrade_link_broadcaster(nullptr), nullptr);
  EXPECT_EQ(upgrade_link_broadcaster(slot.get()), nullptr);
  EXPECT_TRUE(slot_is_free());

  auto installed = std::make_shared<RefusingBroadcaster>(LinkBroadcastError::RuntimeUnavailable);
  install(installed);
  const std::weak_ptr<ServerLinkBroadcaster> watched = installed;
  auto taken = upgrade_link_broadcaster(slot.get());
  EXPECT_EQ(taken.get(), installed.get());
  EXPECT_EQ(installed.use_count(), 2);
  EXPECT_TRUE(slot_is_free());
  // The link layer lets go meanwhile: the command's handle keeps the broadcaster alive until it
  // is done, and nobody takes it afterwards.
  installed.reset();
  EXPECT_FALSE(watched.expired());
  taken.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(upgrade_link_broadcaster(slot.get()), nullptr);

  // A poisoned slot gives nothing even while a broadcaster lives.
  auto live = std::make_shared<RefusingBroadcaster>(LinkBroadcastError::RuntimeUnavailable);
  install(live);
  EXPECT_THROW((void)slot->with([](std::weak_ptr<ServerLinkBroadcaster>&) { throw std::runtime_error("half-set"); }),
               std::runtime_error);
  EXPECT_EQ(upgrade_link_broadcaster(slot.get()), nullptr);
  EXPECT_EQ(live.use_count(), 1);
  slot->clear_poison();
  EXPECT_EQ(upgrade_link_broadcaster(slot.get()).get(), live.get());
}

TEST(LinkNotifications, EachNotificationBuildsItsMessage) {
  EXPECT_EQ(channel_mode_request("#a", "+m"),
            (LinkSendRequest{.text = "#a +m", .tail = "", .message_type = 8028, .mode = 2}));
  EXPECT_EQ(remote_ban_request("bob!*@* 1.2.3.4"),
            (LinkSendRequest{.text = "bob!*@* 1.2.3.4", .tail = "", .message_type = 8014, .mode = 2}));
  EXPECT_EQ(user_setting_request("bob", "7", true, 3),
            (LinkSendRequest{.text = "bob", .tail = "7", .message_type = 625, .mode = 3}));
  EXPECT_EQ(user_setting_request("bob", "6699", false, 2),
            (LinkSendRequest{.text = "bob", .tail = "6699", .message_type = 613, .mode = 2}));
  // The payload is read in the client's encoding: "\x82\xa0" is one CP932 character, not UTF-8.
  const auto cp932 = client_text_request(627, "alice", "\x82\xa0!", false, 2);
  ASSERT_TRUE(cp932.has_value());
  EXPECT_EQ(cp932->tail, "\xe3\x81\x82!");
  EXPECT_EQ(client_text_request(627, "alice", "\x82\xa0!", true, 2).error(), LinkBroadcastError::EncodingUnavailable);
}

TEST_F(LinkHandover, NotificationsReachTheBroadcasterAndGiveItsOutcome) {
  const auto ctx = context();
  // Without a broadcaster nothing is linked: nothing to send and nothing fails.
  EXPECT_TRUE(rt::block_on(runtime, notify_links_remote_ban(ctx, "x")).has_value());
  auto broadcaster = std::make_shared<RefusingBroadcaster>(LinkBroadcastError::PayloadTooLarge);
  install(broadcaster);
  EXPECT_EQ(rt::block_on(runtime, notify_links_channel_mode(ctx, "#a", "+m")).error(),
            LinkBroadcastError::PayloadTooLarge);
  EXPECT_EQ(rt::block_on(runtime, notify_links_user_setting(ctx, "bob", "7", true, 2)).error(),
            LinkBroadcastError::PayloadTooLarge);
  // A payload that does not decode fails before the link layer is asked.
  EXPECT_EQ(rt::block_on(runtime, notify_links_client_text(ctx, 628, "alice", "\xff", true, 2)).error(),
            LinkBroadcastError::EncodingUnavailable);
  EXPECT_EQ(broadcaster->calls(), (std::vector<std::string>{"send 8028 [#a +m] [] 2", "send 625 [bob] [7] 2"}));
}

}  // namespace link_handover_test
}  // namespace korvane::privileged_link_broadcast
