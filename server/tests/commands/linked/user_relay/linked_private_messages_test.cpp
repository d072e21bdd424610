// Private messages from users of linked servers: the 205 link event (route, fields, receiver
// text), the sender known through the event's link session, the receiver's restrictions (MSG
// hidden, a cloaked operator, the ignore list, the byte limit) and the server's own messages.

#include <gtest/gtest.h>

#include "commands/linked/user_relay/linked_private_messages.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "user_relay_support.hpp"

namespace korvane::linked_user_relay {
namespace linked_private_message_tests {

using namespace testing;
using link_events::LinkEventDisposition;

class LinkedPrivateMessageTest : public UserRelayTest {
 protected:
  LinkedMessageContext context() {
    LinkedMessageContext made;
    made.lookup.registry = registry;
    made.lookup.directory = directory;
    made.lookup.max_payload = 2048;
    made.byte_limit = byte_limit;
    made.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    return made;
  }

  std::shared_ptr<std::atomic<std::uint16_t>> byte_limit = std::make_shared<std::atomic<std::uint16_t>>(16);
};

TEST_F(LinkedPrivateMessageTest, TheEventReachesEveryTerminalOnlyFromASenderOfItsLinkAndThroughTheReceiversRules) {
  (void)online(1, "bob");
  (void)online(2, "bob");
  (void)online(3, "Opal", {.level = 2, .cloaked = true});
  const auto carol = online(4, "carol");
  ASSERT_TRUE(registry->add_ignored_name(carol, "alice", std::nullopt));
  ASSERT_TRUE(registry->add_ignored_name(carol, "boss", std::nullopt));
  (void)online(5, "quiet", {.hidden = user_lookup::kMsgCategory});
  remote("alice");
  remote("boss", 3);
  remote("mod", 2);
  remote("stale", 1, kLinkSession + 1);
  remote("elsewhere", 1, kLinkSession, kServer + 1);
  const struct {
    std::string name;
    LinkEventRoute route;
    std::string payload;
    LinkEventDisposition disposition;
    std::uint8_t session;  // whose queue is read
    Lines received;
    Lines logged;
  } cases[] = {
      {"delivered", LinkEventRoute::Relayed, "bob alice hello there", LinkEventDisposition::Consumed, 1,
       {"205 alice hello there"}, {}},
      {"direct route", LinkEventRoute::Direct, "BOB alice hi", LinkEventDisposition::Consumed, 1, {"205 alice hi"}, {}},
      {"broadcast route", LinkEventRoute::Broadcast, "bob alice hi", LinkEventDisposition::Rejected, 1, {},
       {"KORVANE_LINK_PRIVATE_MESSAGE_DROPPED error_id=broadcast-route"}},
      {"only the target", LinkEventRoute::Relayed, "bob", LinkEventDisposition::Rejected, 1, {},
       {"KORVANE_LINK_PRIVATE_MESSAGE_DROPPED error_id=missing-fields"}},
      {"target not text", LinkEventRoute::Relayed, "b\x82 alice hi", LinkEventDisposition::Rejected, 1, {},
       {"KORVANE_LINK_PRIVATE_MESSAGE_DROPPED error_id=target-encoding"}},
      {"a sender but no text", LinkEventRoute::Relayed, "bob alice ", LinkEventDisposition::Consumed, 1,
       {"205 alice "}, {}},
      {"unknown sender", LinkEventRoute::Relayed, "bob nobody hi", LinkEventDisposition::Consumed, 1, {}, {}},
      {"sender of another link session", LinkEventRoute::Relayed, "bob stale hi", LinkEventDisposition::Consumed, 1,
       {}, {}},
      {"sender of another server", LinkEventRoute::Relayed, "bob elsewhere hi", LinkEventDisposition::Consumed, 1,
       {}, {}},
      {"server message to a receiver hiding MSG", LinkEventRoute::Relayed, "quiet Server hi",
       LinkEventDisposition::Consumed, 5, {"205 Server hi"}, {}},
      {"ordinary message to a receiver hiding MSG", LinkEventRoute::Relayed, "quiet alice hi",
       LinkEventDisposition::Consumed, 5, {}, {}},
      {"cloaked operator, a User writes", LinkEventRoute::Relayed, "opal alice hi", LinkEventDisposition::Consumed, 3,
       {}, {}},
      {"cloaked operator, a Moderator writes", LinkEventRoute::Relayed, "opal mod hi", LinkEventDisposition::Consumed,
       3, {"205 mod hi"}, {}},
      {"ignored User", LinkEventRoute::Relayed, "carol alice hi", LinkEventDisposition::Consumed, 4, {}, {}},
      {"ignored Admin", LinkEventRoute::Relayed, "carol boss hi", LinkEventDisposition::Consumed, 4, {"205 boss hi"},
       {}},
      {"text at the byte limit", LinkEventRoute::Relayed, "bob alice 0123456789abcdef", LinkEventDisposition::Consumed,
       1, {"205 alice 0123456789abcdef"}, {}},
      {"text over the byte limit", LinkEventRoute::Relayed, "bob alice 0123456789abcdefg",
       LinkEventDisposition::Consumed, 1, {}, {}},
  };
  const auto ctx = context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    EXPECT_EQ(apply_linked_private_message(ctx, event(205, c.payload, c.route)), c.disposition);
    EXPECT_EQ(frames_of(c.session), c.received);
    EXPECT_EQ(lines, c.logged);
  }
  // Every terminal of the receiver got the first message.
  EXPECT_EQ(frames_of(2), (Lines{"205 alice hello there", "205 alice hi", "205 alice ", "205 alice 0123456789abcdef"}));
}

TEST_F(LinkedPrivateMessageTest, AReceiverWhoIsNotHereIsHandedOnOnlyForAnOrdinarySender) {
  remote("alice");
  std::vector<std::pair<std::string, std::string>> handed;
  auto ctx = context();
  const LinkSource source{kServer, kLinkSession, false};
  EXPECT_EQ(deliver_linked_private_message(ctx, source, "dave", "alice hi"), session_registry::DeliveryOutcome::Offline);
  ctx.forward = [&](const LinkSource&, std::string_view receiver, std::string_view text) {
    handed.emplace_back(receiver, text);
    return true;
  };
  EXPECT_EQ(deliver_linked_private_message(ctx, source, "dave", "alice hi"),
            session_registry::DeliveryOutcome::Delivered);
  EXPECT_EQ(deliver_linked_private_message(ctx, source, "dave", "Server hi"), session_registry::DeliveryOutcome::Offline);
  EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::string>>{{"dave", "alice hi"}}));
}

}  // namespace linked_private_message_tests
}  // namespace korvane::linked_user_relay
