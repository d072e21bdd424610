#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "registry_test_support.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class RegistryCommitTest : public ::testing::Test {
 public:
  void SetUp() override { registry->install_lifecycle_hook(hook); }

  SessionHandle committed(std::string name, std::uint8_t n, std::uint8_t level = 1,
                          std::optional<AccountId> user = std::nullopt, PeerAddress address = ipv4(192, 0, 2, 1)) {
    auto handle = registry->reserve_additional_session(name, session_id(n));
    EXPECT_TRUE(handle.has_value()) << name;
    auto open = registry->commit_session(*handle, commit_of(identity_of(name, level, user), address));
    EXPECT_TRUE(open.has_value()) << name << " " << (open ? "" : to_string(open.error()));
    return *handle;
  }

  // The entry exists and is still reserved.
  bool still_reserved(const SessionHandle& handle, std::string_view name) {
    auto signals = registry->stop_signals_of_user(name);
    if (!signals) return false;
    for (const auto& [entry, stop] : *signals) {
      if (entry == handle) return !stop.has_value();
    }
    return false;
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create(nullptr, clock);
};

TEST_F(RegistryCommitTest, AFreshRegistryStartsAtRevisionAndGenerationOne) {
  EXPECT_EQ(registry->revision().value(), 1u);
  auto handle = registry->reserve_session("ann", session_id(1));
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->generation, 1u);
  EXPECT_EQ(registry->revision().value(), 2u);
  EXPECT_EQ(registry->reserve_session("bob", session_id(2))->generation, 2u);
}

TEST_F(RegistryCommitTest, ReservationsRefuseTakenNamesAndIds) {
  ASSERT_TRUE(registry->reserve_session("ann", session_id(1)).has_value());
  EXPECT_EQ(registry->reserve_session("ann", session_id(2)).error(), SessionRegistryError::UsernameUnavailable);
  EXPECT_EQ(registry->reserve_session("bob", session_id(1)).error(), SessionRegistryError::SessionIdInUse);
  // Only reserved entries: no further terminal.
  EXPECT_EQ(registry->reserve_additional_session("ann", session_id(3)).error(),
            SessionRegistryError::UsernameUnavailable);
  committed("cat", 4);  // unregistered
  EXPECT_EQ(registry->reserve_additional_session("cat", session_id(5)).error(),
            SessionRegistryError::UsernameUnavailable);
  committed("dan", 6, 1, account(6));
  auto second = registry->reserve_additional_session("dan", session_id(7));
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(still_reserved(*second, "dan"));
}

TEST_F(RegistryCommitTest, EveryRefusedCommitKeepsTheReservation) {
  struct Case {
    std::string name;
    std::function<void(RegistryCommitTest&)> setup;
    std::string user;
    std::function<CommitRequest()> request;
    SessionRegistryError expected;
  };
  const Case cases[] = {
      {"a third User login from the mapped address of two others",
       [](RegistryCommitTest& t) {
         t.committed("u1", 1, 1, std::nullopt, ipv4(192, 0, 2, 7));
         t.committed("u2", 2, 0, std::nullopt, ipv4(192, 0, 2, 7));
         t.committed("m1", 3, 2, std::nullopt, ipv4(192, 0, 2, 7));
       },
       "new",
       [] {
         auto request = commit_of(identity_of("new"), mapped_ipv4(192, 0, 2, 7));
         request.source_address_limit = 2;
         return request;
       },
       SessionRegistryError::ConnectionLimitReached},
      {"a third User login from the plain address of two mapped ones",
       [](RegistryCommitTest& t) {
         t.committed("u1", 1, 1, std::nullopt, mapped_ipv4(192, 0, 2, 7));
         t.committed("u2", 2, 1, std::nullopt, mapped_ipv4(192, 0, 2, 7));
         t.committed("a1", 3, 3, std::nullopt, ipv4(192, 0, 2, 7));
       },
       "new",
       [] {
         auto request = commit_of(identity_of("new"), ipv4(192, 0, 2, 7));
         request.source_address_limit = 2;
         return request;
       },
       SessionRegistryError::ConnectionLimitReached},
      {"a third User login from the same IPv6 /64 as two others",
       [](RegistryCommitTest& t) {
         t.committed("u1", 1, 1, std::nullopt, ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
         t.committed("u2", 2, 1, std::nullopt,
                     ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
         t.committed("u3", 3, 1, std::nullopt, ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}));
       },
       "new",
       [] {
         auto request =
             commit_of(identity_of("new"), ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9}));
         request.source_address_limit = 2;
         return request;
       },
       SessionRegistryError::ConnectionLimitReached},
      {"an identity of another name", nullptr, "new", [] { return commit_of(identity_of("other")); },
       SessionRegistryError::IdentityUsernameMismatch},
      {"another account's second terminal",
       [](RegistryCommitTest& t) { t.committed("reg", 1, 1, account(1)); }, "reg",
       [] { return commit_of(identity_of("reg", 1, account(2))); }, SessionRegistryError::UsernameUnavailable},
      {"an unregistered second terminal", [](RegistryCommitTest& t) { t.committed("reg", 1, 1, account(1)); },
       "reg", [] { return commit_of(identity_of("reg", 1)); }, SessionRegistryError::UsernameUnavailable},
      {"a Console second terminal", [](RegistryCommitTest& t) { t.committed("reg", 1, 1, account(1)); },
       "reg", [] { return commit_of(identity_of("reg", 5, account(1))); },
       SessionRegistryError::UsernameUnavailable},
      {"an enforced login over the rate window",
       [](RegistryCommitTest& t) {
         auto first = t.registry->reserve_session("early", session_id(1));
         auto request = commit_of(identity_of("early"));
         request.rate_mode = LoginRateMode::Counted;
         ASSERT_TRUE(t.registry->commit_session(*first, std::move(request)).has_value());
       },
       "new",
       [] {
         auto request = commit_of(identity_of("new"));
         request.rate_mode = LoginRateMode::Enforced;
         request.new_login_limit = 1;
         return request;
       },
       SessionRegistryError::NewLoginRateLimitReached},
      {"a full lifecycle queue", [](RegistryCommitTest& t) { t.hook->refuse(true); }, "new",
       [] { return commit_of(identity_of("new")); }, SessionRegistryError::LifecycleBackpressure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry = SessionRegistry::create(nullptr, clock);
    hook = std::make_shared<RecordingHook>();
    registry->install_lifecycle_hook(hook);
    if (c.setup) c.setup(*this);
    const auto events = hook->events().size();
    auto handle = registry->reserve_additional_session(c.user, session_id(99));
    ASSERT_TRUE(handle.has_value());
    auto index = registry->published_index().value();
    auto refused = registry->commit_session(*handle, c.request());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_TRUE(still_reserved(*handle, c.user));
    EXPECT_EQ(hook->events().size(), events);
    EXPECT_EQ(registry->published_index().value(), index);
  }
}

}  // namespace
}  // namespace korvane::session_registry

namespace korvane::session_registry {
namespace {

using namespace testing;

class RegistryLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { registry->install_lifecycle_hook(hook); }

  std::expected<OpenFlag, SessionRegistryError> commit_mode(std::string name, std::uint8_t n, LoginRateMode mode,
                                                            std::uint64_t limit) {
    auto handle = registry->reserve_session(name, session_id(n));
    EXPECT_TRUE(handle.has_value());
    auto request = commit_of(identity_of(name));
    request.rate_mode = mode;
    request.new_login_limit = limit;
    return registry->commit_session(*handle, std::move(request));
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create(store, clock);
};

TEST_F(RegistryLifecycleTest, TheLoginWindowIsAFixedMinute) {
  for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_TRUE(commit_mode("e" + std::to_string(n), n, LoginRateMode::Enforced, 3));
  EXPECT_TRUE(registry->new_login_rate_limit_reached(3).value());
  EXPECT_EQ(commit_mode("e4", 4, LoginRateMode::Enforced, 3).error(), SessionRegistryError::NewLoginRateLimitReached);
  // Privileged logins count without being refused.
  EXPECT_TRUE(commit_mode("p1", 5, LoginRateMode::Counted, 3).has_value());
  EXPECT_TRUE(commit_mode("n1", 6, LoginRateMode::NotCounted, 3).has_value());
  clock->advance(std::chrono::milliseconds(59'999));
  EXPECT_EQ(commit_mode("e5", 7, LoginRateMode::Enforced, 3).error(), SessionRegistryError::NewLoginRateLimitReached);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(commit_mode("e6", 8, LoginRateMode::Enforced, 3).has_value());
  EXPECT_FALSE(registry->new_login_rate_limit_reached(3).value());
  clock->advance(std::chrono::seconds(60));
  // A check after a minute restarts the window and counts nothing.
  EXPECT_FALSE(registry->new_login_rate_limit_reached(1).value());
  EXPECT_TRUE(registry->new_login_rate_limit_reached(0).value());
}

TEST_F(RegistryLifecycleTest, TerminalsShareTotalsAndTellFirstAndLast) {
  auto first = registry->reserve_session("reg", session_id(1)).value();
  auto identity = identity_of("reg", 2, account(1));
  identity.downloads_total = 40;
  identity.uploads_total = 2;
  identity.cloaked = true;
  ASSERT_TRUE(registry->commit_session(first, commit_of(identity)).has_value());
  auto second = registry->reserve_additional_session("reg", session_id(2)).value();
  ASSERT_TRUE(registry->commit_session(second, commit_of(identity_of("reg", 2, account(1)))).has_value());
  auto snapshot = registry->snapshot_session(second).value();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->identity.downloads_total, 40u);
  EXPECT_FALSE(snapshot->first_terminal);

  ASSERT_TRUE(registry->unregister_session(second, true).has_value());
  ASSERT_TRUE(registry->unregister_session(first, true).has_value());
  auto events = hook->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, LifecycleEvent::kLogin);
  EXPECT_TRUE(events[0].terminal);
  EXPECT_FALSE(events[1].terminal);
  EXPECT_EQ(events[2].kind, LifecycleEvent::kLogout);
  EXPECT_FALSE(events[2].terminal);  // the first terminal is still online
  EXPECT_TRUE(events[3].terminal);
  // Both removals wrote back the totals and, at Moderator level, the cloak state.
  ASSERT_EQ(store->totals().size(), 2u);
  EXPECT_EQ(store->totals()[0].downloads, 40u);
  EXPECT_EQ(store->cloaks().size(), 2u);
  EXPECT_FALSE(registry->is_name_in_registry("REG").value());
  EXPECT_TRUE(registry->published_index().value()->empty());
}

TEST_F(RegistryLifecycleTest, RemovalsAreIdempotentAndExclusive) {
  auto reserved = registry->reserve_session("ann", session_id(1)).value();
  auto index = registry->published_index().value();
  ASSERT_TRUE(registry->unregister_session(reserved, true).has_value());
  EXPECT_EQ(registry->published_index().value(), index);  // nothing published
  EXPECT_TRUE(hook->events().empty());
  EXPECT_TRUE(registry->unregister_session(reserved, true).has_value());

  auto handle = registry->reserve_session("bob", session_id(2)).value();
  ASSERT_TRUE(registry->commit_session(handle, commit_of(identity_of("bob"))).has_value());
  auto stale = handle;
  stale.generation += 100;
  EXPECT_FALSE(registry->snapshot_session(stale).value().has_value());
  auto prepared = registry->prepare_session_removal(handle, false, true);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  EXPECT_EQ(registry->unregister_session(handle, true).error(), SessionRegistryError::CleanupInProgress);
  ASSERT_TRUE(registry->finish_session_removal(handle, std::move(**prepared)).has_value());
  EXPECT_TRUE(registry->unregister_session(handle, true).has_value());
}

// Tells the test when a removal reaches its observer (its index change queued, not yet
// published, the lifecycle order lock held) and holds it there until released.
class HeldRemovalObserver final : public SessionRemovalObserver {
 public:
  void session_removed(std::string_view, const SessionHandle&) override {
    reached_.set_value();
    release_.wait();
  }
  void wait_reached() { reached_.get_future().wait(); }
  void release() { go_.set_value(); }

 private:
  std::promise<void> reached_;
  std::promise<void> go_;
  std::shared_future<void> release_ = go_.get_future().share();
};

// A commit made at once gives up, changing nothing, while it would wait: the lifecycle lock held
// by another thread (as a removal holds it while it writes an account's totals), or a removal
// holding the order lock with its publication pending. Once that ends, it commits at once.
TEST_F(RegistryLifecycleTest, ACommitAtOnceGivesUpWhileItWouldWait) {
  struct Case {
    const char* name;
    // Starts what holds the registry on another thread; the thread ends once `release` is set.
    std::function<std::thread(std::promise<void>& held, std::shared_future<void> release)> hold;
  };
  const std::vector<Case> cases{
      {"lifecycle lock held",
       [&](std::promise<void>& held, std::shared_future<void> release) {
         return std::thread([&, release] {
           auto lifecycle = registry->lock_lifecycle();
           held.set_value();
           release.wait();
         });
       }},
      {"removal publishing",
       [&](std::promise<void>& held, std::shared_future<void> release) {
         auto leaving = registry->reserve_session("leaving", session_id(50)).value();
         EXPECT_TRUE(registry->commit_session(leaving, commit_of(identity_of("leaving"))).has_value());
         auto observer = std::make_shared<HeldRemovalObserver>();
         registry->install_removal_observer(observer);
         auto prepared = registry->prepare_session_removal(leaving, false, true);
         EXPECT_TRUE(prepared.has_value() && prepared->has_value());
         std::thread removing([this, leaving, observer, removal = std::move(**prepared)]() mutable {
           EXPECT_TRUE(registry->finish_session_removal(leaving, std::move(removal)).has_value());
         });
         observer->wait_reached();
         held.set_value();
         return std::thread([observer, release, removing = std::move(removing)]() mutable {
           release.wait();
           observer->release();
           removing.join();
         });
       }},
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "now" + std::to_string(n);
    auto handle = registry->reserve_session(name, session_id(n++)).value();
    std::promise<void> held;
    std::promise<void> release;
    auto holder = c.hold(held, release.get_future().share());
    held.get_future().wait();
    const auto events = hook->events().size();
    auto request = commit_of(identity_of(name));
    auto gave_up = registry->try_commit_session_at_once(handle, request);
    ASSERT_TRUE(gave_up.has_value());
    EXPECT_FALSE(gave_up->has_value());
    EXPECT_EQ(request.identity.name_key, name);  // the request is left for the pool's commit
    EXPECT_TRUE(request.login_password.has_value());
    EXPECT_TRUE(registry->is_name_in_registry(name).value());  // still reserved, not committed
    EXPECT_FALSE(registry->read_session_profile(handle).value().has_value());
    EXPECT_FALSE(registry->published_index().value()->contains(index_key(name, handle.id)));
    release.set_value();
    holder.join();
    const auto after_removal = hook->events().size();
    EXPECT_GE(after_removal, events);
    auto committed = registry->try_commit_session_at_once(handle, request);
    ASSERT_TRUE(committed.has_value());
    ASSERT_TRUE(committed->has_value());
    EXPECT_TRUE((**committed)->load());
    EXPECT_TRUE(registry->published_index().value()->contains(index_key(name, handle.id)));
    ASSERT_EQ(hook->events().size(), after_removal + 1);
    EXPECT_EQ(hook->events().back().kind, LifecycleEvent::kLogin);
  }
}

// A hook whose first event is held until the test lets it go.
class HoldingHook final : public LifecycleHook {
 public:
  std::unique_ptr<LifecycleSlot> acquire() override { return std::make_unique<Slot>(*this); }
  std::vector<std::string> events() const {
    std::lock_guard lock{mutex_};
    return events_;
  }
  std::promise<void> reached;
  std::promise<void> release;

 private:
  struct Slot final : LifecycleSlot {
    explicit Slot(HoldingHook& hook) : hook(hook) {}
    void emit(LifecycleEvent event) override {
      bool first = false;
      {
        std::lock_guard lock{hook.mutex_};
        first = hook.events_.empty();
        hook.events_.push_back(event.identity.name_key);
      }
      if (!first) return;
      hook.reached.set_value();
      hook.release.get_future().wait();
    }
    void request_speed_change(SpeedChangeRequest) override {}
    void request_data_port_change(DataPortChangeRequest) override {}
    HoldingHook& hook;
  };
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(RegistryLifecycleTest, ALaterCommitGoesOnWhileAnEventIsHandedOverAndReturnsAfterItsOwn) {
  auto holding = std::make_shared<HoldingHook>();
  registry->install_lifecycle_hook(holding);
  auto first = registry->reserve_session("first", session_id(1)).value();
  auto second = registry->reserve_session("second", session_id(2)).value();
  std::thread committing_first([&] { EXPECT_TRUE(registry->commit_session(first, commit_of(identity_of("first")))); });
  holding->reached.get_future().wait();
  std::atomic<bool> second_returned = false;
  std::size_t events_at_return = 0;
  std::thread committing_second([&] {
    EXPECT_TRUE(registry->commit_session(second, commit_of(identity_of("second"))));
    events_at_return = holding->events().size();
    second_returned = true;
  });
  // The second commit is made and published while the first event is still being handed over.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool published = false;
  while (!published && std::chrono::steady_clock::now() < give_up) {
    published = registry->published_index().value()->contains(index_key("second", second.id));
    if (!published) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(published);
  EXPECT_FALSE(second_returned);  // it waits for its own event to be handed over
  holding->release.set_value();
  committing_first.join();
  committing_second.join();
  EXPECT_EQ(holding->events(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(events_at_return, 2u);
}

TEST_F(RegistryLifecycleTest, APoisonedStateFailsEveryOperation) {
  auto handle = registry->reserve_session("ann", session_id(1)).value();
  registry->poison_state_for_test();
  EXPECT_EQ(registry->reserve_session("bob", session_id(2)).error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->commit_session(handle, commit_of(identity_of("ann"))).error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->snapshot_session(handle).error(), SessionRegistryError::LockPoisoned);
  EXPECT_FALSE(registry->session_answered_server_ping(handle));
  EXPECT_EQ(registry->collect_network_sessions().error(), SessionRegistryError::LockPoisoned);
}

TEST(SessionRegistryErrorTest, DisplayTextsAreTheFixedOnes) {
  EXPECT_EQ(to_string(SessionRegistryError::UsernameUnavailable), "username is already reserved or online");
  EXPECT_EQ(to_string(SessionRegistryError::LockPoisoned), "session registry lock is poisoned");
  EXPECT_EQ(to_string(SessionRegistryError::NewLoginRateLimitReached), "new login rate limit reached");
  EXPECT_EQ(debug_name(SessionRegistryError::CleanupWorkerUnavailable), "CleanupWorkerUnavailable");
}

TEST(SessionIdTest, TextFormsAreTheUuidAndTheByteList) {
  SessionId id;
  for (std::uint8_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(session_id_text(id), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(session_id_debug(id),
            "SessionId([0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255])");
}

// Equality is taken word by word: a difference in any one byte, or in the generation alone,
// makes two handles unequal, and equal ones compare equal.
TEST(SessionIdTest, EveryByteAndTheGenerationTellHandlesApart) {
  SessionHandle base;
  for (std::uint8_t i = 0; i < 16; ++i) base.id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  base.generation = 7;
  SessionHandle same = base;
  EXPECT_EQ(same, base);
  for (std::size_t i = 0; i < 16; ++i) {
    SessionHandle other = base;
    other.id.bytes[i] ^= 0x80;
    EXPECT_NE(other.id, base.id) << "byte " << i;
    EXPECT_NE(other, base) << "byte " << i;
  }
  SessionHandle later = base;
  later.generation = 8;
  EXPECT_EQ(later.id, base.id);
  EXPECT_NE(later, base);
}

}  // namespace
}  // namespace korvane::session_registry

namespace korvane::session_registry {
namespace {

using namespace testing;

TEST(ConsoleSessionTest, TheConsoleCommitsWithoutLimitsBudgetOrPassword) {
  auto clock = std::make_shared<FakeClock>();
  auto registry = SessionRegistry::create(nullptr, clock);
  // The window is full for enforced logins, and the console's address is shared by two users.
  for (std::uint8_t n = 1; n <= 2; ++n) {
    auto handle = registry->reserve_session("u" + std::to_string(n), session_id(n)).value();
    auto request = commit_of(identity_of("u" + std::to_string(n)), ipv4(127, 0, 0, 1));
    request.rate_mode = LoginRateMode::Counted;
    ASSERT_TRUE(registry->commit_session(handle, std::move(request)).has_value());
  }
  auto handle = registry->reserve_console_session("console", session_id(9)).value();
  auto channel = create_client_egress(6400);  // a budget given here is dropped
  ASSERT_TRUE(registry->commit_console_session(handle, channel.egress, identity_of("console", kLevelConsole), std::nullopt)
                  .has_value());
  auto snapshot = registry->snapshot_session(handle).value();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->egress.byte_budget, nullptr);
  EXPECT_EQ(registry->check_session_encoded_password(handle, "x").value(), 2);  // nothing kept
  EXPECT_FALSE(registry->new_login_rate_limit_reached(3).value());  // the console did not count
  // Nobody logs in beside the console.
  EXPECT_EQ(registry->reserve_additional_session("console", session_id(10)).error(),
            SessionRegistryError::UsernameUnavailable);
}

}  // namespace
}  // namespace korvane::session_registry
