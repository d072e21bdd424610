// Over the real binary with the io-thread tripwire asked to report: joins and parts of a channel
// by users who share files, the channel's member list and a hot-list entry for one of them read
// share counts from the share store, and none of those reads runs on an io thread (the report
// names the share-count query when one does).

#include <signal.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "binary/scoped_environment.hpp"
#include "clients/loopback_server_test.hpp"
#include "data_roots/channel_seed.hpp"

namespace korvane::end_to_end {
namespace channel_join_threads_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kShareFile = 100;
constexpr std::uint16_t kHotlistAdd = 207;
constexpr std::uint16_t kHotlistOnline = 209;
constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPart = 401;
constexpr std::uint16_t kJoinRow = 408;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kMemberRow = 825;
constexpr std::uint16_t kMemberList = 830;
constexpr std::string_view kShareCountQuery = "KORVANE_IO_THREAD_SQLITE SELECT session_instance, session_generation";

class ChannelJoinThreadsEndToEnd : public SeededChannelServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_with_channels({{.name = "#lobby", .topic = "Talk here"}}));
  }
  ScopedEnvironment tripwire_{"KORVANE_IO_THREAD_TRIPWIRE", "report"};
};

TEST_F(ChannelJoinThreadsEndToEnd, SharingMembersJoinPartAndAreWatchedWithoutStoreReadsOnAnIoThread) {
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  for (auto* client : {alice.get(), bob.get()}) {
    ASSERT_TRUE(client->send(kShareFile, "\"C:\\music\\song.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  }
  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(alice->frames_until(kJoinListEnd, 30s)) << server->err_text();
  ASSERT_TRUE(bob->send(kJoin, "#lobby"));
  const auto rows = bob->frames_until(kJoinListEnd, 30s);
  ASSERT_TRUE(rows) << server->err_text();
  bool alice_listed = false;
  for (const auto& frame : *rows) {
    alice_listed = alice_listed || (frame.type == kJoinRow && frame.payload.starts_with("#lobby alice "));
  }
  EXPECT_TRUE(alice_listed);
  // The member list asked for names each member with its share count.
  ASSERT_TRUE(bob->send(kMemberList, "#lobby"));
  const auto members = bob->frames_until(kMemberList, 10s);
  ASSERT_TRUE(members) << server->err_text();
  int member_rows = 0;
  for (const auto& frame : *members) member_rows += frame.type == kMemberRow ? 1 : 0;
  EXPECT_EQ(member_rows, 2);
  ASSERT_TRUE(bob->send(kPart, "#lobby"));
  EXPECT_TRUE(heard(*bob, kPart, "#lobby"));
  ASSERT_TRUE(alice->send(kPart, "#lobby"));
  EXPECT_TRUE(heard(*alice, kPart, "#lobby"));
  ASSERT_TRUE(bob->send(kHotlistAdd, "alice"));
  const auto watched = bob->frames_until(kHotlistOnline, 10s);
  ASSERT_TRUE(watched) << server->err_text();
  EXPECT_TRUE(watched->back().payload.starts_with("alice ")) << watched->back().payload;
  // Everything the server wrote, read to its end.
  server->signal(SIGTERM);
  const auto ended = server->finish_within(60s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->err.find(kShareCountQuery), std::string::npos) << ended->err;
}

}  // namespace channel_join_threads_end_to_end
}  // namespace korvane::end_to_end
