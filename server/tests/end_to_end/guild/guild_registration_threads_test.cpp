// Over real servers with the io-thread tripwire asked to report: a guild peer that connects while
// a user is logged in gets that user in its initial exchange, with the share count last announced
// for it, and nothing reads the share store on the connection's io thread for it (the report
// names the share-count query when something does).

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "binary/scoped_environment.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/guild_trio.hpp"

namespace korvane::test_helpers {
namespace guild_registration_threads_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAlpha = 0, kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kWhois = 603, kWhoisAnswer = 604, kNotOnline = 404;
constexpr std::string_view kShareCountQuery = "KORVANE_IO_THREAD_SQLITE SELECT session_instance, session_generation";

TEST(GuildRegistrationThreads, APeerConnectingWhileAUserIsOnGetsTheUserWithoutStoreReadsOnAnIoThread) {
  ScopedEnvironment tripwire{"KORVANE_IO_THREAD_TRIPWIRE", "report"};
  GuildTrio trio;
  ASSERT_NO_FATAL_FAILURE(trio.prepare());
  ASSERT_NO_FATAL_FAILURE(trio.serve(kAlpha));
  LoopbackFrameConnection alice(trio[kAlpha].client_port.port());
  ASSERT_TRUE(alice.send(kLogin, client_login_payload("alice", "any-password")));
  const auto ack = alice.next(10s);
  ASSERT_TRUE(ack && ack->type == kLoginAck) << trio.err(kAlpha);

  ASSERT_NO_FATAL_FAILURE(trio.serve(kBeta));
  ASSERT_TRUE(trio.wait_for(kAlpha, "KORVANE_GUILD_CONNECTED peer=beta ")) << trio.err(kAlpha);
  LoopbackFrameConnection bob(trio[kBeta].client_port.port());
  ASSERT_TRUE(bob.send(kLogin, client_login_payload("bob", "any-password")));
  const auto bob_ack = bob.next(10s);
  ASSERT_TRUE(bob_ack && bob_ack->type == kLoginAck) << trio.err(kBeta);
  // Alice came to beta in alpha's initial exchange.
  ASSERT_TRUE(bob.send(kWhois, "alice"));
  const auto answer = bob.next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kNotOnline; }, 10s);
  ASSERT_TRUE(answer && answer->type == kWhoisAnswer) << trio.err(kBeta);
  EXPECT_NE(answer->payload.find("alice"), std::string::npos) << answer->payload;
  EXPECT_EQ(trio.err(kAlpha).find(kShareCountQuery), std::string::npos) << trio.err(kAlpha);
  EXPECT_EQ(trio.err(kBeta).find(kShareCountQuery), std::string::npos) << trio.err(kBeta);
}

}  // namespace
}  // namespace guild_registration_threads_end_to_end
}  // namespace korvane::test_helpers
