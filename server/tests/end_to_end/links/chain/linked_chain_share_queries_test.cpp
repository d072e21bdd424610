// Searches and browses across a chain of three real servers on loopback: A (127.0.0.1) dials B
// (127.0.0.2) and B dials C (127.0.0.3). alice on A shares files; bob on C searches a word of
// her file names and reads her results, then exactly one end of search; he browses her and reads
// her list and one end of the list. With A's remote search switch off, nothing comes from A and
// bob still reads his one end of search.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "clients/share_answer_frames.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::end_to_end {
namespace linked_chain_share_queries_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChainSecret = "chain-secret";
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kShareDirectoryType = 870;
constexpr std::uint16_t kSearchType = 200;
constexpr std::uint16_t kSearchResultType = 201;
constexpr std::uint16_t kSearchEndType = 202;
constexpr std::uint16_t kBrowseType = 211;
constexpr std::uint16_t kBrowseEntryType = 212;
constexpr std::uint16_t kBrowseEndType = 213;
constexpr std::uint16_t kStatsType = 214;
constexpr auto kWait = std::chrono::seconds(60);
// Longer than any answer a search or browse of these tests takes, shorter than the far servers'
// own 90 s deadline: a second end would come within it.
constexpr auto kAnswerWait = std::chrono::seconds(30);

constexpr std::string_view kAliceFiles =
    "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 \"quokka tango.mp3\" h 1000000 192 44100 60 "
    "other.mp3 h 1000000 192 44100 60";
constexpr std::string_view kQuokkaSearch = "FILENAME CONTAINS \"quokka\" MAX_RESULTS 100";

// A login's share settle period is short, so that the users may share and search at once, and
// a session's searches are not limited per minute: the tests search again until the chain has
// settled, and under the limit (6 a minute by default, every search counted) a few empty answers
// before alice's files are written would turn every later search into a bare end of search for
// the rest of the minute. The limit itself is tested in share_test.cpp.
void search_freely(open_nap_settings::OpenNapSettings& settings) {
  settings.force_enter.share_settle_secs = 1;
  settings.combined_query_rate_limit = std::nullopt;
}

void settle_quickly(const db::MainDatabase& database) { adjust_stored_settings(database, search_freely); }

// The frames of one answer up to its end (or the bound), as they came; statistics left out.
std::vector<LoopbackFrame> answer_up_to(LoopbackFrameConnection& client, std::uint16_t end_type,
                                        Clock::duration limit = kAnswerWait) {
  return share_answer_up_to(client, end_type, limit);
}

std::size_t count_of(const std::vector<LoopbackFrame>& frames, std::uint16_t type) { return frames_of_type(frames, type); }

class LinkedChainShareQueryTest : public ::testing::Test {
 protected:
  // A's settings beyond the chain's; the remote search switch test turns A's switch off here.
  virtual void a_settings(const db::MainDatabase& database) { settle_quickly(database); }
  // What alice shares (one directory-share frame each), how bob and A's observer search it and
  // how many results that search finds.
  virtual std::vector<std::string> alice_shares() const { return {std::string(kAliceFiles)}; }
  virtual std::string search_text() const { return std::string(kQuokkaSearch); }
  virtual std::size_t matching_files() const { return 2; }

  // alice logs in on A and shares before the links form (her files are then known to be in A's
  // share database when the searches start), and A's own observer finds them;
  // then the chain forms in the order its links come up (A's link to B, then B's to C) and bob
  // logs in on C, where he sees alice online.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(
        a, b, c, scratch.path(), kChainSecret, [this](const db::MainDatabase& database) { a_settings(database); },
        settle_quickly, settle_quickly));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    alice = log_in_to(a, "alice");
    ASSERT_FALSE(HasFailure());
    for (const std::string& share : alice_shares()) ASSERT_TRUE(alice->send(kShareDirectoryType, share));
    ASSERT_TRUE(found_on_a()) << last_seen << "\n" << all_stderr();
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    // B, not A, is restarted should the two draw one link id: alice and her files stay on A.
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kWait, [this] { return all_stderr(); }));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kWait, [this] { return all_stderr(); }));
    bob = log_in_to(c, "bob");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*bob, "alice", kWhoisOnlineType, kWait)) << all_stderr();
  }

  bool found_on_a() {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      if (!a.observer->send(kSearchType, search_text())) return false;
      const auto frames = answer_up_to(*a.observer, kSearchEndType);
      last_seen.clear();
      for (const auto& frame : frames) last_seen += std::to_string(frame.type) + " " + frame.payload + "\n";
      if (count_of(frames, kSearchResultType) == matching_files()) {
        seen_on_a = frames;
        return true;
      }
    }
    if (a.observer->send(kStatsType, "")) {
      const auto stats = a.observer->next_matching([](const LoopbackFrame& f) { return f.type == kStatsType; },
                                                   std::chrono::seconds(5));
      if (stats) last_seen += "statistics " + stats->payload;
    }
    return false;
  }

  // bob's search, asked again while the far servers may still be settling, until a result comes
  // or the bound passes; the last answer.
  std::vector<LoopbackFrame> bob_searches_until_answered(Clock::duration limit = kWait) {
    std::vector<LoopbackFrame> frames;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (!bob->send(kSearchType, search_text())) break;
      frames = answer_up_to(*bob, kSearchEndType);
      if (count_of(frames, kSearchResultType) > 0) break;
    }
    return frames;
  }

  // No second end is on its way: the statistics asked after the end come back with no end of
  // the given type before them.
  bool nothing_more_of(std::uint16_t type) {
    if (!bob->send(kStatsType, "")) return false;
    while (auto frame = bob->next(std::chrono::seconds(10))) {
      if (frame->type == type) return false;
      if (frame->type == kStatsType) return true;
    }
    return false;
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

  std::string last_seen;  // the frames of the last answer a wait read
  std::vector<LoopbackFrame> seen_on_a;  // the answer A's observer read of the search
  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
  std::unique_ptr<LoopbackFrameConnection> alice;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(LinkedChainShareQueryTest, ASearchOnTheFarServerReadsAlicesFilesThenOneEnd) {
  const std::vector<LoopbackFrame> frames = bob_searches_until_answered();
  ASSERT_FALSE(frames.empty()) << all_stderr();
  EXPECT_EQ(frames.back().type, kSearchEndType) << all_stderr();
  EXPECT_EQ(count_of(frames, kSearchEndType), 1u);
  std::vector<std::string> results;
  for (const auto& frame : frames) {
    if (frame.type != kSearchResultType) continue;
    results.push_back(frame.payload);
    EXPECT_NE(frame.payload.find(" alice "), std::string::npos) << frame.payload;
  }
  ASSERT_EQ(results.size(), 2u) << all_stderr();
  std::sort(results.begin(), results.end());
  EXPECT_TRUE(results[0].starts_with("\"music\\quokka tango.mp3\" ")) << results[0];
  EXPECT_TRUE(results[1].starts_with("\"music\\quokka waltz.mp3\" ")) << results[1];
  EXPECT_TRUE(nothing_more_of(kSearchEndType)) << all_stderr();
}

TEST_F(LinkedChainShareQueryTest, ABrowseOnTheFarServerReadsAlicesListThenOneEnd) {
  std::vector<LoopbackFrame> frames;
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline && count_of(frames, kBrowseEntryType) == 0) {
    ASSERT_TRUE(bob->send(kBrowseType, "alice"));
    frames = answer_up_to(*bob, kBrowseEndType);
  }
  ASSERT_FALSE(frames.empty()) << all_stderr();
  EXPECT_EQ(count_of(frames, kBrowseEntryType), 3u) << all_stderr();
  for (const auto& frame : frames) {
    if (frame.type == kBrowseEntryType) {
      EXPECT_TRUE(frame.payload.starts_with("alice \"music\\")) << frame.payload;
    }
  }
  EXPECT_EQ(frames.back().type, kBrowseEndType);
  EXPECT_EQ(count_of(frames, kBrowseEndType), 1u);
  EXPECT_TRUE(frames.back().payload.starts_with("alice ")) << frames.back().payload;
  EXPECT_TRUE(nothing_more_of(kBrowseEndType)) << all_stderr();
}

class LinkedChainRemoteSearchOffTest : public LinkedChainShareQueryTest {
 protected:
  void a_settings(const db::MainDatabase& database) override {
    adjust_stored_settings(database, [](open_nap_settings::OpenNapSettings& settings) {
      search_freely(settings);
      settings.remote_search_enabled = false;
    });
  }
};

TEST_F(LinkedChainRemoteSearchOffTest, NothingComesFromTheServerWhoseSwitchIsOffAndTheSearchStillEnds) {
  // Searches until the links have settled enough to be asked: each must end once, with nothing.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(bob->send(kSearchType, kQuokkaSearch));
    const std::vector<LoopbackFrame> frames = answer_up_to(*bob, kSearchEndType);
    ASSERT_FALSE(frames.empty()) << all_stderr();
    EXPECT_EQ(count_of(frames, kSearchResultType), 0u) << all_stderr();
    EXPECT_EQ(frames.back().type, kSearchEndType) << all_stderr();
    EXPECT_EQ(count_of(frames, kSearchEndType), 1u);
  }
  EXPECT_TRUE(nothing_more_of(kSearchEndType)) << all_stderr();
}

// alice shares far more matching files than a relayed search's stream holds by default, in
// many frames: the far server's link passes her results on faster than bob's session writes
// them, and none may be lost on the way or change places.
class LinkedChainManyResultsTest : public LinkedChainShareQueryTest {
 protected:
  static constexpr std::size_t kFiles = 400;
  static constexpr std::size_t kFilesAFrame = 50;

  std::vector<std::string> alice_shares() const override {
    std::vector<std::string> shares;
    for (std::size_t first = 0; first < kFiles; first += kFilesAFrame) {
      std::string share = "many\\";
      for (std::size_t file = first; file < first + kFilesAFrame; ++file) {
        share += " \"quokka song " + std::to_string(file) + ".mp3\" 00000000000000000000000000000000 " +
                 std::to_string(1000000 + file) + " 128 44100 60";
      }
      shares.push_back(std::move(share));
    }
    return shares;
  }
  std::string search_text() const override { return "FILENAME CONTAINS \"quokka\" MAX_RESULTS 1000"; }
  std::size_t matching_files() const override { return kFiles; }
};

TEST_F(LinkedChainManyResultsTest, EveryResultReachesTheFarServerInTheOrderOfTheSearchOnAliceServer) {
  const std::vector<LoopbackFrame> frames = bob_searches_until_answered();
  ASSERT_FALSE(frames.empty()) << all_stderr();
  EXPECT_EQ(frames.back().type, kSearchEndType) << all_stderr();
  EXPECT_EQ(count_of(frames, kSearchEndType), 1u);
  // The file names in the order they came (the rest of a line may show the searcher's view of
  // alice's address).
  const auto names_of = [](const std::vector<LoopbackFrame>& answer) {
    std::vector<std::string> names;
    for (const auto& frame : answer) {
      if (frame.type == kSearchResultType) names.push_back(frame.payload.substr(0, frame.payload.find('"', 1) + 1));
    }
    return names;
  };
  const std::vector<std::string> on_a = names_of(seen_on_a);
  const std::vector<std::string> on_c = names_of(frames);
  ASSERT_EQ(on_c.size(), kFiles) << all_stderr();
  EXPECT_EQ(on_c, on_a);
  std::vector<std::string> distinct = on_c;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_TRUE(nothing_more_of(kSearchEndType)) << all_stderr();
}

}  // namespace linked_chain_share_queries_end_to_end
}  // namespace korvane::end_to_end
