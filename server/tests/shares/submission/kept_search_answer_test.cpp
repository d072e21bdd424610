// A search answered from a kept answer against the same search run by its worker with nothing
// kept: after every kind of change the answers are the same byte for byte, the first search
// after a change is the worker's, and a kept answer is admitted, counted and recorded as the
// worker's search is.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../query/share_query_fixture.hpp"
#include "message_types.hpp"
#include "shares/query/kept_search_answers.hpp"
#include "shares/submission/share_query_submission.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::user_services::kept_search_answer_test {

using namespace shares::query_test_support;

class KeptSearchAnswer : public ShareQueryTest {
 protected:
  void SetUp() override {
    me_ = online({.name = "me", .n = 1});
    al_ = online({.name = "al", .n = 2, .software = "nap 1.0", .transfers = std::array<std::uint64_t, 3>{1, 2, 3}});
    bo_ = online({.name = "bo", .n = 3});
    spool(al_, "al", {mp3_file("song one.mp3"), mp3_file("song two.mp3"), mp3_file("other.mp3")});
    spool(bo_, "bo", {mp3_file("song three.mp3")});
    spool(me_, "me", {mp3_file("song of mine.mp3")});
    ASSERT_TRUE(search_limits_->with([](auto& limits) { limits.combined_query_rate_limit = 0; }).has_value());
    kept_ = std::make_shared<shares::KeptSearchAnswers>();
    with_kept_ = context(kept_);
    without_ = context(nullptr);
  }

  ShareQueryContext context(std::shared_ptr<shares::KeptSearchAnswers> kept) {
    ShareQueryContext made;
    made.registry = registry_;
    made.repository = repository();
    made.share_limits = share_limits_;
    made.search_limits = search_limits_;
    made.rate_table = std::make_shared<QueryRateTable>([this] { return now_; });
    made.worker_permits = std::make_shared<shares::ShareWorkerPermits>();
    made.frame_limit = 65000;
    made.locale = protocol_text::ProtocolLocale::En;
    made.write_line = recorder();
    made.kept_answers = std::move(kept);
    return made;
  }

  ShareQueryRequester me() const {
    return ShareQueryRequester{.session = me_, .name = "me", .level = 1, .utf8 = true, .data_port = 6699};
  }

  static protocol::WireMessage message_of(const std::string& payload) {
    return protocol::WireMessage{protocol::kSearchType, protocol::Bytes::from_string(std::string(payload))};
  }

  // The worker's answer through the submission.
  std::vector<std::string> by_worker(const ShareQueryContext& context, const std::string& payload) {
    const auto message = message_of(payload);
    auto decoded = protocol::decode_share_message(message);
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    const auto outcome =
        rt::block_on(runtime_, submit_share_query(context, me(), message, *decoded.record(), std::move(sender)));
    EXPECT_EQ(outcome, ShareQueryOutcome::Started);
    auto all = [&receiver]() -> rt::Awaitable<std::vector<std::string>> {
      std::vector<std::string> frames;
      while (auto next = co_await receiver.recv()) append_frame_texts(*next, frames);
      co_return frames;
    };
    return rt::block_on(runtime_, all());
  }

  struct Served {
    std::vector<std::string> frames;
    bool kept = false;
  };
  // The search as a session serves it with kept answers: from memory when memory answers it,
  // else by the worker.
  Served serve(const std::string& payload) {
    const auto message = message_of(payload);
    auto decoded = protocol::decode_share_message(message);
    auto planned = plan_search_from_memory(with_kept_, me(), message, *decoded.record());
    if (!planned) return Served{by_worker(with_kept_, payload), false};
    const bool kept = planned->kept;
    Served served{{}, kept};
    for (const auto& frame : finish_search_from_memory(with_kept_, me(), message, std::move(*planned))) {
      append_frame_texts(frame, served.frames);
    }
    return served;
  }

  void set_limits(const std::function<void(open_nap_settings::SearchLimitSettings&)>& change) {
    ASSERT_TRUE(search_limits_->with([&](auto& limits) { change(limits); }).has_value());
  }

  session_registry::SessionHandle me_, al_, bo_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(5)};
  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits_ =
      std::make_shared<rt::Mutex<open_nap_settings::ShareLimits>>();
  std::shared_ptr<open_nap_settings::SearchLimitCell> search_limits_ =
      std::make_shared<open_nap_settings::SearchLimitCell>();
  std::shared_ptr<shares::KeptSearchAnswers> kept_;
  ShareQueryContext with_kept_;
  ShareQueryContext without_;
};

const std::string kSong = "FILENAME CONTAINS \"song\"";

TEST_F(KeptSearchAnswer, EveryAnswerEqualsTheWorkersAfterEachKindOfChange) {
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string payload = kSong;
  };
  const std::vector<Step> steps = {
      {"the first search", [] {}},
      {"a file added", [&] { spool(al_, "al", {mp3_file("song four.mp3")}); }},
      {"a file removed", [&] { spool(al_, "al", {share_writer::RemoveShare{"song one.mp3"}}); }},
      {"a holder logs out", [&] { ASSERT_TRUE(registry_->unregister_session(bo_, false).has_value()); }},
      {"its shares leave the database", [&] { EXPECT_TRUE(run(share_writer::EndSession{bo_, "bo"}).has_value()); }},
      {"the holder logs in again and shares",
       [&] {
         bo_ = online({.name = "bo", .n = 4});
         spool(bo_, "bo", {mp3_file("song five.mp3")});
       }},
      {"a holder's link speed", [&] { EXPECT_TRUE(registry_->set_session_speed(al_, 3).has_value()); }},
      {"a holder's data port", [&] { EXPECT_TRUE(registry_->set_session_data_port(al_, 0).has_value()); }},
      {"a second session of a holder", [&] { online({.name = "al", .n = 5}); }},
      {"the per-owner cap", [&] { set_limits([](auto& limits) { limits.owner_result_cap = 1; }); }},
      {"addresses shown", [&] { set_limits([](auto& limits) { limits.fixed_flag = true; }); }},
      {"the default result count", [&] { set_limits([](auto& limits) { limits.search_default_results = 2; }); }},
      {"MAX_RESULTS 1", [] {}, kSong + " MAX_RESULTS 1"},
      {"MAX_RESULTS 3", [] {}, kSong + " MAX_RESULTS 3"},
      {"a line-speed term", [] {}, kSong + " LINESPEED AT_LEAST 5"},
      {"the queue figures asked for", [] {}, kSong + " SHOW_QUEUE"},
      {"the client software asked for", [] {}, kSong + " SHOW_SOFTWARE"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const auto first = serve(step.payload);
    const auto worker = by_worker(without_, step.payload);
    const auto again = serve(step.payload);
    EXPECT_FALSE(first.kept);
    EXPECT_TRUE(again.kept);
    EXPECT_EQ(first.frames, worker);
    EXPECT_EQ(again.frames, worker);
    ASSERT_FALSE(worker.empty());
    EXPECT_EQ(worker.back(), "202 ");
  }
  EXPECT_TRUE(lines().empty()) << ::testing::PrintToString(lines());
}

// A kept answer is admitted by the rate limit before anything is sent (over it, the 202 alone)
// and recorded with the worker's result count.
TEST_F(KeptSearchAnswer, AKeptAnswerIsAdmittedAndRecordedAsTheWorkersSearch) {
  auto [sender, lines] = rt::mpsc::bounded<operation_log::OperationLogLine>(16);
  with_kept_.operation_log = std::make_shared<operation_log::OperationLogState>(1, 4, sender, nullptr, std::nullopt);
  const auto next_record = [&lines]() -> std::string {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      if (auto line = lines.try_recv()) return *line->line;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < give_up);
    return "(none)";
  };
  ASSERT_TRUE(search_limits_->with([](auto& limits) { limits.combined_query_rate_limit = 3; }).has_value());

  const auto worker = serve(kSong);
  ASSERT_FALSE(worker.kept);
  const std::string count = R"("resultCount":3,)";
  EXPECT_NE(next_record().find(count), std::string::npos);
  const auto hit = serve(kSong);
  ASSERT_TRUE(hit.kept);
  EXPECT_EQ(hit.frames, worker.frames);
  EXPECT_NE(next_record().find(count), std::string::npos);
  EXPECT_TRUE(serve(kSong).kept);
  EXPECT_NE(next_record().find(count), std::string::npos);
  // The fourth search in the minute is over the limit: the end frame alone, nothing recorded.
  const auto over = serve(kSong);
  EXPECT_EQ(over.frames, (std::vector<std::string>{"202 "}));
  EXPECT_FALSE(lines.try_recv().has_value());
}

}  // namespace korvane::user_services::kept_search_answer_test
