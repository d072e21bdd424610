// The direct browse relay between local sessions: what the target and the requester receive,
// the 642 reasons (Leech, ignored, firewalled, not online), the session that asked getting the
// accept, the capability frames of an accept, and a target behind a link.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../state/session_registry/online_sessions_support.hpp"
#include "commands/direct_browse/direct_browse_relay.hpp"
#include "frame.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::direct_browse {
namespace direct_browse_relay_tests {

using namespace session_registry::testing;
using session_registry::SessionHandle;

struct Person {
  std::string name;
  std::uint8_t level = 1;
  std::uint16_t port = 6699;
  bool with_address = true;
  std::uint32_t capabilities = 0;
  bool utf8 = false;
};

class DirectBrowseRelayTest : public OnlineSessionQueues {
 protected:
  void SetUp() override {
    lifetime->store(60'000);
    routes->fill_lifetime(lifetime);
    context.registry = registry;
    context.remote_users = directory;
    context.routes = routes;
    context.admission = admit_every_sender();
    context.offline_prefix = "user ";
    context.offline_suffix = " is not online";
    context.max_payload = 2048;
    context.write_line = [this](std::string_view line) { lines.emplace_back(line); };
  }

  // Session n of the person; the address 1.2.3.4 (16909060 as clients read it) when it has one.
  SessionHandle join(std::uint8_t n, const Person& person) {
    std::string key = person.name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto identity = identity_of(key, person.level, session_registry::AccountId{static_cast<std::uint8_t>(key.front())});
    identity.display_name = person.name;
    identity.data_port = person.port;
    identity.utf8_text = person.utf8;
    if (person.with_address) identity.ipv4_field = {1, 4, 3, 2, 1};
    auto handle = registry->reserve_additional_session(key, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    std::optional<session_registry::LoginAttachment> attachment;
    if (person.capabilities != 0) attachment = session_registry::LoginAttachment{nullptr, person.capabilities};
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = std::move(identity),
                                                                             .peer_address = ipv4(192, 0, 2, n),
                                                                             .login_attachment = attachment})
                    .has_value());
    receivers.resize(std::max<std::size_t>(receivers.size(), n));
    receivers[n - 1].emplace(std::move(channel.receiver));
    return handle;
  }

  // "<type> <payload>" of each frame queued on session n.
  std::vector<std::string> received(std::uint8_t n) {
    std::vector<std::string> texts;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) texts.push_back(typed_text(frame));
    }
    return texts;
  }

  static std::string typed_text(const protocol::Bytes& frame) {
    const std::string_view bytes = frame.view();
    const auto type = static_cast<unsigned>(static_cast<unsigned char>(bytes[2]) |
                                            static_cast<unsigned char>(bytes[3]) << 8);
    return std::to_string(type) + " " + std::string(bytes.substr(4));
  }

  std::vector<std::string> relay(const SessionHandle& actor, std::string nick, DirectBrowseKind kind, bool utf8 = false) {
    std::vector<std::string> texts;
    DirectBrowseMessage message{nick, nick, kind};
    const auto reply = rt::block_on(runtime, relay_direct_browse(context, actor, std::move(message), utf8));
    for (const auto& frame : reply) {
      texts.push_back(typed_text(frame));
    }
    return texts;
  }

  std::shared_ptr<std::atomic<std::uint64_t>> lifetime = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
  DirectBrowseRelayContext context;
  std::vector<std::string> lines;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

using Texts = std::vector<std::string>;

TEST_F(DirectBrowseRelayTest, RequestCarriesTheAddressOnlyToAFirewalledTarget) {
  const auto ann = join(1, {.name = "Ann", .port = 0});
  (void)join(2, {.name = "Bob", .port = 6699});
  (void)join(3, {.name = "Cat", .port = 0, .with_address = false});
  EXPECT_EQ(relay(ann, "bob", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(received(2), Texts{"640 Ann"});
  EXPECT_EQ(relay(ann, "Cat", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(received(3), Texts{"640 Ann 16909060 0"});
  // A 642 from a client goes nowhere.
  EXPECT_EQ(relay(ann, "bob", DirectBrowseKind::Error), Texts{});
  EXPECT_EQ(received(2), Texts{});
  EXPECT_TRUE(lines.empty());
}

TEST_F(DirectBrowseRelayTest, AcceptReachesTheSessionThatAsked) {
  const auto ann_first = join(1, {.name = "Ann", .port = 0});
  const auto ann_second = join(2, {.name = "Ann", .port = 0});
  const auto bob = join(3, {.name = "Bob", .port = 6699});
  EXPECT_EQ(relay(ann_second, "bob", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(received(3), Texts{"640 Ann"});
  EXPECT_EQ(relay(bob, "ann", DirectBrowseKind::Accept), Texts{});
  EXPECT_EQ(received(1), Texts{});
  EXPECT_EQ(received(2), Texts{"641 Bob 16909060 6699"});
  // Once that session has gone, every remaining session of the requester gets it.
  ASSERT_TRUE(registry->unregister_session(ann_second, false).has_value());
  EXPECT_EQ(relay(bob, "ann", DirectBrowseKind::Accept), Texts{});
  EXPECT_EQ(received(1), Texts{"641 Bob 16909060 6699"});
  (void)ann_first;
}

TEST_F(DirectBrowseRelayTest, RefusalsTable) {
  const auto leech = join(1, {.name = "Lee", .level = 0});
  const auto user = join(2, {.name = "Una", .port = 0});
  const auto moderator = join(3, {.name = "Mo", .level = 2});
  (void)join(4, {.name = "Ivy"});
  (void)join(5, {.name = "Fay", .port = 0});
  (void)join(6, {.name = "Nox", .with_address = false});
  ASSERT_TRUE(registry->add_ignored_name(registry->lookup_user_sessions("ivy")->front().share_key, "una", std::nullopt)
                  .has_value());
  ASSERT_TRUE(registry->add_ignored_name(registry->lookup_user_sessions("ivy")->front().share_key, "mo", std::nullopt)
                  .has_value());
  ASSERT_TRUE(directory->record_remote_user(remote_user_directory::RemoteUser{.nickname = "Rita"}).has_value());

  const struct {
    SessionHandle actor;
    std::string nick;
    DirectBrowseKind kind;
    Texts reply;
    std::uint8_t target;  // the session that receives, 0 for none
    Texts line;
  } cases[] = {
      {leech, "ivy", DirectBrowseKind::Request, {"642 ivy \"permission denied: you are a leech\""}, 0, {}},
      {leech, "ivy", DirectBrowseKind::Accept, {}, 4, {}},
      {user, "IVY", DirectBrowseKind::Request, {"642 IVY \"user IVY is not online\""}, 0, {}},
      {moderator, "ivy", DirectBrowseKind::Request, {}, 4, {}},
      {user, "fay", DirectBrowseKind::Request,
       {"642 fay \"Both you and fay are firewalled; you cannot browse or download from them.\""}, 0, {}},
      {user, "fay", DirectBrowseKind::Accept,
       {"642 fay \"Both you and $1 are firewalled; you cannot browse or download from them.\""}, 0, {}},
      {user, "nobody", DirectBrowseKind::Request, {"642 nobody \"user nobody is not online\""}, 0, {}},
      {user, "SERVER", DirectBrowseKind::Accept, {}, 0, {}},
      {user, "rita", DirectBrowseKind::Request, {}, 0, {"KORVANE_DIRECT_BROWSE_DEGRADED error_id=link-owner-unavailable"}},
      // The target's address is unknown: never skipped as firewalled.
      {user, "nox", DirectBrowseKind::Request, {}, 6, {}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(relay(c.actor, c.nick, c.kind), c.reply) << c.nick;
    for (std::uint8_t n = 4; n <= 6; ++n) {
      EXPECT_EQ(received(n).size(), n == c.target ? 1u : 0u) << c.nick << " session " << int(n);
    }
    EXPECT_EQ(lines, c.line) << c.nick;
  }
}

// A user known nowhere here may be a guild user: the guild gets the kind and the sender's
// endpoint; when no peer takes it the sender hears the user is not online.
TEST_F(DirectBrowseRelayTest, AGuildUserIsReachedThroughTheGuild) {
  const auto ann = join(1, {.name = "Ann", .port = 0});
  std::vector<std::string> handed;
  context.guild = [&](std::string_view sender, std::string_view target, DirectBrowseKind kind, std::uint32_t address,
                      std::uint16_t port) {
    handed.push_back(std::string(sender) + " " + std::string(target) + " " + std::to_string(int(kind)) + " " +
                     std::to_string(address) + " " + std::to_string(port));
    return target == "gail";
  };
  EXPECT_EQ(relay(ann, "gail", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(relay(ann, "gail", DirectBrowseKind::Accept), Texts{});
  EXPECT_EQ(relay(ann, "nobody", DirectBrowseKind::Request), Texts{"642 nobody \"user nobody is not online\""});
  EXPECT_EQ(handed, (Texts{"Ann gail 0 16909060 0", "Ann gail 1 16909060 0", "Ann nobody 0 16909060 0"}));
}

TEST_F(DirectBrowseRelayTest, OneFirewalledSessionOfTwoIsPassedOver) {
  const auto ann = join(1, {.name = "Ann", .port = 0});
  (void)join(2, {.name = "Bob", .port = 0});
  (void)join(3, {.name = "Bob", .port = 6699});
  EXPECT_EQ(relay(ann, "bob", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(received(2), Texts{});
  EXPECT_EQ(received(3), Texts{"640 Ann"});
  // Without an address of its own the requester passes over nobody.
  const auto anon = join(4, {.name = "Zed", .port = 0, .with_address = false});
  EXPECT_EQ(relay(anon, "bob", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(received(2), Texts{"640 Zed 0 0"});
  EXPECT_EQ(received(3), Texts{"640 Zed"});
}

TEST_F(DirectBrowseRelayTest, AcceptCarriesTheSharedCapabilities) {
  const auto ann = join(1, {.name = "Ann", .capabilities = 1, .utf8 = true});
  const auto bob = join(2, {.name = "Bob", .capabilities = 1});
  (void)join(3, {.name = "Cy"});
  EXPECT_EQ(relay(ann, "bob", DirectBrowseKind::Accept, true), Texts{});
  EXPECT_EQ(received(2), (Texts{"641 Ann 16909060 6699", "9204 Ann 9400"}));
  EXPECT_EQ(relay(ann, "cy", DirectBrowseKind::Accept, true), Texts{});
  EXPECT_EQ(received(3), Texts{"641 Ann 16909060 6699"});
  (void)bob;
}

TEST_F(DirectBrowseRelayTest, UnreadableRegistryOrUndecodableNick) {
  const auto ann = join(1, {.name = "Ann"});
  EXPECT_EQ(relay(ann, "\x81", DirectBrowseKind::Request), Texts{});
  routes->poison_for_test();
  EXPECT_EQ(relay(ann, "bob", DirectBrowseKind::Accept), Texts{});
  EXPECT_EQ(lines, Texts{"KORVANE_DIRECT_BROWSE_DEGRADED error_id=target-session error=LockPoisoned"});
  registry->poison_state_for_test();
  EXPECT_EQ(relay(ann, "bob", DirectBrowseKind::Request), Texts{});
  EXPECT_EQ(lines.back(), "KORVANE_DIRECT_BROWSE_DEGRADED error_id=actor-session error=LockPoisoned");
}

}  // namespace direct_browse_relay_tests
}  // namespace korvane::direct_browse
