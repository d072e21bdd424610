// Answers from linked servers: which local sessions a transfer answer goes to, the hand-over of
// browse results to the waiting browse, and the routes a session leaves behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../state/session_registry/registry_test_support.hpp"
#include "commands/transfers/linked_answers/linked_answers.hpp"

namespace korvane::p2p_transfer {
namespace linked_answers_tests {

using namespace session_registry::testing;
using session_registry::SessionHandle;

protocol::WireMessage answer(std::uint16_t type, std::string_view payload) {
  return protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
}

class LinkedAnswersTest : public RegistryFixture {
 protected:
  void SetUp() override {
    lifetime->store(60'000);
    routes->fill_lifetime(lifetime);
    context.registry = registry;
    context.return_routes = routes;
    first = commit_with_port(1, 6699);
    second = commit_with_port(2, 0);
  }

  SessionHandle commit_with_port(std::uint8_t n, std::uint16_t port) {
    auto identity = identity_of("alice");
    identity.data_port = port;
    identity.user_id = session_registry::AccountId{1};
    auto handle = registry->reserve_additional_session("alice", session_id(n)).value();
    EXPECT_TRUE(registry->commit_session(handle, commit_of(std::move(identity))).has_value());
    return handle;
  }

  std::vector<SessionHandle> selected(const protocol::WireMessage& message, bool utf8 = false) {
    auto sessions = select_answer_sessions(context, "alice", utf8, message);
    EXPECT_TRUE(sessions.has_value());
    std::vector<SessionHandle> handles;
    for (const auto& session : sessions.value_or(std::vector<session_registry::SessionSnapshot>{})) {
      handles.push_back(session.share_key);
    }
    return handles;
  }

  std::shared_ptr<std::atomic<std::uint64_t>> lifetime = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
  user_lookup::LookupContext context;
  SessionHandle first;
  SessionHandle second;
};

TEST_F(LinkedAnswersTest, SessionChoiceTable) {
  const std::vector<SessionHandle> all{first, second};
  routes->record(*registry, "alice", second, "Bob", std::string_view("a b.mp3"));
  routes->record(*registry, "alice", second, "Bob", std::string_view("c.mp3"));
  routes->record(*registry, "alice", second, "Bob", std::string_view("d.mp3"));
  routes->record(*registry, "alice", second, "Bob", std::nullopt);

  const struct {
    std::uint16_t type;
    std::string_view payload;
    std::vector<SessionHandle> expected;
  } cases[] = {
      // 204: the file is argument 3; the route is taken out, so the second 204 goes everywhere.
      {204, "bob 16909060 6699 \"a b.mp3\" 00000000000000000000000000000000 3", {second}},
      {204, "bob 16909060 6699 \"a b.mp3\" 00000000000000000000000000000000 3", all},
      {204, "bob 16909060 6699", all},
      {206, "BOB \"c.mp3\"", {second}},
      {609, "bob \"d.mp3\"", {second}},
      {609, "bob", all},
      // 642 keeps its pair route.
      {642, "bob \"firewalled\"", {second}},
      {642, "bob \"firewalled\"", {second}},
      // 501 prefers the session without a data port, 607 the one with a port.
      {501, "bob 16909060 6699 \"x.mp3\" 00000000000000000000000000000000 3", {second}},
      {607, "bob \"x.mp3\" 3", {first}},
      {205, "bob \"x.mp3\"", all},
      // A lone CP932 lead byte in the file argument.
      {206, "bob \"\x81\"", all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selected(answer(c.type, c.payload)), c.expected) << c.type << " " << c.payload;
  }
}

TEST_F(LinkedAnswersTest, ArgumentsAreDecodedWithTheLinksEncoding) {
  routes->record(*registry, "alice", second, "ボブ", std::string_view("曲.mp3"));
  // UTF-8 over a UTF-8 link; the same bytes over a CP932 link do not decode.
  EXPECT_EQ(selected(answer(206, "ボブ \"曲.mp3\""), false), (std::vector{first, second}));
  EXPECT_EQ(selected(answer(206, "ボブ \"曲.mp3\""), true), std::vector{second});
}

TEST_F(LinkedAnswersTest, PoisonedRoutesAreUnavailable) {
  routes->poison_for_test();
  auto sessions = select_answer_sessions(context, "alice", false, answer(206, "bob \"c.mp3\""));
  ASSERT_FALSE(sessions.has_value());
  EXPECT_EQ(sessions.error(), session_registry::SessionRegistryError::LockPoisoned);
  // A message that needs no route still gets every session.
  EXPECT_EQ(selected(answer(205, "bob")).size(), 2u);
}

TEST_F(LinkedAnswersTest, LogoutOfOneSessionKeepsTheOthersRoutes) {
  routes->record(*registry, "alice", first, "bob", std::string_view("one"));
  routes->record(*registry, "alice", second, "bob", std::string_view("two"));
  forget_session_return_routes(*routes, "Alice", first);
  EXPECT_EQ(routes->item_route_count(), 1u);
  EXPECT_EQ(selected(answer(206, "bob \"two\"")), std::vector{second});
}

TEST(LinkedBrowseWaitsTest, ForwardingTable) {
  const LinkIdentity link{7, 1};
  const LinkIdentity other{7, 2};
  LinkedBrowseWaits waits;
  auto [sender, receiver] = rt::mpsc::bounded<LinkedBrowseResult>(1);
  waits.begin_wait("alice", link, std::move(sender));

  EXPECT_EQ(forward_linked_browse_response(waits, "bob", link, false, answer(212, "x")), kBrowseResultNoWait);
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", other, false, answer(212, "x")), kBrowseResultRefused);
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", link, false, answer(212, "\x81")), kBrowseResultRefused);
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", link, false, answer(212, "bob \"a.mp3\"")),
            kBrowseResultForwarded);
  // The queue holds one result: the next is refused, and a 213 from another link removes nothing.
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", link, false, answer(212, "more")), kBrowseResultRefused);
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", other, false, answer(213, "")), kBrowseResultRefused);
  // The end of the browse ends the wait although the full queue refused it.
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", link, false, answer(213, "")), kBrowseResultRefused);
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", link, false, answer(212, "late")), kBrowseResultNoWait);

  auto taken = receiver.try_recv();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->type, 212);
  EXPECT_EQ(taken->text, "bob \"a.mp3\"");
}

TEST(LinkedBrowseWaitsTest, PoisonedTableHasNoWait) {
  LinkedBrowseWaits waits;
  auto [sender, receiver] = rt::mpsc::bounded<LinkedBrowseResult>(1);
  waits.begin_wait("alice", LinkIdentity{1, 1}, std::move(sender));
  waits.poison_for_test();
  EXPECT_EQ(forward_linked_browse_response(waits, "alice", LinkIdentity{1, 1}, false, answer(212, "x")),
            kBrowseResultNoWait);
}

}  // namespace linked_answers_tests
}  // namespace korvane::p2p_transfer
