// Messages a link routes to one user here: pings only from users of the source link and handed
// on for a user who is not here only then, private messages with the server's own passing every
// check but never handed on, and transfer answers re-encoded for each session or logged.

#include <gtest/gtest.h>

#include "commands/linked/user_relay/link_user_messages.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "user_relay_support.hpp"

namespace korvane::linked_user_relay {
namespace link_user_message_tests {

using namespace testing;
using session_registry::DeliveryOutcome;

class LinkUserMessageTest : public UserRelayTest {
 protected:
  void SetUp() override {
    context.messages.lookup.registry = registry;
    context.messages.lookup.directory = directory;
    context.messages.lookup.max_payload = 2048;
    context.messages.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    context.messages.forward = [this](const LinkSource&, std::string_view receiver, std::string_view text) {
      handed.push_back(std::string(receiver) + ": " + std::string(text));
      return true;
    };
    context.relay_ping = [this](const LinkSource&, std::uint16_t, std::string_view sender, std::string_view target,
                                std::uint32_t, std::string_view rest) {
      handed.push_back(std::string(sender) + " -> " + std::string(target) + ": " + std::string(rest));
      return true;
    };
  }

  DeliveryOutcome route(const LinkSource& source, std::string user, std::uint16_t type, std::string payload) {
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(payload))};
    return rt::block_on(runtime, route_link_user_message(context, source, 0, std::move(user), std::move(message)));
  }

  DeliveryOutcome relay(const LinkSource& source, std::string user, std::uint16_t type, std::string payload) {
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(payload))};
    return rt::block_on(runtime, relay_p2p_from_link(context, source, std::move(user), std::move(message)));
  }

  LinkUserMessageContext context;
  Lines handed;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(LinkUserMessageTest, PingsAndPrivateMessagesReachOrPassOnOnlyAsTheirSendersLinkAllows) {
  (void)online(1, "bob");
  remote("alice");
  remote("elsewhere", 1, kLinkSession, kServer + 1);
  const LinkSource link{kServer, kLinkSession, false};
  const struct {
    std::string name;
    std::string user;
    std::uint16_t type;
    std::string payload;
    DeliveryOutcome outcome;
    Lines received;  // by bob
    Lines passed_on;
  } cases[] = {
      {"ping", "bob", 751, "alice 12", DeliveryOutcome::Delivered, {"751 alice 12"}, {}},
      {"ping from a user of another server", "bob", 751, "elsewhere 12", DeliveryOutcome::Undeliverable, {}, {}},
      {"ping for a user not here", "dave", 751, "alice 12", DeliveryOutcome::Delivered, {}, {"alice -> dave: 12"}},
      {"ping for a user not here from another server's user", "dave", 751, "elsewhere 12", DeliveryOutcome::Undeliverable,
       {}, {}},
      {"private message", "bob", 205, "alice hi", DeliveryOutcome::Delivered, {"205 alice hi"}, {}},
      {"private message for a user not here", "dave", 205, "alice hi", DeliveryOutcome::Delivered, {},
       {"dave: alice hi"}},
      {"server's message for a user not here", "dave", 205, "Server hi", DeliveryOutcome::Offline, {}, {}},
      {"notice", "bob", 404, "the text", DeliveryOutcome::Delivered, {"404 the text"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handed.clear();
    EXPECT_EQ(route(link, c.user, c.type, c.payload), c.outcome);
    EXPECT_EQ(frames_of(1), c.received);
    EXPECT_EQ(handed, c.passed_on);
  }
}

TEST_F(LinkUserMessageTest, ATransferAnswerIsReencodedForEachSessionAndOneThatCannotBeIsLogged) {
  (void)online(1, "bob", {.utf8 = true});
  const LinkSource link{kServer, kLinkSession, false};
  EXPECT_EQ(relay(link, "bob", 206, "alice \"\x82\xa0.mp3\""), DeliveryOutcome::Delivered);
  EXPECT_EQ(frames_of(1), Lines{"206 alice \"\xe3\x81\x82.mp3\""});
  EXPECT_EQ(relay(link, "bob", 206, "alice \"\x82.mp3\""), DeliveryOutcome::Undeliverable);
  EXPECT_EQ(lines, Lines{"KORVANE_P2P_DELIVERY_DEGRADED error_id=linked-response-encoding-failed type=206 "
                         "source_handle=LegacyServerHandle(10) source_generation=LinkGeneration(7)"});
  // Only transfer answers go this way.
  EXPECT_EQ(relay(link, "bob", 205, "alice hi"), DeliveryOutcome::Undeliverable);
  EXPECT_EQ(frames_of(1), Lines{});
}

}  // namespace link_user_message_tests
}  // namespace korvane::linked_user_relay
