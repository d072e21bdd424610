// Users of different servers reaching each other across a chain of three real servers on
// loopback: A (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3). bob on C and alice on A
// exchange private messages through B; bob's download request reaches alice as an upload
// request naming him and her accept reaches him as the address naming her; bob's direct browse
// request reaches alice; a message to a name nobody has answers bob as a miss on his own server
// does.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_messages_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChainSecret = "chain-secret";
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kDownloadRequestType = 203;
constexpr std::uint16_t kDownloadAckType = 204;
constexpr std::uint16_t kUploadRequestType = 607;
constexpr std::uint16_t kUploadAcceptType = 608;
constexpr std::uint16_t kDirectBrowseRequestType = 640;
constexpr std::uint16_t kNoticeType = 404;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainMessagesTest : public ::testing::Test {
 protected:
  // The chain formed in the order its links come up: A's link to B first, then B's to C. Then
  // alice logs in on A and bob on C, each known on the other's server.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, {}, {}));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kWait, [this] { return all_stderr(); }));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kWait, [this] { return all_stderr(); }));
    alice = log_in_to(a, "alice");
    bob = log_in_to(c, "bob");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*bob, "alice", kWhoisOnlineType, kWait)) << all_stderr();
    ASSERT_TRUE(whois_until(*alice, "bob", kWhoisOnlineType, kWait)) << all_stderr();
  }

  static std::optional<LoopbackFrame> next_of(LoopbackFrameConnection& client, std::uint16_t type,
                                              std::string_view prefix, Clock::duration limit = kWait) {
    return client.next_matching(
        [&](const LoopbackFrame& f) { return f.type == type && f.payload.starts_with(prefix); }, limit);
  }

  std::string all_stderr() const {
    std::string text;
    for (const auto* server : {&a, &b, &c}) {
      if (server->process) text += server->ip + ": " + server->process->err_text_so_far() + "\n";
    }
    return text;
  }

  void TearDown() override {
    bob.reset();
    alice.reset();
    for (LinkedServer* server : {&c, &b, &a}) {
      if (server->process) stop_linked_server(*server);
    }
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
  std::unique_ptr<LoopbackFrameConnection> alice;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(LinkedChainMessagesTest, PrivateMessagesCrossTheChainBothWays) {
  ASSERT_TRUE(bob->send(kPrivateMessageType, "alice hello from c"));
  const auto heard = next_of(*alice, kPrivateMessageType, "bob ");
  ASSERT_TRUE(heard) << all_stderr();
  EXPECT_EQ(heard->payload, "bob hello from c");
  ASSERT_TRUE(alice->send(kPrivateMessageType, "bob hi back"));
  const auto answered = next_of(*bob, kPrivateMessageType, "alice ");
  ASSERT_TRUE(answered) << all_stderr();
  EXPECT_EQ(answered->payload, "alice hi back");
}

TEST_F(LinkedChainMessagesTest, ADownloadRequestAndItsAcceptCrossTheChain) {
  // A request bob's server holds back while his own share list may still be arriving is asked
  // again until it reaches alice.
  std::optional<LoopbackFrame> asked;
  const auto deadline = Clock::now() + kWait;
  while (!asked && Clock::now() < deadline) {
    ASSERT_TRUE(bob->send(kDownloadRequestType, "alice \"songs/a b.mp3\""));
    asked = next_of(*alice, kUploadRequestType, "bob ", std::chrono::seconds(2));
  }
  ASSERT_TRUE(asked) << all_stderr();
  EXPECT_TRUE(asked->payload.starts_with("bob \"songs/a b.mp3\"")) << asked->payload;
  ASSERT_TRUE(alice->send(kUploadAcceptType, "bob \"songs/a b.mp3\""));
  const auto address = next_of(*bob, kDownloadAckType, "alice ");
  ASSERT_TRUE(address) << all_stderr();
  EXPECT_NE(address->payload.find("\"songs/a b.mp3\""), std::string::npos) << address->payload;
}

TEST_F(LinkedChainMessagesTest, ADirectBrowseRequestReachesTheUserOnTheFarServer) {
  ASSERT_TRUE(bob->send(kDirectBrowseRequestType, "alice"));
  const auto request = next_of(*alice, kDirectBrowseRequestType, "bob");
  ASSERT_TRUE(request) << all_stderr();
  EXPECT_TRUE(request->payload == "bob" || request->payload.starts_with("bob ")) << request->payload;
}

TEST_F(LinkedChainMessagesTest, AMessageToANameNobodyHasAnswersAsAMissOnTheSendersServer) {
  ASSERT_TRUE(bob->send(kPrivateMessageType, "nobody hello"));
  const auto miss = next_of(*bob, kNoticeType, "user nobody");
  ASSERT_TRUE(miss) << all_stderr();
  EXPECT_EQ(miss->payload, "user nobody is not online");
}

}  // namespace linked_chain_messages_end_to_end
}  // namespace korvane::end_to_end
