#pragma once
// Small fakes for the registry tests: a virtual clock, a lifecycle hook that records events and
// can refuse slots, a store that records write-backs, and builders of identities and commits.

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry::testing {

class FakeClock final : public RegistryClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock{mutex_};
    return now_;
  }
  std::uint64_t unix_seconds() const override { return 1'700'000'000; }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock{mutex_};
    now_ += by;
  }
  void set(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock{mutex_};
    now_ = at;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

class RecordingHook final : public LifecycleHook {
 public:
  std::unique_ptr<LifecycleSlot> acquire() override {
    std::lock_guard lock{mutex_};
    if (clock_) acquire_times_.push_back(clock_->now());
    if (refuse_) return nullptr;
    return std::make_unique<Slot>(*this);
  }
  void refuse(bool refuse) {
    std::lock_guard lock{mutex_};
    refuse_ = refuse;
  }
  void watch_clock(std::shared_ptr<const RegistryClock> clock) { clock_ = std::move(clock); }
  std::vector<LifecycleEvent> events() const {
    std::lock_guard lock{mutex_};
    return events_;
  }
  std::vector<std::chrono::steady_clock::time_point> acquire_times() const {
    std::lock_guard lock{mutex_};
    return acquire_times_;
  }

 private:
  struct Slot final : LifecycleSlot {
    explicit Slot(RecordingHook& hook) : hook(hook) {}
    void emit(LifecycleEvent event) override {
      std::lock_guard lock{hook.mutex_};
      hook.events_.push_back(std::move(event));
    }
    void request_speed_change(SpeedChangeRequest request) override {
      std::lock_guard lock{hook.mutex_};
      hook.speed_requests_.push_back(std::move(request));
    }
    void request_data_port_change(DataPortChangeRequest request) override {
      std::lock_guard lock{hook.mutex_};
      hook.port_requests_.push_back(std::move(request));
    }
    RecordingHook& hook;
  };

  mutable std::mutex mutex_;
  bool refuse_ = false;
  std::shared_ptr<const RegistryClock> clock_;
  std::vector<LifecycleEvent> events_;

 public:
  // Change requests handed to the hook, for the test to answer.
  std::vector<SpeedChangeRequest> speed_requests_;
  std::vector<DataPortChangeRequest> port_requests_;

 private:
  std::vector<std::chrono::steady_clock::time_point> acquire_times_;
};

class FakeStore final : public SessionStore {
 public:
  struct Write {
    AccountId user_id;
    std::uint64_t downloads = 0;
    std::uint64_t uploads = 0;
  };
  std::expected<void, std::string> write_transfer_totals(const AccountId& user_id, std::uint64_t downloads,
                                                         std::uint64_t uploads) override {
    std::lock_guard lock{mutex_};
    if (failing_.contains(user_id)) return std::unexpected(std::string("account not found"));
    totals_.push_back(Write{user_id, downloads, uploads});
    return {};
  }
  std::expected<void, std::string> write_cloak_state(const AccountId& user_id, bool cloaked) override {
    std::lock_guard lock{mutex_};
    cloaks_.emplace_back(user_id, cloaked);
    return {};
  }
  void fail_for(const AccountId& id) {
    std::lock_guard lock{mutex_};
    failing_.insert(id);
  }
  std::vector<Write> totals() const {
    std::lock_guard lock{mutex_};
    return totals_;
  }
  std::vector<std::pair<AccountId, bool>> cloaks() const {
    std::lock_guard lock{mutex_};
    return cloaks_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<AccountId> failing_;
  std::vector<Write> totals_;
  std::vector<std::pair<AccountId, bool>> cloaks_;
};

inline SessionId session_id(std::uint8_t n) {
  SessionId id;
  id.bytes[15] = n;
  id.bytes[0] = 0x10;
  return id;
}

inline AccountId account(std::uint8_t n) {
  AccountId id{};
  id[15] = n;
  return id;
}

inline PeerAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  PeerAddress address;
  address.family = PeerAddress::Family::V4;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

inline PeerAddress ipv6(std::array<std::uint8_t, 16> bytes) {
  PeerAddress address;
  address.family = PeerAddress::Family::V6;
  address.bytes = bytes;
  return address;
}

inline PeerAddress mapped_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d});
}

inline CommittedIdentity identity_of(std::string name_key, std::uint8_t level = 1,
                                     std::optional<AccountId> user_id = std::nullopt) {
  CommittedIdentity identity;
  identity.display_name = name_key;
  identity.name_key = std::move(name_key);
  identity.level = level;
  identity.user_id = user_id;
  return identity;
}

inline CommitRequest commit_of(CommittedIdentity identity, PeerAddress address = ipv4(192, 0, 2, 1),
                               std::uint64_t byte_limit = 6400) {
  auto channel = create_client_egress(byte_limit);
  return CommitRequest{.egress = channel.egress,
                       .identity = std::move(identity),
                       .login_password = protocol::SecretBytes(std::string_view("pw")),
                       .peer_address = address};
}

// A committed session of the user at 192.0.2.<n> with the receiving end of its egress, for tests
// that read what the session is sent.
struct OnlineSession {
  SessionHandle handle;
  EgressReceiver receiver;
};
inline OnlineSession commit_online_session(SessionRegistry& registry, const std::string& name, std::uint8_t n,
                                           std::uint8_t level = 1) {
  auto handle = registry.reserve_session(name, session_id(n)).value();
  auto channel = create_client_egress(64000);
  EXPECT_TRUE(registry
                  .commit_session(handle, CommitRequest{.egress = channel.egress,
                                                        .identity = identity_of(name, level),
                                                        .login_password = std::nullopt,
                                                        .peer_address = ipv4(192, 0, 2, n)})
                  .has_value());
  return OnlineSession{handle, std::move(channel.receiver)};
}

// A committed session of the user (another terminal when the user is already online), and the
// fixture that commits them.
class RegistryFixture : public ::testing::Test {
 protected:
  SessionHandle online(std::string name, std::uint8_t n, std::uint8_t level = 1,
                       std::optional<AccountId> user_id = std::nullopt) {
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    EXPECT_TRUE(registry->commit_session(handle, commit_of(identity_of(name, level, user_id))).has_value());
    return handle;
  }
  // The identity of a live session.
  CommittedIdentity identity(const SessionHandle& handle) {
    return registry->snapshot_session(handle).value().value().identity;
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
};

}  // namespace korvane::session_registry::testing
