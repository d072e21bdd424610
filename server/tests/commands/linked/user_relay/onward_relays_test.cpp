// A message routed here for a user who is not here goes on only towards a user of another
// linked server, never back through the link it came by, in that user's server's encoding.

#include <gtest/gtest.h>

#include "commands/linked/user_relay/onward_relays.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "user_relay_support.hpp"

namespace korvane::linked_user_relay {
namespace onward_relay_tests {

using namespace testing;

// What the link route service was asked to send: "<user> <server> <generation> <type> <payload>".
class RecordingRoutes final : public session_registry::LinkRouteService {
 public:
  rt::Awaitable<bool> route_to_user(std::string user_name, session_registry::LegacyServerHandle server,
                                    session_registry::LinkGeneration generation,
                                    protocol::WireMessage message) override {
    sent.push_back(user_name + " " + std::to_string(server) + " " + std::to_string(generation) + " " +
                   std::to_string(message.type) + " " + std::string(message.payload.view()));
    co_return true;
  }
  Lines sent;
};

class OnwardRelayTest : public UserRelayTest {
 protected:
  OnwardRelayContext context() {
    OnwardRelayContext made;
    made.lookup.registry = registry;
    made.lookup.directory = directory;
    made.lookup.max_payload = 2048;
    made.lookup.link_route_hook = hook;
    made.start = [this](rt::Awaitable<void> body) { rt::block_on(runtime, std::move(body)); };
    return made;
  }

  std::shared_ptr<RecordingRoutes> routes = std::make_shared<RecordingRoutes>();
  std::shared_ptr<session_registry::LinkRouteHook> hook = [this] {
    auto made = std::make_shared<session_registry::LinkRouteHook>();
    made->install(routes);
    return made;
  }();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(OnwardRelayTest, OnlyAUserOfAnotherLinkIsReached) {
  (void)online(1, "alice");
  ASSERT_NO_FATAL_FAILURE(remote("carol"));
  const std::string sent_to_carol =
      "carol " + std::to_string(kServer) + " " + std::to_string(kLinkSession) + " 205 dave hi there";
  struct Case {
    const char* name;
    std::string user;
    std::uint64_t arrived_through;
    bool started;  // a context that can start the send
    bool handed_on;
  };
  const std::vector<Case> cases{
      {"a user of another link", "carol", kLinkSession + 1, true, true},
      {"the name folded", "CAROL", kLinkSession + 1, true, true},
      {"back through the link it came by", "carol", kLinkSession, true, false},
      {"a user here", "alice", kLinkSession + 1, true, false},
      {"nobody of that name", "erin", kLinkSession + 1, true, false},
      {"nothing to start the send", "carol", kLinkSession + 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    routes->sent.clear();
    OnwardRelayContext relays = context();
    if (!c.started) relays.start = nullptr;
    EXPECT_EQ(relay_to_linked_user(relays, c.arrived_through, c.user, 205, "dave hi there"), c.handed_on);
    EXPECT_EQ(routes->sent, c.handed_on ? Lines{sent_to_carol} : Lines{});
  }
}

TEST_F(OnwardRelayTest, TheTextGoesOnInTheEncodingOfTheUsersServer) {
  ASSERT_TRUE(directory->record_remote_server({kServer, "far.example", "", kLinkSession, 1}));
  server_known = true;
  ASSERT_NO_FATAL_FAILURE(remote("carol"));
  ASSERT_TRUE(relay_to_linked_user(context(), kLinkSession + 1, "carol", 751, "dave \xC3\xA9t\xC3\xA9"));
  ASSERT_EQ(routes->sent.size(), 1u);
  EXPECT_TRUE(routes->sent[0].ends_with(" 751 dave \xC3\xA9t\xC3\xA9")) << routes->sent[0];

  routes->sent.clear();
  ASSERT_TRUE(directory->record_remote_server({kServer + 1, "cp.example", "", kLinkSession, 0}));
  ASSERT_NO_FATAL_FAILURE(remote("erin", 1, kLinkSession, kServer + 1));
  // A text that CP932 cannot carry does not go to a server whose users get CP932.
  EXPECT_FALSE(relay_to_linked_user(context(), kLinkSession + 1, "erin", 751, "dave \xF0\x9F\x98\x80"));
  EXPECT_TRUE(routes->sent.empty());
}

}  // namespace onward_relay_tests
}  // namespace korvane::linked_user_relay
