#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../query/share_query_fixture.hpp"
#include "hex_text.hpp"
#include "message_types.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/search/share_command_replies.hpp"
#include "shares/submission/share_query_submission.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::user_services::share_query_submission_test {

using namespace shares::query_test_support;
using shares::ShareRoot;

class ShareQuerySubmission : public ShareQueryTest {
 protected:
  void SetUp() override {
    me_ = online({.name = "me", .n = 1});
    al_ = online({.name = "al", .n = 2});
    online({.name = "cy", .n = 3, .level = 2, .cloaked = true});
    spool(al_, "al", {mp3_file("song one.mp3")});
    context_.registry = registry_;
    context_.repository = repository();
    context_.share_limits = share_limits_;
    context_.search_limits = search_limits_;
    context_.rate_table = std::make_shared<QueryRateTable>([this] { return now_; });
    context_.worker_permits = std::make_shared<shares::ShareWorkerPermits>();
    context_.frame_limit = 65000;
    context_.locale = protocol_text::ProtocolLocale::En;
    context_.write_line = recorder();
  }

  ShareQueryRequester requester(std::uint8_t level = 1) {
    return ShareQueryRequester{.session = me_, .name = "me", .level = level, .utf8 = true, .data_port = 6699};
  }

  struct Submitted {
    ShareQueryOutcome outcome;
    std::vector<std::string> frames;
    friend bool operator==(const Submitted&, const Submitted&) = default;
  };

  // Submits and collects every frame until the answer stream ends.
  Submitted submit(std::uint16_t type, const std::string& payload, ShareQueryRequester who,
                   SearchPointCheck points = {}) {
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::string(payload))};
    auto decoded = protocol::decode_share_message(message);
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    const auto outcome = rt::block_on(runtime_, submit_share_query(context_, std::move(who), message, *decoded.record(),
                                                                   std::move(sender), std::move(points)));
    return Submitted{outcome, collect(receiver)};
  }

  Submitted hash_find(const std::string& payload, ShareQueryRequester who) {
    protocol::WireMessage message{shares::kHashFindRequestType, protocol::Bytes::from_string(std::string(payload))};
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    const auto outcome = rt::block_on(runtime_, run_hash_find(context_, std::move(who), message, std::move(sender)));
    return Submitted{outcome, collect(receiver)};
  }

  std::vector<std::string> collect(rt::mpsc::Receiver<protocol::Bytes>& receiver) {
    auto all = [&receiver]() -> rt::Awaitable<std::vector<std::string>> {
      std::vector<std::string> frames;
      while (auto next = co_await receiver.recv()) append_frame_texts(*next, frames);
      co_return frames;
    };
    return rt::block_on(runtime_, all());
  }

  void set_rate_limit(std::uint32_t limit) {
    ASSERT_TRUE(search_limits_->with([&](auto& limits) { limits.combined_query_rate_limit = limit; }).has_value());
  }
  void set_paused(bool paused) {
    ASSERT_TRUE(share_limits_->with([&](auto& limits) { limits.search_paused = paused; }).has_value());
  }

  session_registry::SessionHandle me_, al_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(5)};
  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits_ =
      std::make_shared<rt::Mutex<open_nap_settings::ShareLimits>>();
  std::shared_ptr<open_nap_settings::SearchLimitCell> search_limits_ =
      std::make_shared<open_nap_settings::SearchLimitCell>();
  ShareQueryContext context_;
};

const std::string kSongSearch = "FILENAME CONTAINS \"song\"";
const std::string kSongResult = "201 \"song one.mp3\" 00000000000000000000000000000000 100 128 44100 200 al 0 7";
constexpr auto kAnswered = ShareQueryOutcome::Answered;
constexpr auto kStarted = ShareQueryOutcome::Started;
constexpr auto kFailed = ShareQueryOutcome::Failed;

TEST_F(ShareQuerySubmission, EachRequestIsClosedOnce) {
  ASSERT_TRUE(registry_->add_ignored_name(al_, "me", std::nullopt).has_value());
  const std::string paused = "404 Sharing and searching are paused for maintenance. Please try again later.";
  const std::string no_user = "404 browse failed: no such user";
  struct SubmitCase {
    std::string name;
    std::uint16_t type;
    std::string payload;
    std::uint8_t level;
    bool paused;
    Submitted expected;
  };
  const std::vector<SubmitCase> cases = {
      {"a search", protocol::kSearchType, kSongSearch, 1, false, {kStarted, {kSongResult, "202 "}}},
      {"a search whose only word gives no keyword",
       protocol::kSearchType,
       "FILENAME CONTAINS \"a\" FILENAME EXCLUDES \"song\"",
       1,
       false,
       {kAnswered, {"202 "}}},
      {"a search while paused", protocol::kSearchType, kSongSearch, 1, true, {kAnswered, {paused, "202 "}}},
      {"a browse of a user who is not online",
       protocol::kBrowseType,
       "Zed",
       1,
       false,
       {kAnswered, {no_user, "213 Zed"}}},
      {"a User's browse of a cloaked user", protocol::kBrowseType, "cy", 1, false, {kAnswered, {no_user, "213 cy"}}},
      {"a User's browse of a user who ignores him", protocol::kBrowseType, "AL", 1, false, {kAnswered, {"213 AL"}}},
      // A Moderator is served, also while searches are paused.
      {"a Moderator's browse of the same user",
       protocol::kBrowseType,
       "AL",
       2,
       true,
       {kStarted, {"212 al \"song one.mp3\" 00000000000000000000000000000000 100 128 44100 200", "213 al 16908480"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_paused(c.paused);
    EXPECT_EQ(submit(c.type, c.payload, requester(c.level)), c.expected);
  }
}

TEST_F(ShareQuerySubmission, WithoutShareStorageTheEndFrameAlone) {
  context_.repository.reset();
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()), (Submitted{kAnswered, {"202 "}}));
  EXPECT_EQ(submit(protocol::kBrowseType, "al", requester()), (Submitted{kAnswered, {"213 al"}}));
}

TEST_F(ShareQuerySubmission, TheRateLimitCountsSearchesInAMinute) {
  set_rate_limit(2);
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()).outcome, kStarted);
  now_ += std::chrono::seconds(30);
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()).outcome, kStarted);
  // The third within 60 s of the first: the end frame alone.
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()), (Submitted{kAnswered, {"202 "}}));
  // 60 s after the first the count starts again from 1.
  now_ += std::chrono::seconds(30);
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()).outcome, kStarted);
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()).outcome, kStarted);

  set_rate_limit(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()).outcome, kStarted);

  set_rate_limit(2);
  context_.rate_table->poison_for_test();
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester()), (Submitted{kFailed, {}}));
}

TEST_F(ShareQuerySubmission, ExpiredWindowsLeaveWithTheSweep) {
  QueryRateTable table([this] { return now_; });
  EXPECT_EQ(table.admit(me_, 1), ShareQueryAdmission::Admitted);
  EXPECT_EQ(table.admit(al_, 1), ShareQueryAdmission::Admitted);
  now_ += std::chrono::seconds(59);
  EXPECT_EQ(table.sweep_expired(), 0u);
  EXPECT_EQ(table.admit(me_, 1), ShareQueryAdmission::OverLimit);
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(table.sweep_expired(), 2u);
  EXPECT_EQ(table.size(), 0u);
}

// Without anybody calling the sweep, the sessions of a finished window leave the table when a new
// session searches, so it never grows past the sessions of about one window.
TEST_F(ShareQuerySubmission, ANewSessionSweepsOutFinishedWindows) {
  QueryRateTable table([this] { return now_; });
  for (std::uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(table.admit(session_registry::SessionHandle{{}, i + 1}, 6), ShareQueryAdmission::Admitted);
  }
  EXPECT_EQ(table.size(), 100u);
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(table.admit(me_, 6), ShareQueryAdmission::Admitted);
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(ShareQuerySubmission, APointRefusalSendsItsNoticeThenTheEndFrame) {
  SearchPointCheck refuse = []() -> rt::Awaitable<std::optional<SearchPointRefusal>> {
    co_return SearchPointRefusal{-5};
  };
  EXPECT_EQ(submit(protocol::kSearchType, kSongSearch, requester(), refuse),
            (Submitted{kAnswered,
                       {"404 Not enough points to search. Talk in a channel: each message adds -5 points", "202 "}}));
}

TEST_F(ShareQuerySubmission, HashFindsAreGatedThenRun) {
  ShareRoot root{};
  root[0] = 9;
  set_root("song one.mp3", root, al_);
  const std::string hex = encoding::encode_hex_lower(root);
  const std::string find = "find " + hex;
  const Submitted nothing{kAnswered, {"9275 end " + hex + " 0"}};

  EXPECT_EQ(
      hash_find(find, requester()),
      (Submitted{kStarted,
                 {"9275 result \"song one.mp3\" " + hex + " 100 128 44100 200 al 0 7", "9275 end " + hex + " 1"}}));
  EXPECT_EQ(hash_find("nonsense", requester()), (Submitted{kFailed, {}}));
  auto blocked = requester();
  blocked.consent_blocked = true;
  EXPECT_EQ(hash_find(find, blocked), nothing);
  set_paused(true);
  EXPECT_EQ(hash_find(find, requester()), nothing);
  set_paused(false);
  set_rate_limit(1);
  EXPECT_EQ(hash_find(find, requester()), nothing);  // the first search above counts as well
  context_.rate_table->poison_for_test();
  EXPECT_EQ(hash_find(find, requester()), (Submitted{kFailed, {}}));
}

// A completed search is recorded with the requester's client and the search text read in the
// session's text mode: a CP932 client's text arrives as UTF-8.
TEST_F(ShareQuerySubmission, ACompletedSearchIsRecordedWithTheClientAndTheDecodedText) {
  auto [sender, lines] = rt::mpsc::bounded<operation_log::OperationLogLine>(16);
  context_.operation_log = std::make_shared<operation_log::OperationLogState>(1, 4, sender, nullptr, std::nullopt);
  struct Case {
    std::string name;
    bool utf8;
    std::string payload;
    std::string fields;
  };
  const std::vector<Case> cases = {
      {"a UTF-8 client", true, kSongSearch,
       R"("fields":{"client":"nap 1.0","origin":"local","queryLabel":"FILENAME CONTAINS \"song\"","resultCount":1,)"},
      {"a CP932 client", false, "FILENAME CONTAINS \"song\" FILENAME EXCLUDES \"\x83\x41\"",
       "\"queryLabel\":\"FILENAME CONTAINS \\\"song\\\" FILENAME EXCLUDES \\\"\xE3\x82\xA2\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto who = requester();
    who.utf8 = c.utf8;
    who.client = "nap 1.0";
    EXPECT_EQ(submit(protocol::kSearchType, c.payload, who).outcome, kStarted);
    std::optional<operation_log::OperationLogLine> line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!line && std::chrono::steady_clock::now() < give_up) {
      if (auto taken = lines.try_recv()) {
        line = std::move(*taken);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->line->find(c.fields), std::string::npos) << *line->line;
  }
}

// A search that memory answers gets the frames the worker would send, is admitted by the rate
// limit and recorded as completed with no results; one that needs the database, or whose result
// maximum is 0, is left to the worker.
TEST_F(ShareQuerySubmission, ASearchMemoryAnswersGetsTheWorkersFrames) {
  auto [sender, lines] = rt::mpsc::bounded<operation_log::OperationLogLine>(16);
  context_.operation_log = std::make_shared<operation_log::OperationLogState>(1, 4, sender, nullptr, std::nullopt);
  const auto recorded = [&lines] {
    std::size_t count = 0;
    while (auto line = lines.try_recv()) count += line->line->find(R"("resultCount":0,)") != std::string::npos ? 1 : 0;
    return count;
  };
  const auto from_memory = [this](const std::string& payload) -> std::optional<std::pair<std::vector<std::string>, bool>> {
    protocol::WireMessage message{protocol::kSearchType, protocol::Bytes::from_string(std::string(payload))};
    auto decoded = protocol::decode_share_message(message);
    auto planned = plan_search_from_memory(context_, requester(), message, *decoded.record());
    if (!planned) return std::nullopt;
    const bool runs = planned->runs;
    std::vector<std::string> frames;
    for (const auto& frame : finish_search_from_memory(context_, requester(), message, std::move(*planned))) {
      append_frame_texts(frame, frames);
    }
    return std::pair{std::move(frames), runs};
  };
  const std::string zebra = "FILENAME CONTAINS \"zebra\"";

  // The worker's own answer to the same search, for comparison; it records it too.
  const auto worker = submit(protocol::kSearchType, zebra, requester());
  EXPECT_EQ(recorded(), 1u);
  EXPECT_EQ(from_memory(zebra), (std::pair{worker.frames, true}));
  EXPECT_EQ(recorded(), 1u);
  EXPECT_EQ(from_memory(kSongSearch), std::nullopt);
  EXPECT_EQ(from_memory(zebra + " MAX_RESULTS 0"), std::nullopt);

  set_paused(true);
  const auto paused = submit(protocol::kSearchType, zebra, requester());
  EXPECT_EQ(from_memory(zebra), (std::pair{paused.frames, false}));
  EXPECT_EQ(recorded(), 0u);
  set_paused(false);

  // Over the limit: the same end frame, not recorded.
  set_rate_limit(1);
  now_ += std::chrono::minutes(2);
  EXPECT_EQ(from_memory(zebra), (std::pair{std::vector<std::string>{"202 "}, true}));
  EXPECT_EQ(from_memory(zebra), (std::pair{std::vector<std::string>{"202 "}, true}));
  EXPECT_EQ(recorded(), 1u);
}

}  // namespace korvane::user_services::share_query_submission_test
