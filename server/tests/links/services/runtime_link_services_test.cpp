#include "links/services/runtime_link_services.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_services_fixture.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::link_services {
namespace {

using testing::LinkServicesFixture;
using Frames = std::vector<std::string>;

struct InstalledServices {
  LinkServicesFixture links;
  std::shared_ptr<RuntimeLinkServices> services = std::make_shared<RuntimeLinkServices>(links.runtime);
  std::shared_ptr<LinkRuntimeServiceSlot> slot = std::make_shared<LinkRuntimeServiceSlot>();
  InstalledServices() {
    links.add_peer("hub", 11);
    links.add_behind("hub", 21);
    install_link_service<LinkRuntimeService>(*slot, services);
  }
};

TEST(RuntimeLinkServices, ACallThroughTheSlotReachesTheLinks) {
  rt::Runtime threads;
  InstalledServices installed;
  const auto flooded = rt::block_on(threads, call_link_service(installed.slot.get(),
                                                               &LinkRuntimeService::flood_client_message,
                                                               protocol::kWallopType, std::string("alice"),
                                                               std::string("hi"), std::uint8_t{0}));
  ASSERT_TRUE(flooded);
  EXPECT_EQ(*flooded, LinkFloodResult(2));
  EXPECT_EQ(installed.links.drain("hub"), Frames{"8003 627 7 alice hi"});
}

TEST(RuntimeLinkServices, ACallAfterTheServicesWereDroppedIsUnavailableAndSendsNothing) {
  rt::Runtime threads;
  InstalledServices installed;
  installed.services.reset();
  const auto flooded = rt::block_on(threads, call_link_service(installed.slot.get(),
                                                               &LinkRuntimeService::flood_client_message,
                                                               protocol::kWallopType, std::string("alice"),
                                                               std::string("hi"), std::uint8_t{0}));
  EXPECT_FALSE(flooded);
  EXPECT_EQ(installed.links.drain("hub"), Frames{});
  LinkRuntimeServiceSlot* none = nullptr;
  EXPECT_FALSE(rt::block_on(threads, call_link_service(none, &LinkRuntimeService::list_link_routes)));
}

// The privileged relay decodes the client's payload in the client's encoding first; a payload
// that does not decode, or a command that came from a link, sends nothing.
TEST(RuntimeLinkServices, APrivilegedCommandIsRelayedInTheClientsEncodingOrNotAtAll) {
  struct Case {
    const char* name;
    std::string payload;
    bool utf8;
    std::uint8_t from_link;
    std::uint8_t expected;
    Frames frames;
  };
  const std::string kana_utf8 = "\xE3\x81\x82";
  const std::string kana_cp932 = "\x82\xA0";
  const std::vector<Case> cases{
      {"UTF-8 client", "bob " + kana_utf8, true, 0, 0, {"8003 610 7 chief bob " + kana_cp932}},
      {"CP932 client", "bob " + kana_cp932, false, 0, 0, {"8003 610 7 chief bob " + kana_cp932}},
      {"not UTF-8", "bob \xFF", true, 0, 1, {}},
      {"not CP932", "bob \x82", false, 0, 1, {}},
      {"from a link", "bob x", true, 1, 0, {}},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledServices installed;
    const protocol::Bytes payload = protocol::Bytes::copy_of(c.payload);
    EXPECT_EQ(rt::block_on(threads, installed.services->relay_privileged_command(610, "chief", payload, c.utf8,
                                                                                 c.from_link)),
              c.expected);
    EXPECT_EQ(installed.links.drain("hub"), c.frames);
  }
}

// An operation runs only while awaited: a handle dropped before that sends nothing and leaves
// the link state unlocked.
TEST(RuntimeLinkServices, AnOperationDroppedBeforeItIsAwaitedDoesNothing) {
  rt::Runtime threads;
  InstalledServices installed;
  {
    auto pending = installed.services->flood_client_message(protocol::kWallopType, "alice", "hi", 0);
    auto routed = installed.services->route_to_user("bob", 21, 11, protocol::WireMessage{205, {}});
  }
  EXPECT_EQ(installed.links.drain("hub"), Frames{});
  EXPECT_TRUE(installed.links.runtime->link_state().try_lock());
}

// The command hand-overs are the same floods and relays: a relay to listed servers goes to the
// route of the one named, and a channel payload from a UTF-8 client is converted up to the
// given prefix only.
TEST(RuntimeLinkServices, TheHandOversOfCommandsBecomeFloodsAndRelays) {
  rt::Runtime threads;
  InstalledServices installed;
  auto broadcaster = link_broadcaster_handle(installed.services);
  const privileged_link_broadcast::RelayTargets one{.servers = {21}, .broadcast = false};
  EXPECT_TRUE(rt::block_on(threads, broadcaster->relay_channel_message(404, "#chat", "alice hi", one)));
  const std::string kana = "\xE3\x81\x82";  // one character: three bytes in UTF-8, two in CP932
  const privileged_link_broadcast::RelayTargets all{.servers = {}, .broadcast = true};
  EXPECT_TRUE(rt::block_on(threads, broadcaster->relay_channel_payload(402, "#chat", kana + kana, true, 3, all)));
  EXPECT_TRUE(rt::block_on(threads, broadcaster->relay_privileged_target_change("op", "bob", 6699, 0)));
  EXPECT_EQ(installed.links.drain("hub"), (Frames{"8007 21 7 404 #chat alice hi",
                                                  "8003 402 7 #chat \x82\xA0" + kana, "8003 613 7 op bob 6699"}));
  const auto refused = rt::block_on(threads, broadcaster->send_link_request({"\xF0\x9F\x98\x80", "", 8014, 2}));
  EXPECT_EQ(refused, privileged_link_broadcast::LinkBroadcastResult(
                         std::unexpected(privileged_link_broadcast::LinkBroadcastError::EncodingUnavailable)));

  std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster> weak = broadcaster;
  broadcaster.reset();
  installed.services.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace korvane::link_services
