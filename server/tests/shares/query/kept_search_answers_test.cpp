#include <gtest/gtest.h>

#include "share_query_fixture.hpp"
#include "message_types.hpp"
#include "shares/query/kept_search_answers.hpp"

namespace korvane::shares::kept_search_answers_test {

using namespace query_test_support;

SearchAnswerToken token(std::uint64_t writes, std::uint64_t changes) { return SearchAnswerToken{writes, changes}; }

std::string bytes_of(const std::optional<KeptSearchAnswers::Answer>& answer) {
  return answer ? std::string(answer->bytes.view()) : std::string("(none)");
}

// Kept answers are found only at the token they were kept at; another token drops them all, and
// an answer kept at a newer token drops the older ones.
TEST(KeptSearchAnswers, AnAnswerIsFoundOnlyAtItsToken) {
  KeptSearchAnswers kept;
  kept.keep("a", token(2, 7), "answer a", 3);
  kept.keep("b", token(2, 7), "answer b", 1);
  const auto a = kept.find("a", token(2, 7));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(bytes_of(a), "answer a");
  EXPECT_EQ(a->results, 3u);
  EXPECT_EQ(bytes_of(kept.find("c", token(2, 7))), "(none)");

  struct Case {
    const char* name;
    SearchAnswerToken now;
  };
  for (const Case& c : {Case{"a share write", token(4, 7)}, Case{"a registry change", token(2, 8)}}) {
    SCOPED_TRACE(c.name);
    KeptSearchAnswers one;
    one.keep("a", token(2, 7), "answer a", 3);
    EXPECT_EQ(bytes_of(one.find("a", c.now)), "(none)");
    EXPECT_EQ(one.size(), 0u);
    // Dropped for good: the old token finds nothing either.
    EXPECT_EQ(bytes_of(one.find("a", token(2, 7))), "(none)");
  }

  kept.keep("c", token(4, 7), "answer c", 0);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(bytes_of(kept.find("c", token(4, 7))), "answer c");
}

// An answer over the per-answer bound is not kept; past the total bound the least recently used
// answers go first.
TEST(KeptSearchAnswers, TheBoundsHold) {
  const std::string ten(10, 'x');
  KeptSearchAnswers small(16, 3 * (ten.size() + 1 + 160));
  small.keep("big", token(0, 0), std::string(17, 'y'), 1);
  EXPECT_EQ(small.size(), 0u);

  small.keep("a", token(0, 0), ten, 1);
  small.keep("b", token(0, 0), ten, 1);
  small.keep("c", token(0, 0), ten, 1);
  EXPECT_EQ(small.size(), 3u);
  ASSERT_TRUE(small.find("a", token(0, 0)).has_value());  // "b" is now the least recently used
  small.keep("d", token(0, 0), ten, 1);
  EXPECT_EQ(small.size(), 3u);
  EXPECT_FALSE(small.find("b", token(0, 0)).has_value());
  for (const char* key : {"a", "c", "d"}) EXPECT_TRUE(small.find(key, token(0, 0)).has_value()) << key;
  EXPECT_LE(small.bytes_held(), 3 * (ten.size() + 1 + 160));
  // Keeping a key again replaces its answer.
  small.keep("a", token(0, 0), "again", 2);
  EXPECT_EQ(bytes_of(small.find("a", token(0, 0))), "again");
  EXPECT_EQ(small.size(), 3u);
}

class KeptSearchAnswersOfWorker : public ShareQueryTest {
 protected:
  void SetUp() override {
    me_ = online({.name = "me", .n = 1});
    al_ = online({.name = "al", .n = 2});
    spool(al_, "al", {mp3_file("song one.mp3"), mp3_file("song two.mp3")});
  }

  // Runs the worker with the kept answers; its frames.
  std::vector<std::string> search(std::shared_ptr<KeptSearchAnswers> kept, ShareRequester requester,
                                  const std::string& payload) {
    protocol::WireMessage message{protocol::kSearchType, protocol::Bytes::from_string(std::string(payload))};
    auto decoded = protocol::decode_share_message(message);
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(512);
    const auto session = requester.session;
    ShareQueryRequest request{.limits = {},
                              .requester = std::move(requester),
                              .request = message,
                              .command = *decoded.record(),
                              .repository = repository(),
                              .registry = registry_,
                              .permits = nullptr,
                              .sink = RequesterSink{std::move(sender), session},
                              .kept_answers = std::move(kept)};
    rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder()));
    return drain(receiver);
  }

  SessionHandle me_, al_;
};

// A whole answer is kept with its bytes and result count; an answer that outgrows the bound, one
// with a skipped row (a diagnostic line) and a remote requester's are not.
TEST_F(KeptSearchAnswersOfWorker, OnlyAWholeLocalAnswerIsKept) {
  const std::string payload = "FILENAME CONTAINS \"song\"";
  auto kept = std::make_shared<KeptSearchAnswers>();
  const auto frames = search(kept, requester_of(me_, "me"), payload);
  ASSERT_EQ(frames.size(), 3u);
  const auto now = search_answer_token(repository(), *registry_);
  ASSERT_TRUE(now.has_value());
  const auto key = kept_search_answer_key(requester_of(me_, "me"), {}, payload);
  const auto answer = kept->find(key, *now);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->results, 2u);
  std::vector<std::string> kept_frames;
  append_frame_texts(answer->bytes, kept_frames);
  EXPECT_EQ(kept_frames, frames);

  struct Case {
    const char* name;
    std::size_t answer_limit;
    std::size_t frame_limit;
    bool remote;
  };
  const Case cases[] = {
      {"over the answer bound", 20, 65000, false},
      {"a row left out", kKeptAnswerBytes, 40, false},
      {"a remote requester", kKeptAnswerBytes, 65000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto one = std::make_shared<KeptSearchAnswers>(c.answer_limit);
    auto who = requester_of(me_, "me");
    who.frame_limit = c.frame_limit;
    if (c.remote) who.session.reset();
    const auto sent = search(one, who, payload);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(one->size(), 0u);
  }
}

// The token: none while a write is under way; it moves with every write and registry change.
TEST_F(KeptSearchAnswersOfWorker, TheTokenMovesWithWritesAndRegistryChanges) {
  const auto before = search_answer_token(repository(), *registry_);
  ASSERT_TRUE(before.has_value());
  repository().mark_write_begun();
  EXPECT_FALSE(search_answer_token(repository(), *registry_).has_value());
  repository().mark_write_ended();
  const auto written = search_answer_token(repository(), *registry_);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(*written, *before);
  EXPECT_TRUE(registry_->set_session_speed(al_, 3).has_value());
  const auto changed = search_answer_token(repository(), *registry_);
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(*changed, *written);
}

}  // namespace korvane::shares::kept_search_answers_test
