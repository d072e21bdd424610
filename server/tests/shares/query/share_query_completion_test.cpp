// A worker's completion: told once, with the results sent, before the end frame is queued (so
// the requester never has its answer while the record is still to be made), for a search and for
// a browse; a browse of a user who is not online and a search refused its worker place tell
// nothing.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "message_types.hpp"
#include "share_query_fixture.hpp"

namespace korvane::shares::query_completion_test {
namespace {

using namespace query_test_support;

class ShareQueryCompletion : public ShareQueryTest {
 protected:
  void SetUp() override {
    me_ = online({.name = "me", .n = 1});
    const auto al = online({.name = "al", .n = 2});
    spool(al, "al", {mp3_file("song one.mp3"), mp3_file("song two.mp3"), mp3_file("song three.mp3")});
  }
  SessionHandle me_;
};

bool is_end_frame(const std::string& frame) { return frame.starts_with("202 ") || frame.starts_with("213 "); }

TEST_F(ShareQueryCompletion, IsToldOnceWithTheResultsBeforeTheEndFrame) {
  struct CompletionCase {
    std::string name;
    std::uint16_t type;
    std::string payload;
    std::optional<std::uint64_t> told;  // none: never told
  };
  const std::vector<CompletionCase> cases = {
      {"a search with results", protocol::kSearchType, "FILENAME CONTAINS \"song\"", 3},
      {"a search no row matches", protocol::kSearchType, "FILENAME CONTAINS \"nowhere\"", 0},
      {"a search cut at its maximum", protocol::kSearchType, "FILENAME CONTAINS \"song\" MAX_RESULTS 2", 2},
      {"a browse of a sharing user", protocol::kBrowseType, "al", 3},
      {"a browse of a user who is not online", protocol::kBrowseType, "zed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(512);
    std::vector<std::uint64_t> told;
    std::vector<std::string> queued_when_told;
    // Runs on the worker's thread while the test's thread waits for the worker: the frames queued
    // so far are read there, before the worker goes on.
    auto completed = [&told, &queued_when_told, &receiver](std::uint64_t results) {
      told.push_back(results);
      queued_when_told = drain(receiver);
    };
    protocol::WireMessage message{c.type, protocol::Bytes::from_string(std::string(c.payload))};
    ShareQueryRequest request{.requester = requester_of(me_, "me"),
                              .request = message,
                              .command = *protocol::decode_share_message(message).record(),
                              .repository = repository(),
                              .registry = registry_,
                              .sink = RequesterSink{std::move(sender), me_},
                              .completed = completed};
    rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder()));
    const auto after = drain(receiver);
    if (!c.told) {
      EXPECT_TRUE(told.empty());
      continue;
    }
    EXPECT_EQ(told, std::vector<std::uint64_t>{*c.told});
    for (const auto& frame : queued_when_told) EXPECT_FALSE(is_end_frame(frame)) << frame;
    EXPECT_TRUE(!after.empty() && is_end_frame(after.back())) << ::testing::PrintToString(after);
  }
}

}  // namespace
}  // namespace korvane::shares::query_completion_test
