// Searches and browses across the guild over real servers alpha (Al), beta (Bt) and gamma (Gm):
// charlie on alpha searches a word of the files bob shares on beta and reads bob's results
// under the name alpha shows him, then exactly one end of search. And beta alone, dialled by the
// test as its peer gamma after a real handshake: a peer's search request is answered with
// beta's results and exactly one end, an unknown requester with the end's status 13.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "binary/io_thread_tripwire_log.hpp"
#include "clients/guild_peer_client.hpp"
#include "linked/guild_trio.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/share_answer_frames.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_share_queries_end_to_end {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAlpha = 0, kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kSearch = 200, kSearchResult = 201, kSearchEnd = 202,
                        kBrowse = 211, kBrowseEntry = 212, kBrowseEnd = 213, kShareDirectory = 870,
                        kWhois = 603, kWhoisAnswer = 604;
constexpr std::uint16_t kGuildUserOnline = 9010, kGuildSearchRequest = 9050, kGuildSearchResult = 9051,
                        kGuildSearchEnd = 9052;
constexpr std::string_view kBobFiles =
    "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 \"quokka tango.mp3\" h 1000000 192 44100 60 "
    "other.mp3 h 1000000 192 44100 60";
constexpr std::string_view kQuokkaSearch = "FILENAME CONTAINS \"quokka\" MAX_RESULTS 100";
// Longer than any answer here takes, shorter than the servers' own 60 and 90 s deadlines.
constexpr auto kAnswerWait = 30s;

std::unique_ptr<LoopbackFrameConnection> log_in_at(std::uint16_t port, std::string_view nick) {
  auto client = std::make_unique<LoopbackFrameConnection>(port);
  EXPECT_TRUE(client->send(kLogin, client_login_payload(nick)));
  const auto ack = client->next(login_answer_bound());
  if (!ack || ack->type != kLoginAck) return nullptr;
  return client;
}

std::vector<LoopbackFrame> answer_up_to(LoopbackFrameConnection& client, std::uint16_t end_type,
                                        Clock::duration limit = kAnswerWait) {
  return share_answer_up_to(client, end_type, limit);
}

std::size_t frames_of(const std::vector<LoopbackFrame>& frames, std::uint16_t type) {
  return frames_of_type(frames, type);
}

// The same search asked again until it gives `results` results (the share writer commits and
// the peers announce on their own time) or the bound passes; the last answer.
std::vector<LoopbackFrame> search_until(LoopbackFrameConnection& client, std::size_t results,
                                        Clock::duration limit = guild_event_bound()) {
  std::vector<LoopbackFrame> frames;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!client.send(kSearch, kQuokkaSearch)) break;
    frames = answer_up_to(client, kSearchEnd);
    if (frames_of(frames, kSearchResult) >= results) break;
  }
  return frames;
}

std::string listed(const std::vector<LoopbackFrame>& frames) {
  std::string text;
  for (const auto& frame : frames) text += std::to_string(frame.type) + " " + frame.payload + "\n";
  return text;
}

// A login's share settle period is short, so that the users may share and search at once, and a
// session's searches are not limited per minute: search_until asks again at once until bob's files
// are written, and under the limit (6 a minute by default, every search counted, the empty answers
// before the files are written too) the later searches would each get a bare end of search for the
// rest of the minute. The limit itself is tested in share_test.cpp.
void search_freely(open_nap_settings::OpenNapSettings& settings) {
  settings.force_enter.share_settle_secs = 1;
  settings.combined_query_rate_limit = std::nullopt;
}

class GuildShareQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(trio.prepare({}, {}, search_freely));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i != j) {
          ASSERT_TRUE(trio.wait_for(i, "KORVANE_GUILD_CONNECTED peer=" + trio[j].name + " ")) << trio.err(i);
        }
      }
    }
    bob = log_in_at(trio[kBeta].client_port.port(), "bob");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(bob->send(kShareDirectory, kBobFiles));
    // beta's own users find bob's files before anybody asks from afar.
    auto watcher = log_in_at(trio[kBeta].client_port.port(), "watcher");
    ASSERT_TRUE(watcher);
    const auto local = search_until(*watcher, 2);
    ASSERT_EQ(frames_of(local, kSearchResult), 2u) << listed(local) << trio.err(kBeta);
  }

  // Before the servers start: their reads of the share store on an io thread, if any, are reported here.
  IoThreadTripwireLog tripwire;
  GuildTrio trio;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(GuildShareQueriesTest, AUserOfAPeerSearchesTheSharesOfAnotherPeersUser) {
  auto charlie = log_in_at(trio[kAlpha].client_port.port(), "charlie");
  ASSERT_TRUE(charlie);
  const auto frames = search_until(*charlie, 2);
  ASSERT_EQ(frames_of(frames, kSearchResult), 2u) << listed(frames) << trio.err(kAlpha) << trio.err(kBeta);
  for (const auto& frame : frames) {
    if (frame.type != kSearchResult) continue;
    EXPECT_NE(frame.payload.find("quokka"), std::string::npos) << frame.payload;
    // "<file>" <md5> <size> <bitrate> <frequency> <length> <sharer> <address> <speed>
    EXPECT_NE(frame.payload.find(" bob "), std::string::npos) << frame.payload;
  }
  EXPECT_EQ(frames_of(frames, kSearchEnd), 1u) << listed(frames);
  // Exactly one end: nothing more of that search follows another answer.
  ASSERT_TRUE(charlie->send(kWhois, "charlie"));
  const auto after = charlie->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kSearchEnd; }, 10s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type, kWhoisAnswer) << "a second end of search";
}

TEST_F(GuildShareQueriesTest, AUserOfAPeerBrowsesAnotherPeersUser) {
  auto charlie = log_in_at(trio[kAlpha].client_port.port(), "charlie");
  ASSERT_TRUE(charlie);
  // bob's announcement reaches alpha on its own: browse again until his list comes.
  std::vector<LoopbackFrame> frames;
  const auto deadline = Clock::now() + guild_event_bound();
  while (Clock::now() < deadline && frames_of(frames, kBrowseEntry) < 3) {
    ASSERT_TRUE(charlie->send(kBrowse, "bob"));
    frames = answer_up_to(*charlie, kBrowseEnd);
  }
  ASSERT_EQ(frames_of(frames, kBrowseEntry), 3u) << listed(frames) << trio.err(kAlpha) << trio.err(kBeta);
  for (const auto& frame : frames) {
    if (frame.type == kBrowseEntry) {
      EXPECT_TRUE(frame.payload.starts_with("bob \"")) << frame.payload;
    }
  }
  EXPECT_NE(listed(frames).find("quokka waltz.mp3\" 00000000000000000000000000000000 3000000 128 44100 180"), std::string::npos) << listed(frames);
  ASSERT_EQ(frames_of(frames, kBrowseEnd), 1u) << listed(frames);
  EXPECT_EQ(frames.back().payload, "bob 0");
  ASSERT_TRUE(charlie->send(kWhois, "charlie"));
  const auto after = charlie->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kBrowseEnd; }, 10s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type, kWhoisAnswer) << "a second end of the list";
  // beta reads bob's presence, with his share count, to answer alpha's browse.
  EXPECT_FALSE(tripwire.has_report()) << tripwire.text();
}

// beta alone; the test dials it as its stored peer gamma and speaks the guild protocol itself.
class GuildSearchPeerTest : public ::testing::Test {
 protected:
  // bob shares his files on beta and watcher sees them; then the test's gamma is connected.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(trio.prepare({}, {}, search_freely));
    ASSERT_NO_FATAL_FAILURE(trio.serve(kBeta));
    bob = log_in_at(trio[kBeta].client_port.port(), "bob");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(bob->send(kShareDirectory, kBobFiles));
    watcher = log_in_at(trio[kBeta].client_port.port(), "watcher");
    ASSERT_TRUE(watcher);
    ASSERT_EQ(frames_of(search_until(*watcher, 2), kSearchResult), 2u) << trio.err(kBeta);
    gamma.emplace(trio[kBeta].client_port.port());
    ASSERT_TRUE(play_guild_handshake(*gamma, "gamma", guild_pair_key("beta", "gamma"))) << trio.err(kBeta);
  }

  GuildTrio trio;
  std::unique_ptr<LoopbackFrameConnection> bob;
  std::unique_ptr<LoopbackFrameConnection> watcher;
  std::optional<LoopbackFrameConnection> gamma;
};

TEST_F(GuildSearchPeerTest, APeersSearchGetsResultsAndExactlyOneEnd) {
  ASSERT_TRUE(gamma->send(kGuildUserOnline, "gamma gail 100 User 0 3 \"client\" 0"));
  struct Case {
    std::string what;
    std::string request;
    std::size_t results;
    std::string end;
  };
  const Case cases[] = {
      {"an announced requester: the results, then the end with their count", "gamma 7 gail 100 " + std::string(kQuokkaSearch),
       2, "beta 7 0 2"},
      {"the maximum bounds the results and the end's count", "gamma 8 gail 1 " + std::string(kQuokkaSearch), 1,
       "beta 8 0 1"},
      {"a requester gamma never announced", "gamma 9 zed 100 " + std::string(kQuokkaSearch), 0, "beta 9 13 0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(gamma->send(kGuildSearchRequest, c.request)) << c.what;
    std::vector<LoopbackFrame> answer;
    const auto end = gamma->next_matching(
        [&](const LoopbackFrame& frame) {
          if (frame.type == kGuildSearchResult || frame.type == kGuildSearchEnd) answer.push_back(frame);
          return frame.type == kGuildSearchEnd;
        },
        kAnswerWait);
    ASSERT_TRUE(end) << c.what << "\n" << trio.err(kBeta);
    EXPECT_EQ(end->payload, c.end) << c.what;
    EXPECT_EQ(frames_of(answer, kGuildSearchResult), c.results) << c.what << "\n" << listed(answer);
    for (const auto& frame : answer) {
      if (frame.type == kGuildSearchResult) {
        EXPECT_NE(frame.payload.find("quokka"), std::string::npos) << frame.payload;
      }
    }
  }
  // Each answer had one end: the ends of the three requests came in their order, none twice.
  ASSERT_TRUE(gamma->send(kGuildSearchRequest, "gamma 10 zed 1 x"));
  std::vector<std::string> ends;
  const auto last = gamma->next_matching(
      [&](const LoopbackFrame& frame) {
        if (frame.type == kGuildSearchEnd) ends.push_back(frame.payload);
        return frame.type == kGuildSearchEnd && frame.payload.starts_with("beta 10 ");
      },
      kAnswerWait);
  ASSERT_TRUE(last) << trio.err(kBeta);
  EXPECT_EQ(ends, std::vector<std::string>{"beta 10 13 0"});
}

// A guild peer that closes its connection while a local search is out holds it no longer: the
// user gets the local results and the end well before the server's own deadline.
TEST_F(GuildSearchPeerTest, APeerClosingMidSearchLeavesTheSearchToEnd) {
  ASSERT_TRUE(trio.wait_for(kBeta, "KORVANE_GUILD_CONNECTED peer=gamma ")) << trio.err(kBeta);
  ASSERT_TRUE(watcher->send(kSearch, kQuokkaSearch));
  const auto asked = gamma->next_matching([](const LoopbackFrame& frame) { return frame.type == kGuildSearchRequest; },
                                         kAnswerWait);
  ASSERT_TRUE(asked) << trio.err(kBeta);
  EXPECT_NE(asked->payload.find("watcher"), std::string::npos) << asked->payload;
  gamma->close();
  const auto frames = answer_up_to(*watcher, kSearchEnd);
  ASSERT_FALSE(frames.empty()) << trio.err(kBeta);
  EXPECT_EQ(frames.back().type, kSearchEnd) << "no end within the wait\n" << listed(frames);
  EXPECT_EQ(frames_of(frames, kSearchResult), 2u) << listed(frames);
}

}  // namespace
}  // namespace guild_share_queries_end_to_end
}  // namespace korvane::test_helpers
