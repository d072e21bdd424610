// Two real servers linked on loopback; the listener asks two shared files of every searcher
// (the point feature on, the search restriction's file count at 2), and alice there shares files.
// On the dialer, poor shares nothing and rich shares three files, both before the link forms, so
// the listener learns their counts from the dialer's records. poor's search of alice's files
// reads the listener's refusal (404, with his count and the required one, in the listener's
// protocol language and CP932) and an end of search without results; rich's reads alice's
// results and one end.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cp932.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_whois.hpp"
#include "data_roots/point_settings_seed.hpp"
#include "clients/share_answer_frames.hpp"

namespace korvane::end_to_end {
namespace linked_search_points_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(60);
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr std::uint16_t kShareDirectoryType = 870;
constexpr std::uint16_t kSearchType = 200;
constexpr std::uint16_t kSearchResultType = 201;
constexpr std::uint16_t kSearchEndType = 202;
constexpr std::uint16_t kNoticeType = 404;

constexpr std::string_view kAliceFiles =
    "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 \"quokka tango.mp3\" h 1000000 192 44100 60";
constexpr std::string_view kRichFiles =
    "songs\\ \"wombat one.mp3\" h 1000 128 44100 60 \"wombat two.mp3\" h 1000 128 44100 60 "
    "\"wombat three.mp3\" h 1000 128 44100 60";
constexpr std::string_view kQuokkaSearch = "FILENAME CONTAINS \"quokka\" MAX_RESULTS 100";
constexpr std::string_view kWombatSearch = "FILENAME CONTAINS \"wombat\" MAX_RESULTS 100";

// Users may search at once after logging in, and as often as the tests ask.
void search_freely(open_nap_settings::OpenNapSettings& settings) {
  settings.force_enter.share_settle_secs = 1;
  settings.combined_query_rate_limit = std::nullopt;
}

// The listener's protocol language and the refusal poor reads in it (UTF-8 here; CP932 on the wire).
struct RefusalLanguage {
  const char* name;
  open_nap_settings::ProtocolLocale locale;
  std::string_view refusal_after_server_name;
};

class LinkedSearchPointsTest : public LinkedPairFixture, public ::testing::WithParamInterface<RefusalLanguage> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        dialer, "dialer",
        [&](const db::MainDatabase& database) {
          add_link_row(database, listener.ip, listener.port(), false, "pair-secret");
        },
        search_freely));
    ASSERT_NO_FATAL_FAILURE(prepare(
        listener, "listener",
        [&](const db::MainDatabase& database) {
          add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
          change_point_settings(database, [](open_nap_settings::PointSettings& points) {
            points.enabled = true;
            points.search_block.share_count = {true, 2};
          });
        },
        [](open_nap_settings::OpenNapSettings& settings) {
          search_freely(settings);
          settings.protocol_locale = GetParam().locale;
        }));
    ASSERT_NO_FATAL_FAILURE(serve(listener));
    ASSERT_NO_FATAL_FAILURE(serve(dialer));
    alice = log_in(listener, "alice");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice->send(kShareDirectoryType, std::string(kAliceFiles)));
    ASSERT_TRUE(found_by_observer(listener, kQuokkaSearch, 2)) << both_stderr();
    ASSERT_NO_FATAL_FAILURE(on_dialer());
    ASSERT_NO_FATAL_FAILURE(start_dialing());
    // A dialer restarted for a link id of the listener's own has its users back before it dials.
    ASSERT_TRUE(dialer_linked([&] { on_dialer(); })) << both_stderr();
    for (const std::string nick : {"poor", "rich"}) {
      ASSERT_TRUE(whois_until(*listener.observer, nick, 604, kWait)) << nick << "\n" << both_stderr();
    }
    // The listener tells of the link once both initial states are sent, and knows poor and rich
    // once it has taken the dialer's; the dialer asks the listener only after it has taken the
    // listener's state as well, and answers a search from its own shares until then. Its
    // operator, whose level the file count does not hold back, searches until alice's files come.
    ASSERT_TRUE(found_by_observer(dialer, kQuokkaSearch, 2)) << both_stderr();
  }

  void TearDown() override {
    for (PairServer* server : {&dialer, &listener}) {
      if (server->process) stop(*server);
    }
  }

  static std::unique_ptr<LoopbackFrameConnection> log_in(const PairServer& server, std::string_view nick) {
    auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    EXPECT_TRUE(client->send(2, client_login_payload(nick)));
    EXPECT_TRUE(client->next_matching([](const LoopbackFrame& f) { return f.type == 3; }, kWait)) << nick;
    return client;
  }

  // poor and rich on the dialer, rich's files written there.
  void on_dialer() {
    poor = log_in(dialer, "poor");
    rich = log_in(dialer, "rich");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(rich->send(kShareDirectoryType, std::string(kRichFiles)));
    ASSERT_TRUE(found_by_observer(dialer, kWombatSearch, 3)) << both_stderr();
  }

  // The server's operator searches until it reads that many results: before any link forms, once
  // the files are written there; after, once the server asks the linked one too.
  static bool found_by_observer(PairServer& server, std::string_view search, std::size_t files) {
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      if (!server.observer->send(kSearchType, std::string(search))) return false;
      const auto frames = share_answer_up_to(*server.observer, kSearchEndType, kAnswerWait);
      if (frames_of_type(frames, kSearchResultType) == files) return true;
    }
    return false;
  }

  std::unique_ptr<LoopbackFrameConnection> alice, poor, rich;
};

TEST_P(LinkedSearchPointsTest, TheAnsweringServerRefusesASearcherShortOfFilesAndServesOneWithEnough) {
  ASSERT_TRUE(poor->send(kSearchType, std::string(kQuokkaSearch)));
  const auto refused = share_answer_up_to(*poor, kSearchEndType, kAnswerWait);
  ASSERT_FALSE(refused.empty()) << both_stderr();
  EXPECT_EQ(refused.back().type, kSearchEndType) << both_stderr();
  EXPECT_EQ(frames_of_type(refused, kSearchResultType), 0u);
  std::vector<std::string> notices;
  for (const auto& frame : refused) {
    if (frame.type == kNoticeType) notices.push_back(frame.payload);
  }
  const auto expected = encoding::encode_cp932_text("<" + listener.ip + "> " +
                                                    std::string(GetParam().refusal_after_server_name));
  ASSERT_TRUE(expected);
  EXPECT_EQ(notices, std::vector<std::string>{*expected}) << both_stderr();

  // rich shares three files: the same search reads alice's two files and one end.
  ASSERT_TRUE(rich->send(kSearchType, std::string(kQuokkaSearch)));
  const auto served = share_answer_up_to(*rich, kSearchEndType, kAnswerWait);
  EXPECT_EQ(frames_of_type(served, kSearchResultType), 2u) << both_stderr();
  EXPECT_EQ(frames_of_type(served, kNoticeType), 0u);
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.back().type, kSearchEndType);
  for (const auto& frame : served) {
    if (frame.type == kSearchResultType) {
      EXPECT_NE(frame.payload.find(" alice "), std::string::npos) << frame.payload;
    }
  }
  // Exactly one end for each search.
  EXPECT_FALSE(poor->next_matching([](const LoopbackFrame& f) { return f.type == kSearchEndType; },
                                   std::chrono::seconds(2)));
  EXPECT_FALSE(rich->next_matching([](const LoopbackFrame& f) { return f.type == kSearchEndType; },
                                   std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(
    ProtocolLanguages, LinkedSearchPointsTest,
    ::testing::Values(
        RefusalLanguage{"English", open_nap_settings::ProtocolLocale::en,
                        "Remote search denied: insufficient shared files (0/2)"},
        RefusalLanguage{"Japanese", open_nap_settings::ProtocolLocale::ja_jp,
                        "共有ファイル数がたりないのでリモート検索できません。(0/2ファイル)"}),
    [](const ::testing::TestParamInfo<RefusalLanguage>& info) { return std::string(info.param.name); });

}  // namespace linked_search_points_end_to_end
}  // namespace korvane::end_to_end
