#include "links/runtime/pending_user_publications.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "rt/tasks/yield.hpp"

namespace korvane::server_link {
namespace {

// Whether amod counts as settled after the steps: "queued <name>", "published <name>", "close".
TEST(PendingUserPublications, ANameIsSettledOnceEachOfItsNotedLoginsAndLogoutsIsPublished) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    bool settled;
  };
  const std::vector<Case> cases{
      {"nothing noted", {}, true},
      {"a login on its way", {"queued amod"}, false},
      {"published, names compared without case", {"queued Amod", "published AMOD"}, true},
      {"a logout and a login, one published", {"queued amod", "queued amod", "published amod"}, false},
      {"both published", {"queued amod", "queued amod", "published amod", "published amod"}, true},
      {"another name published", {"queued amod", "published alice"}, false},
      {"a publication never noted counts for nothing", {"published amod", "queued amod"}, false},
      {"the publisher stopped", {"queued amod", "close"}, true},
      {"noted after the publisher stopped", {"close", "queued amod"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingUserPublications pending;
    for (const std::string& step : c.steps) {
      if (step == "close") {
        pending.close();
      } else if (step.starts_with("queued ")) {
        pending.note_queued(step.substr(7));
      } else {
        pending.note_published(step.substr(10));
      }
    }
    EXPECT_EQ(pending.settled("amod"), c.settled);
  }
}

// A wait ends when the pusher stops, though the name's login was never published.
TEST(PendingUserPublications, AWaitEndsWhenThePublisherStops) {
  rt::Runtime threads(rt::RuntimeOptions{.io_threads = 1});
  PendingUserPublications pending;
  pending.note_queued("amod");
  bool waited_early = true;
  bool ended = false;
  auto run = [&]() -> rt::Awaitable<void> {
    auto settling = pending.until_settled("amod");
    auto wait = rt::spawn(co_await rt::current_executor, std::move(settling));
    for (int turn = 0; turn < 100 && !wait.is_finished(); ++turn) co_await rt::yield_now();
    waited_early = wait.is_finished();
    pending.close();
    auto joining = wait.join();
    auto outcome = co_await rt::timeout(std::chrono::seconds(30), std::move(joining));
    ended = outcome.has_value();
  };
  auto body = run();
  rt::block_on(threads, std::move(body));
  EXPECT_FALSE(waited_early);
  EXPECT_TRUE(ended);
}

// A wait ends with its own name's last publication; another name's, or the first of two, leaves
// it waiting. Whether anything is on its way follows the names still noted.
TEST(PendingUserPublications, AWaitEndsWithTheLastPublicationOfItsName) {
  rt::Runtime threads(rt::RuntimeOptions{.io_threads = 1});
  PendingUserPublications pending;
  EXPECT_FALSE(pending.any_pending());
  pending.note_queued("amod");  // an earlier session's logout
  pending.note_queued("amod");  // the new session's login
  pending.note_queued("alice");
  std::vector<bool> finished;
  bool ended = false;
  auto run = [&]() -> rt::Awaitable<void> {
    auto settling = pending.until_settled("AMOD");
    auto wait = rt::spawn(co_await rt::current_executor, std::move(settling));
    const auto turns = [&]() -> rt::Awaitable<void> {
      for (int turn = 0; turn < 100 && !wait.is_finished(); ++turn) co_await rt::yield_now();
      finished.push_back(wait.is_finished());
    };
    co_await turns();
    pending.note_published("alice");
    co_await turns();
    pending.note_published("amod");
    co_await turns();
    pending.note_published("amod");
    auto joining = wait.join();
    auto outcome = co_await rt::timeout(std::chrono::seconds(30), std::move(joining));
    ended = outcome.has_value();
  };
  auto body = run();
  rt::block_on(threads, std::move(body));
  EXPECT_EQ(finished, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(ended);
  EXPECT_FALSE(pending.any_pending());
}

}  // namespace
}  // namespace korvane::server_link
