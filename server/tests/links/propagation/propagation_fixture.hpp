#pragma once
// A link runtime with this server's link id 7 and synchronized sessions of chosen dialects whose
// writer queues the test reads, over a user source whose answers the test sets, with the lines
// the publications write collected.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "links/sync/link_sync_source.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link::testing {

inline constexpr std::int32_t kOwnId = 7;

class ScriptedUserSource final : public LinkSyncSource {
 public:
  std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> online = std::optional<OnlineUserRecord>{};
  std::expected<std::optional<PointBalance>, LinkSyncErrorId> balance = std::optional<PointBalance>{};
  std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId> notice = std::optional<RegisteredNotice>{};
  std::vector<std::string> reads;  // what was asked, in order
  bool throws = false;

  std::expected<InitialSyncSnapshot, LinkSyncErrorId> build_initial_sync_snapshot() override {
    return InitialSyncSnapshot{};
  }
  std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> read_online_user(std::string_view name) override {
    note("online " + std::string(name));
    if (throws) throw std::runtime_error("read task died");
    return online;
  }
  std::expected<std::optional<PointBalance>, LinkSyncErrorId> read_registered_balance(std::string_view name,
                                                                                     std::string_view) override {
    note("balance " + std::string(name));
    return balance;
  }
  std::expected<PointBalances, LinkSyncErrorId> read_point_balances() override { return PointBalances{}; }
  std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId> read_registered_notice(std::string_view name) override {
    note("notice " + std::string(name));
    return notice;
  }
  std::expected<OnlineNameListing, LinkSyncErrorId> list_online_names() override { return OnlineNameListing{}; }

 private:
  void note(std::string what) {
    std::lock_guard lock{mutex_};
    reads.push_back(std::move(what));
  }
  std::mutex mutex_;
};

// An unregistered user online here, whose credential comes ready in its link form.
inline OnlineUserRecord unregistered_user(std::string name) {
  OnlineUserRecord record;
  record.session.name = std::move(name);
  record.session.secondary_text = "client 1.0";
  record.session.link_credential = protocol::SecretBytes("encoded-pass");
  record.session.data_port = 6699;
  record.session.link_speed = 4;
  return record;
}

class PropagationFixture : public ::testing::Test {
 protected:
  explicit PropagationFixture(bool with_identity = true) {
    LinkRuntimeParts parts;
    if (with_identity) parts.identity = LinkIdentity("Korvane Server", "19", "", kOwnId, [] { return "hub.example"; });
    parts.max_frame_length = 65535;
    parts.sync_source = source;
    runtime = std::make_shared<LinkRuntime>(std::move(parts));
  }

  // A synchronized session of the dialect (0 SlavaNap24, 1 Korvane, 2 SlavaNap23, 3 FaceNap).
  void link(const std::string& name, std::int32_t id, std::uint8_t dialect) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    LinkSession session = new_link_session(1, std::move(sender), LinkClock::now() - std::chrono::hours(1));
    session.state = LinkSessionState::Synchronized;
    session.dialect = dialect;
    auto state = runtime->link_state().try_lock();
    (*state)->sessions.insert_or_assign(name, std::move(session));
    (*state)->topology.claimed_peer_names.insert(name);
    (*state)->topology.server_name_by_link_id[id] = name;
    (*state)->topology.link_id_by_peer_name[name] = id;
    queues.emplace(name, std::move(receiver));
  }

  // The payloads queued for a session so far (all broadcast envelopes).
  std::vector<std::string> sent(const std::string& name) {
    std::vector<std::string> payloads;
    while (auto message = queues.at(name).try_recv()) {
      EXPECT_EQ(message->frame.type, 8003);
      payloads.push_back(message->frame.payload.to_string());
    }
    return payloads;
  }

  template <class T>
  T run(rt::Awaitable<T> body) {
    return rt::block_on(threads, std::move(body));
  }

  server_link_transport::LinkLogSink log_sink() {
    return [this](std::string_view line) {
      std::lock_guard lock{lines_mutex};
      lines += line;
    };
  }

  rt::Runtime threads;
  std::shared_ptr<ScriptedUserSource> source = std::make_shared<ScriptedUserSource>();
  std::shared_ptr<LinkRuntime> runtime;
  std::map<std::string, LinkOutboundReceiver> queues;
  std::mutex lines_mutex;
  std::string lines;
};

}  // namespace korvane::server_link::testing
