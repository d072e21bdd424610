#include "app/runtime/periodic_tasks/dynvale_link_task.hpp"

#include <atomic>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

// Answers the address echo and the update; counts the updates. Used from blocking-pool threads.
class CountingTransport final : public dynvale_client::DynvaleTransport {
 public:
  std::optional<dynvale_client::ServiceReply> send(const dynvale_client::ServiceRequest& request) override {
    std::lock_guard lock(mutex_);
    if (request.url.find("/nic/update") != std::string::npos) {
      ++updates_;
      return dynvale_client::ServiceReply{std::nullopt, "good", 200};
    }
    if (request.url.ends_with("/api/ip")) return dynvale_client::ServiceReply{std::nullopt, "{\"ip\":\"8.8.8.8\"}", 200};
    return std::nullopt;
  }
  int updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }

 private:
  mutable std::mutex mutex_;
  int updates_ = 0;
};

// The fixture's virtual clock, counting the waits the loop starts: a wait begins once a pass has
// ended, so the count says where the loop is.
class CountingClock final : public TaskClock {
 public:
  explicit CountingClock(std::shared_ptr<testing::VirtualTaskClock> inner) : inner_(std::move(inner)) {}
  rt::Clock::time_point now() const override { return inner_->now(); }
  DeadlineBranch deadline_branch(rt::Clock::time_point deadline) override {
    ++waits;
    return inner_->deadline_branch(deadline);
  }
  std::atomic<int> waits{0};

 private:
  std::shared_ptr<testing::VirtualTaskClock> inner_;
};

class DynvaleLinkTaskTest : public testing::VirtualTimeFixture {
 protected:
  void SetUp() override {
    database_.emplace(db::schema::open_main_database(temp_.path()).value());
    dynvale_account::DynvaleLinkOptions options;
    options.diagnostics = &diagnostics_;
    link_ = std::make_shared<dynvale_account::DynvaleLink>(*database_, transport_,
                                                           dynvale_client::DynvaleEndpoints{"https://api.example",
                                                                                            "https://v6.example"},
                                                           std::move(options));
    services_.link = link_;
    services_.listeners = [] { return std::optional<dynvale_update::ListenerIpv6Facts>(); };
  }
  void seed_account() {
    dynvale_account::StoredLink state;
    state.account = dynvale_store::StoredAccount{"a@example.com", *dynvale_account::seal_secret_text(*link_, "pw")};
    state.hosts.push_back({"a.example", std::nullopt, std::nullopt});
    state.primary = "a.example";
    ASSERT_TRUE(dynvale_account::store_link_state(*link_, state));
  }
  void start() {
    rt::JoinHandle<void> detached =
        rt::spawn(runtime_, run_dynvale_update_loop(services_, kDynvaleFirstDelay, stop_receiver_, counting_));
    settle();
  }
  // Whether the loop reaches its `count`th wait (real time for the blocking pass before it).
  bool waiting(int count) {
    return settle_until([&] { return counting_->waits.load() >= count; });
  }
  void clear_success() {
    const auto lock = link_->lock_state();
    auto state = dynvale_account::load_link_state(*link_).value();
    state.last_success.reset();
    ASSERT_TRUE(dynvale_account::store_link_state(*link_, state));
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  std::shared_ptr<CountingTransport> transport_ = std::make_shared<CountingTransport>();
  std::shared_ptr<CountingClock> counting_ = std::make_shared<CountingClock>(clock_);
  std::ostringstream diagnostics_;
  std::shared_ptr<dynvale_account::DynvaleLink> link_;
  dynvale_update::LinkServices services_;
  std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> stop_ = rt::watch::channel<bool>(false);
  rt::watch::Sender<bool>& stop_sender_ = stop_.first;
  rt::watch::Receiver<bool>& stop_receiver_ = stop_.second;
};

TEST_F(DynvaleLinkTaskTest, FirstPassAfterTheDelayThenEveryIntervalOrAtTheAccountSignal) {
  seed_account();
  start();
  ASSERT_TRUE(waiting(1));
  advance(kDynvaleFirstDelay - std::chrono::seconds(1));
  EXPECT_EQ(transport_->updates(), 0);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(waiting(2));
  EXPECT_EQ(transport_->updates(), 1);

  // The account signal starts the next pass without waiting out the interval.
  clear_success();
  link_->account_signal().notify_one();
  ASSERT_TRUE(waiting(3));
  EXPECT_EQ(transport_->updates(), 2);

  // Otherwise a pass every 300 seconds.
  clear_success();
  advance(kDynvaleUpdateInterval - std::chrono::seconds(1));
  EXPECT_EQ(transport_->updates(), 2);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(waiting(4));
  EXPECT_EQ(transport_->updates(), 3);

  (void)stop_sender_.send(true);
  settle();
  clear_success();
  advance(kDynvaleUpdateInterval);
  settle();
  EXPECT_EQ(transport_->updates(), 3);
}

TEST_F(DynvaleLinkTaskTest, AFailedPassIsWrittenAndTheLoopGoesOn) {
  {
    db::Connection c = temp_.connect();
    ASSERT_TRUE(db::upsert_settings_section_json(c, "dynvale", "{not json", "test"));
  }
  start();
  ASSERT_TRUE(waiting(1));
  advance(kDynvaleFirstDelay);
  ASSERT_TRUE(waiting(2));
  EXPECT_NE(diagnostics_.str().find("KORVANE_DYNVALE_LINK_DEGRADED stage=update error=Storage\n"), std::string::npos)
      << diagnostics_.str();
  seed_account();
  advance(kDynvaleUpdateInterval);
  ASSERT_TRUE(waiting(3));
  EXPECT_EQ(transport_->updates(), 1);
  (void)stop_sender_.send(true);
  settle();
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::periodic_tasks
