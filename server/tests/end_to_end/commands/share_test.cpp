// Over the real binary: clients share files one at a time (100) and as a directory (870), the
// counts reach the share database and the statistics answer (214); the share threshold of the
// point settings refuses a search of a user who shares too little and lets it through once the
// user shares enough; a search asked again sees a file shared since; a file named with the
// keyword prefix joins its channel; a filename block rule saved through the admin API leaves the
// next matching file out of the shares, and a save that turns the list off lets the next one in,
// without a restart.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "state/channels/store/channel_runtime_policy.hpp"
#include "storage/db/main_database.hpp"
#include "clients/admin_settings_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/own_shares_listed.hpp"
#include "clients/share_settle.hpp"
#include "data_roots/point_settings_seed.hpp"

namespace korvane::end_to_end {
namespace share_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kShareAddType = 100;
constexpr std::uint16_t kShareDirectoryType = 870;
constexpr std::uint16_t kShareSearchType = 200;
constexpr std::uint16_t kShareSearchEndType = 202;
constexpr std::uint16_t kShareErrorType = 404;
constexpr std::uint16_t kShareStatsType = 214;

// A data root whose users log in unregistered as User, with a one-second spool delay.
class ShareEndToEnd : public LoopbackServerTest {
 protected:
  void start_sharing(const WithDatabase& with_database = {}, const Adjust& adjust = {}) {
    ASSERT_NO_FATAL_FAILURE(prepare_sharing(with_database, adjust));
    serve();
  }
  void prepare_sharing(const WithDatabase& with_database = {}, const Adjust& adjust = {}) {
    prepare(
        [&adjust](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.force_enter.share_settle_secs = 1;
          if (adjust) adjust(settings);
        },
        with_database);
  }
  // Serves with the combined query rate limit `rate_limit`; alice shares "love song.mp3" and
  // "loveless.mp3" and waits until her own list holds them, and both users are past their settle
  // periods.
  void start_with_love_songs(std::uint32_t rate_limit);

  std::unique_ptr<LoopbackFrameConnection> alice_, bob_;
};

// Asks for the statistics until they read `expected` ("users files gigabytes", the console user
// among the users); the last answer seen. The statistics count a file once it is admitted, before
// searches can find it: a search waits for the sharer's own list (wait_for_own_listing).
std::string wait_for_stats(LoopbackFrameConnection& client, std::string_view expected) {
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!client.send(kShareStatsType, "")) return last;
    const auto stats =
        client.next_matching([](const LoopbackFrame& frame) { return frame.type == kShareStatsType; }, 5s);
    if (!stats) return last;
    last = stats->payload;
    if (last == expected) return last;
    std::this_thread::sleep_for(200ms);
  }
  return last;
}

void ShareEndToEnd::start_with_love_songs(std::uint32_t rate_limit) {
  ASSERT_NO_FATAL_FAILURE(start_sharing({}, [rate_limit](open_nap_settings::OpenNapSettings& settings) {
    settings.combined_query_rate_limit = rate_limit;
  }));
  alice_ = log_in("alice");
  bob_ = log_in("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice_->send(kShareDirectoryType, "music\\ \"love song.mp3\" h 3000000 128 44100 180 "
                                                "loveless.mp3 h 1000000 192 44100 60"));
  ASSERT_EQ(wait_for_own_listing(*alice_, "alice", 2), 2u) << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*alice_)) << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*bob_)) << server->err_text_so_far();
}

// The frames of one search up to its 202, as "type payload" lines.
std::vector<std::string> search_answer(LoopbackFrameConnection& client, std::string_view query) {
  std::vector<std::string> frames;
  if (!client.send(kShareSearchType, query)) return frames;
  while (auto frame = client.next(10s)) {
    if (frame->type == kShareStatsType) continue;
    frames.push_back(std::to_string(frame->type) + " " + frame->payload);
    if (frame->type == kShareSearchEndType) break;
  }
  return frames;
}

TEST_F(ShareEndToEnd, SharedFilesReachTheShareDatabaseAndTheStatistics) {
  ASSERT_NO_FATAL_FAILURE(start_sharing());

  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());

  // alice: two files one at a time, the second removed again; bob: a directory of three.
  ASSERT_TRUE(alice->send(kShareAddType, "\"C:\\music\\first song.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  ASSERT_TRUE(alice->send(kShareAddType, "\"C:\\music\\second.mp3\" 0123456789abcdef 6000000 192 44100 240"));
  ASSERT_TRUE(alice->send(102, "\"C:\\music\\second.mp3\""));
  ASSERT_TRUE(bob->send(kShareDirectoryType,
                        "D:\\shared\\ one.mp3 h 1073741824 128 44100 60 two.mp3 h 1073741824 128 44100 60 "
                        "three.mp3 h 1073741824 128 44100 60"));

  // Four files of 3 GiB and a little more: shown as whole GiB.
  EXPECT_EQ(wait_for_stats(*alice, "3 4 3"), "3 4 3") << server->err_text_so_far();
  EXPECT_EQ(wait_for_stats(*bob, "3 4 3"), "3 4 3");

  // A list change that does not decode changes nothing and answers nothing.
  ASSERT_TRUE(bob->send(kShareDirectoryType, "D:\\shared\\ bad.mp3 h 1 2 3"));
  ASSERT_TRUE(bob->send(110, ""));
  EXPECT_EQ(wait_for_stats(*bob, "3 1 0"), "3 1 0") << server->err_text_so_far();
}

// The frames of one browse up to its 213, as "type payload" lines.
std::vector<std::string> browse_answer(LoopbackFrameConnection& client, std::string_view nick) {
  constexpr std::uint16_t kShareBrowseType = 211;
  constexpr std::uint16_t kShareBrowseEndType = 213;
  std::vector<std::string> frames;
  if (!client.send(kShareBrowseType, nick)) return frames;
  while (auto frame = client.next(10s)) {
    if (frame->type == kShareStatsType) continue;
    frames.push_back(std::to_string(frame->type) + " " + frame->payload);
    if (frame->type == kShareBrowseEndType) break;
  }
  return frames;
}

std::size_t lines_of_type(const std::vector<std::string>& lines, std::string_view type) {
  std::size_t count = 0;
  for (const auto& line : lines) count += line.starts_with(std::string(type) + " ") ? 1 : 0;
  return count;
}

TEST_F(ShareEndToEnd, SearchesAndBrowsesFindWhatOthersShare) {
  ASSERT_NO_FATAL_FAILURE(start_sharing());

  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kShareDirectoryType,
                          "music\\ \"love song.mp3\" h 3000000 128 44100 180 another.mp3 h 2000000 128 44100 120 "
                          "loveless.mp3 h 1000000 192 44100 60"));
  ASSERT_EQ(wait_for_own_listing(*alice, "alice", 3), 3u) << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*bob)) << server->err_text_so_far();

  const auto found = search_answer(*bob, "FILENAME CONTAINS \"love\"");
  ASSERT_FALSE(found.empty()) << server->err_text_so_far();
  EXPECT_EQ(lines_of_type(found, "201"), 2u) << ::testing::PrintToString(found) << server->err_text_so_far();
  EXPECT_EQ(lines_of_type(found, "202"), 1u);
  EXPECT_EQ(found.back(), "202 ");

  const auto none = search_answer(*bob, "FILENAME CONTAINS \"nothing here\"");
  EXPECT_EQ(none, (std::vector<std::string>{"202 "}));

  const auto listed = browse_answer(*bob, "alice");
  ASSERT_FALSE(listed.empty()) << server->err_text_so_far();
  EXPECT_EQ(lines_of_type(listed, "212"), 3u) << ::testing::PrintToString(listed) << server->err_text_so_far();
  EXPECT_EQ(lines_of_type(listed, "213"), 1u);
  EXPECT_TRUE(listed.back().starts_with("213 alice")) << listed.back();

  // A word that no file held is found as soon as a file holding it is shared.
  EXPECT_EQ(search_answer(*bob, "FILENAME CONTAINS \"zebra\""), (std::vector<std::string>{"202 "}));
  ASSERT_TRUE(alice->send(kShareAddType, "\"music\\zebra crossing.mp3\" 0123456789abcdef 4000000 128 44100 200"));
  ASSERT_EQ(wait_for_own_listing(*alice, "alice", 4), 4u) << server->err_text_so_far();
  const auto zebra = search_answer(*bob, "FILENAME CONTAINS \"zebra\"");
  ASSERT_FALSE(zebra.empty()) << server->err_text_so_far();
  EXPECT_EQ(lines_of_type(zebra, "201"), 1u) << ::testing::PrintToString(zebra) << server->err_text_so_far();
  EXPECT_EQ(zebra.back(), "202 ");
}

// The frames up to the echo of `mark`, as "type payload" lines.
std::vector<std::string> frames_until_echo(LoopbackFrameConnection& client, std::string_view mark) {
  std::vector<std::string> frames;
  while (auto frame = client.next(10s)) {
    if (frame->type == kShareStatsType) continue;
    frames.push_back(std::to_string(frame->type) + " " + frame->payload);
    if (frame->type == 4 && frame->payload == mark) break;
  }
  return frames;
}

// A search that no shared name can match is answered by its session at once; one that finds
// files runs as before. Sent back to back, their answers keep the order of the frames, and both
// count against the query rate limit.
TEST_F(ShareEndToEnd, SearchesThatMatchNothingKeepTheirPlaceAndTheRateLimit) {
  ASSERT_NO_FATAL_FAILURE(start_with_love_songs(3));
  auto& bob = bob_;

  ASSERT_TRUE(bob->send(4, "first"));
  ASSERT_TRUE(bob->send(kShareSearchType, "FILENAME CONTAINS \"zebra\""));
  ASSERT_TRUE(bob->send(kShareSearchType, "FILENAME CONTAINS \"love\" MAX_RESULTS 1"));
  ASSERT_TRUE(bob->send(kShareSearchType, "FILENAME CONTAINS \"quagga\""));
  // The fourth search is over the limit of three: its end frame alone, though it would find one.
  ASSERT_TRUE(bob->send(kShareSearchType, "FILENAME CONTAINS \"love\""));
  ASSERT_TRUE(bob->send(4, "last"));
  const auto frames = frames_until_echo(*bob, "last");
  ASSERT_EQ(frames.size(), 7u) << ::testing::PrintToString(frames) << server->err_text_so_far();
  EXPECT_EQ(frames[0], "4 first");
  EXPECT_EQ(frames[1], "202 ");
  EXPECT_TRUE(frames[2].starts_with("201 ")) << frames[2];
  EXPECT_EQ((std::vector<std::string>(frames.begin() + 3, frames.end())),
            (std::vector<std::string>{"202 ", "202 ", "202 ", "4 last"}));
}

// A search asked again is answered as the first time, and after a new share with the new file;
// every one counts against the query rate limit, the one over it gets its end frame alone.
TEST_F(ShareEndToEnd, ARepeatedSearchSeesANewShare) {
  ASSERT_NO_FATAL_FAILURE(start_with_love_songs(4));
  auto& alice = alice_;
  auto& bob = bob_;

  const auto first = search_answer(*bob, "FILENAME CONTAINS \"love\"");
  EXPECT_EQ(lines_of_type(first, "201"), 2u) << ::testing::PrintToString(first) << server->err_text_so_far();
  EXPECT_EQ(search_answer(*bob, "FILENAME CONTAINS \"love\""), first);

  ASSERT_TRUE(alice->send(kShareAddType, "\"music\\love letter.mp3\" 0123456789abcdef 4000000 128 44100 200"));
  ASSERT_EQ(wait_for_own_listing(*alice, "alice", 3), 3u) << server->err_text_so_far();
  const auto after = search_answer(*bob, "FILENAME CONTAINS \"love\"");
  EXPECT_EQ(lines_of_type(after, "201"), 3u) << ::testing::PrintToString(after) << server->err_text_so_far();
  EXPECT_NE(::testing::PrintToString(after).find("love letter.mp3"), std::string::npos);
  EXPECT_EQ(search_answer(*bob, "FILENAME CONTAINS \"love\""), after);
  EXPECT_EQ(search_answer(*bob, "FILENAME CONTAINS \"love\""), (std::vector<std::string>{"202 "}));
}

TEST_F(ShareEndToEnd, TheShareThresholdRefusesASearchUntilTheUserSharesEnough) {
  ASSERT_NO_FATAL_FAILURE(start_sharing([](const db::MainDatabase& database) {
    change_point_settings(database, [](open_nap_settings::PointSettings& settings) {
      settings.enabled = true;
      settings.search_block.share_count.enabled = true;
      settings.search_block.share_count.value = 2;
    });
  }));

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kShareAddType, "\"C:\\music\\only.mp3\" 0123456789abcdef 1000 128 44100 60"));
  ASSERT_EQ(wait_for_stats(*alice, "2 1 0"), "2 1 0") << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text_so_far();  // the settle period the share refreshed

  EXPECT_EQ(search_answer(*alice, "FILENAME CONTAINS \"song\""),
            (std::vector<std::string>{"404 Search denied: insufficient shared files (1/2)", "202 "}))
      << server->err_text_so_far();

  ASSERT_TRUE(alice->send(kShareAddType, "\"C:\\music\\other.mp3\" 0123456789abcdef 1000 128 44100 60"));
  ASSERT_EQ(wait_for_stats(*alice, "2 2 0"), "2 2 0") << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text_so_far();
  const auto allowed = search_answer(*alice, "FILENAME CONTAINS \"song\"");
  ASSERT_FALSE(allowed.empty()) << server->err_text_so_far();
  EXPECT_EQ(allowed.back(), "202 ");
  for (const auto& line : allowed) EXPECT_FALSE(line.starts_with(std::to_string(kShareErrorType))) << line;
}

TEST_F(ShareEndToEnd, AFileNamedWithTheKeywordPrefixJoinsItsChannel) {
  ASSERT_NO_FATAL_FAILURE(start_sharing(
      [](const db::MainDatabase& database) {
        auto writer = database.writer();
        ASSERT_TRUE(writer.has_value());
        auto policy = channel::load_channel_runtime_policy(*writer);
        ASSERT_TRUE(policy.has_value());
        ASSERT_TRUE(channel::save_channel_runtime_policy(*writer, policy->revision, true, policy->max_channels_per_user,
                                                         policy->max_channels_total, policy->max_channel_public_bytes)
                        .has_value());
      },
      [](open_nap_settings::OpenNapSettings& settings) {
        settings.keyword_file_autojoin_enabled = true;
        settings.keyword_file_autojoin_prefix = "kw_";
      }));

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kShareDirectoryType,
                          "music\\ kw_jazz.mp3 h 1000 128 44100 60 kw_.mp3 h 1000 128 44100 60 "
                          "plain.mp3 h 1000 128 44100 60"));
  constexpr std::uint16_t kShareChannelJoinType = 405;
  const auto joined = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kShareChannelJoinType; }, 15s);
  ASSERT_TRUE(joined) << server->err_text_so_far();
  EXPECT_EQ(joined->payload, "#jazz");
  // kw_.mp3 names no channel and plain.mp3 has no prefix: no second join follows.
  const auto another = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kShareChannelJoinType; }, 3s);
  EXPECT_FALSE(another) << another->payload;
}

// A block rule saved through the admin API reaches the next share of a running session: the
// matching file of a directory is left out (blocked files are not kept by default), the other one
// is shared; with the list switched off the next matching file is shared.
TEST_F(ShareEndToEnd, ASavedFilenameBlockRuleLeavesTheNextMatchingShareOut) {
  ASSERT_NO_FATAL_FAILURE(prepare_sharing());
  ASSERT_NO_FATAL_FAILURE(serve_console());
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  const auto save = [&](std::string_view body) {
    const HttpAnswer read = get_settings_family(admin_port, "filename-blocklist");
    EXPECT_EQ(read.status, 200) << read.body;
    return put_settings_family(admin_port, "filename-blocklist", revision_in_body(read.body), body);
  };
  const HttpAnswer blocked = save(R"({"rules":["forbidden"],"enabled":true})");
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_NE(blocked.body.find(R"("rules":["forbidden"],"enabled":true)"), std::string::npos) << blocked.body;

  ASSERT_TRUE(alice->send(kShareDirectoryType,
                          "music\\ \"forbidden tune.mp3\" h 1000000 128 44100 60 fine.mp3 h 1000000 128 44100 60"));
  EXPECT_EQ(wait_for_stats(*bob, "3 1 0"), "3 1 0") << server->err_text_so_far();

  const HttpAnswer off = save(R"({"rules":["forbidden"],"enabled":false})");
  ASSERT_EQ(off.status, 200) << off.body;
  ASSERT_TRUE(alice->send(kShareAddType, "\"music\\forbidden later.mp3\" 0123456789abcdef 1000000 128 44100 60"));
  EXPECT_EQ(wait_for_stats(*bob, "3 2 0"), "3 2 0") << server->err_text_so_far();
  ASSERT_EQ(wait_for_own_listing(*alice, "alice", 2), 2u) << server->err_text_so_far();

  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*bob)) << server->err_text_so_far();
  const auto found = search_answer(*bob, "FILENAME CONTAINS \"forbidden\"");
  ASSERT_FALSE(found.empty()) << server->err_text_so_far();
  ASSERT_EQ(lines_of_type(found, "201"), 1u) << ::testing::PrintToString(found) << server->err_text_so_far();
  EXPECT_NE(found.front().find("forbidden later.mp3"), std::string::npos) << found.front();
}

}  // namespace share_end_to_end
}  // namespace korvane::end_to_end
