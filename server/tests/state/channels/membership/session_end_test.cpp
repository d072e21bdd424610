#include "state/channels/membership/registry/session_end.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../session_registry/registry_test_support.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "registry_fixture.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::channel_membership {
namespace session_end_test {

namespace reg = session_registry::testing;
using session_registry::SessionRegistration;
using session_registry::SessionRegistryError;

const std::string kEmoji = "\xf0\x9f\x98\x80";  // no CP932 form

// A session registry with a recording lifecycle hook, a channel registry, and members that are
// live sessions of the registry with egress queues of their own.
class SessionEndTest : public ::testing::Test {
 protected:
  struct Online {
    SessionHandle handle;
    session_registry::EgressChannel queue = session_registry::create_client_egress(6400);
  };

  void SetUp() override { registry->install_lifecycle_hook(hook); }

  Online online(std::string name, std::uint8_t n) {
    Online session;
    session.handle = registry->reserve_additional_session(name, reg::session_id(n)).value();
    EXPECT_TRUE(registry->commit_session(session.handle, reg::commit_of(reg::identity_of(name))).has_value());
    return session;
  }

  void join(std::string_view channel, std::string nick, const Online& session, bool utf8 = true) {
    ChannelMember m = testing::member(std::move(nick), 0);
    m.session = session.handle;
    m.utf8 = utf8;
    m.egress = std::make_shared<const session_registry::UserEgress>(session.queue.egress);
    if (!channels.read([&](ChannelRegistryState& state) { return state.channels.contains(std::string(channel)); })) {
      channels.add(channel);
    }
    channels.join(channel, m);
  }

  static std::vector<std::string> received(Online& session) {
    std::vector<std::string> texts;
    while (auto message = session.queue.receiver.try_take()) {
      for (const auto& frame : message->frames) texts.emplace_back(frame.view().substr(4));
    }
    return texts;
  }

  bool in_registry(std::string_view name) { return registry->is_name_in_registry(name).value(); }

  std::shared_ptr<reg::RecordingHook> hook = std::make_shared<reg::RecordingHook>();
  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  testing::RegistryFixture channels;
};

TEST_F(SessionEndTest, LeavesEveryChannelRemovesTheEntryAndTellsTheOthersAfterwards) {
  auto alice = online("alice", 1);
  auto bob = online("bob", 2);
  join("#one", "alice", alice);
  join("#one", "bob", bob);
  join("#two", "alice", alice);
  bool cleanup_ran = false;
  SessionRegistration registration{registry, alice.handle};
  SessionEndContext context{registration, true, channels.registry, {[&] { cleanup_ran = true; }}};

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(finish_session_end(context).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_FALSE(registration.active());
  EXPECT_TRUE(context.pending_cleanup.empty());
  EXPECT_FALSE(cleanup_ran);
  EXPECT_FALSE(in_registry("alice"));
  EXPECT_EQ(received(bob), (std::vector<std::string>{"#one alice 0 0"}));
  EXPECT_TRUE(received(alice).empty());
  // #two went with its last member; the logout names both channels.
  EXPECT_FALSE(channels.read([](ChannelRegistryState& state) { return state.channels.contains("#two"); }));
  const auto events = hook->events();
  ASSERT_EQ(events.size(), 3u);  // two logins, one logout
  EXPECT_EQ(events.back().kind, session_registry::LifecycleEvent::kLogout);
  auto departed = events.back().channels;  // in the session index's order
  std::sort(departed.begin(), departed.end());
  EXPECT_EQ(departed, (std::vector<std::string>{"#one", "#two"}));

  // A second end of the same session does nothing.
  EXPECT_TRUE(finish_session_end(context).has_value());
  EXPECT_EQ(hook->events().size(), 3u);
}

TEST_F(SessionEndTest, AMemberWhoCannotShowTheNickIsSkippedAndTheOthersAreStillTold) {
  auto leaver = online(kEmoji, 1);
  auto cp932 = online("bob", 2);
  auto unicode = online("carol", 3);
  join("#mix", kEmoji, leaver);
  join("#mix", "bob", cp932, false);
  join("#mix", "carol", unicode);
  SessionRegistration registration{registry, leaver.handle};
  SessionEndContext context{registration, true, channels.registry, {}};

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(finish_session_end(context).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=session-end\n");
  EXPECT_TRUE(received(cp932).empty());
  EXPECT_EQ(received(unicode), (std::vector<std::string>{"#mix " + kEmoji + " 0 0"}));
  EXPECT_FALSE(in_registry(kEmoji));
}

TEST_F(SessionEndTest, WhatIsNotToBeEndedIsLeftAlone) {
  auto alice = online("alice", 1);
  auto bob = online("bob", 2);
  join("#one", "alice", alice);
  join("#one", "bob", bob);
  {
    SessionRegistration registration{registry, alice.handle};
    SessionEndContext uncommitted{registration, false, channels.registry, {}};
    EXPECT_TRUE(finish_session_end(uncommitted).has_value());
    EXPECT_TRUE(registration.active());
    EXPECT_TRUE(in_registry("alice"));
    EXPECT_TRUE(received(bob).empty());
    registration.clear_active();
  }
  // Without channel membership only the entry goes; the channel keeps its member.
  SessionRegistration registration{registry, alice.handle};
  SessionEndContext no_channels{registration, true, std::nullopt, {}};
  EXPECT_TRUE(finish_session_end(no_channels).has_value());
  EXPECT_FALSE(in_registry("alice"));
  EXPECT_TRUE(received(bob).empty());
  EXPECT_TRUE(is_user_in_channel(channels.registry, "alice", "#one").value());
}

TEST_F(SessionEndTest, ABrokenChannelRegistryStillRemovesTheEntry) {
  auto alice = online("alice", 1);
  join("#one", "alice", alice);
  try {
    (void)channels.registry.state->with([](ChannelRegistryState&) -> int { throw 1; });
  } catch (int) {
  }
  SessionRegistration registration{registry, alice.handle};
  SessionEndContext context{registration, true, channels.registry, {}};
  EXPECT_EQ(finish_session_end(context).error(), SessionRegistryError::MembershipCleanupFailed);
  EXPECT_FALSE(registration.active());
  EXPECT_FALSE(in_registry("alice"));
}

TEST_F(SessionEndTest, ARemovalWithoutLifecycleCapacityGoesToTheRetryWorker) {
  auto alice = online("alice", 1);
  auto bob = online("bob", 2);
  join("#one", "alice", alice);
  join("#one", "bob", bob);
  hook->refuse(true);
  SessionRegistration registration{registry, alice.handle};
  SessionEndContext context{registration, true, channels.registry, {[] {}}};
  EXPECT_EQ(finish_session_end(context).error(), SessionRegistryError::LifecycleBackpressure);
  EXPECT_FALSE(registration.active());
  EXPECT_TRUE(context.pending_cleanup.empty());
  EXPECT_TRUE(registry->pending_cleanup_retry(alice.handle).has_value());
  EXPECT_EQ(received(bob), (std::vector<std::string>{"#one alice 0 0"}));
}

TEST_F(SessionEndTest, WithoutARetryWorkerTheEndStaysUnfinished) {
  auto alice = online("alice", 1);
  ASSERT_TRUE(registry->shutdown_session_registry().has_value());
  hook->refuse(true);
  {
    SessionRegistration registration{registry, alice.handle};
    SessionEndContext context{registration, true, std::nullopt, {[] {}}};
    EXPECT_EQ(finish_session_end(context).error(), SessionRegistryError::CleanupWorkerUnavailable);
    EXPECT_TRUE(registration.active());
    EXPECT_EQ(context.pending_cleanup.size(), 1u);
    EXPECT_TRUE(in_registry("alice"));
    ::testing::internal::CaptureStderr();
  }  // the registration's own release removes the entry
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cleanup-handoff-unavailable"), std::string::npos);
  EXPECT_FALSE(in_registry("alice"));
}

}  // namespace session_end_test
}  // namespace korvane::channel_membership
